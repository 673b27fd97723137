#include "notes_core/store/folder_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "notes_core/ids.h"

namespace notes_core::store {

namespace fs = std::filesystem;
using effects::Bytes;
using effects::ByteView;
using effects::PersistEffect;
using host::CoreError;

namespace {

constexpr mode_t kFileMode = 0666;
constexpr mode_t kDirMode = 0777;

CoreError io_at(int err, const fs::path& path) { return CoreError::io(err, path.string()); }

// Closes on scope exit; a close error after a successful sync changes nothing.
class Fd {
 public:
  Fd(Sys& sys, int fd) : sys_(&sys), fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) sys_->close(fd_);
  }
  int get() const { return fd_; }
  // Hands the descriptor over without closing it.
  void release() { fd_ = -1; }
  // Closes now and reports the result.
  int close() {
    int fd = fd_;
    fd_ = -1;
    return sys_->close(fd);
  }

 private:
  Sys* sys_;
  int fd_;
};

Result<void> write_all(Sys& sys, int fd, const std::uint8_t* data, std::size_t n, const fs::path& path) {
  while (n > 0) {
    ssize_t w = sys.write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return base::Err(io_at(errno, path));
    }
    if (w == 0) return base::Err(io_at(EIO, path));
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

// The file's bytes; none when it does not exist.
Result<std::optional<Bytes>> read_file(Sys& sys, const fs::path& path) {
  int raw = sys.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (raw < 0) {
    if (errno == ENOENT) return std::optional<Bytes>();
    return base::Err(io_at(errno, path));
  }
  Fd fd(sys, raw);
  Bytes out;
  struct stat st {};
  if (sys.fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  std::uint8_t chunk[65536];
  for (;;) {
    ssize_t r = sys.read(fd.get(), chunk, sizeof chunk);
    if (r < 0) {
      if (errno == EINTR) continue;
      return base::Err(io_at(errno, path));
    }
    if (r == 0) break;
    out.insert(out.end(), chunk, chunk + r);
  }
  return std::optional<Bytes>(std::move(out));
}

// Writes `n` little-endian at `at`, growing `out` to hold it.
void put_u32(std::string& out, std::size_t at, std::uint32_t n) {
  if (out.size() < at + 4) out.resize(at + 4);
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
}

// Appends the file to `out` as a record (a u32 little-endian length and its
// bytes), read straight into `out`; false, with `out` as it was, when the
// file does not exist. `expect` is the size the file is thought to have;
// a file of any other size still reads whole.
Result<bool> read_record(Sys& sys, const std::string& path, std::size_t expect, std::string& out) {
  const std::size_t at = out.size();
  int raw = sys.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (raw < 0) {
    if (errno == ENOENT) return false;
    return base::Err(io_at(errno, path));
  }
  Fd fd(sys, raw);
  std::size_t len = 0;
  auto fail = [&](int err) {
    out.resize(at);
    return base::Err(io_at(err, fs::path(path)));
  };
  for (;;) {
    ssize_t r;
    if (len < expect) {
      out.resize(at + 4 + expect);
      r = sys.read(fd.get(), out.data() + at + 4 + len, expect - len);
    } else {
      // At the size the file had: a small read tells its end from growth.
      char probe[4096];
      r = sys.read(fd.get(), probe, sizeof probe);
      if (r > 0) {
        out.resize(at + 4 + len);
        out.append(probe, static_cast<std::size_t>(r));
        expect = len + static_cast<std::size_t>(r);
      }
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (r == 0) break;
    len += static_cast<std::size_t>(r);
    if (len > std::numeric_limits<std::uint32_t>::max()) return fail(EFBIG);
  }
  out.resize(at + 4 + len);
  put_u32(out, at, static_cast<std::uint32_t>(len));
  return true;
}

bool exists(Sys& sys, const fs::path& path) {
  struct stat st {};
  return sys.stat(path.c_str(), &st) == 0;
}

Result<void> sync_dir(Sys& sys, const fs::path& dir) {
  int raw = sys.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (raw < 0) return base::Err(io_at(errno, dir));
  Fd fd(sys, raw);
  if (sys.fsync(fd.get()) != 0) return base::Err(io_at(errno, dir));
  return {};
}

// Makes the folder and its missing parents; the folders that hold a new
// entry are added to `changed`.
Result<void> make_dirs(Sys& sys, const fs::path& dir, std::set<fs::path>& changed) {
  fs::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (part.empty() || part == "/") continue;
    struct stat st {};
    if (sys.stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return base::Err(io_at(ENOTDIR, prefix));
      continue;
    }
    if (sys.mkdir(prefix.c_str(), kDirMode) != 0 && errno != EEXIST) return base::Err(io_at(errno, prefix));
    fs::path parent = prefix.parent_path();
    changed.insert(parent.empty() ? fs::path(".") : parent);
  }
  return {};
}

Result<void> sync_all(Sys& sys, const std::set<fs::path>& dirs) {
  for (const auto& d : dirs) {
    auto r = sync_dir(sys, d);
    if (!r) return r;
  }
  return {};
}

fs::path temp_path_of(const fs::path& path) {
  fs::path tmp = path;
  tmp.replace_extension("tmp");
  return tmp;
}

// A folder's entries, without "." and ".." and without a path object per
// entry. With `sized`, each regular file's size too, looked up beside the
// open folder (0 when unknown).
struct Listed {
  std::string name;
  std::uint64_t size = 0;
};
Result<std::vector<Listed>> list_entries(const fs::path& dir, bool sized) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return base::Err(io_at(errno, dir));
  std::vector<Listed> names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    std::uint64_t size = 0;
    struct stat st {};
    if (sized && ::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      size = static_cast<std::uint64_t>(st.st_size);
    }
    names.push_back(Listed{std::string(name), size});
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return base::Err(io_at(err, dir));
  return names;
}

// The id of "{id}.snapshot" or "{id}.log", else none.
std::optional<std::string> doc_id_of(std::string_view name) {
  for (std::string_view ext : {std::string_view(".snapshot"), std::string_view(".log")}) {
    if (name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext) {
      std::string_view id = name.substr(0, name.size() - ext.size());
      if (is_valid_id(id)) return std::string(id);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool effect_id_ok(const PersistEffect& e) {
  return e.kind == PersistEffect::Kind::PutBlob ? effects::is_blob_name(e.doc) : is_valid_id(e.doc);
}

}  // namespace

Result<void> write_atomic(Sys& sys, const fs::path& path, ByteView bytes) {
  fs::path tmp = temp_path_of(path);
  int raw = sys.open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (raw < 0) return base::Err(io_at(errno, tmp));
  Fd fd(sys, raw);
  auto w = write_all(sys, fd.get(), bytes.data(), bytes.size(), tmp);
  if (!w) return w;
  if (sys.fsync(fd.get()) != 0) return base::Err(io_at(errno, tmp));
  if (fd.close() != 0) return base::Err(io_at(errno, tmp));
  if (sys.rename(tmp.c_str(), path.c_str()) != 0) return base::Err(io_at(errno, path));
  fs::path dir = path.parent_path();
  return sync_dir(sys, dir.empty() ? fs::path(".") : dir);
}

Result<void> write_atomic(const fs::path& path, ByteView bytes) { return write_atomic(real_sys(), path, bytes); }

Result<FolderStore> FolderStore::open(const fs::path& root, Sys& sys) {
  auto bytes = read_file(sys, root / "notebook.json");
  if (!bytes) return base::Err(std::move(bytes).error());
  if (!*bytes) return base::Err(io_at(ENOENT, root / "notebook.json"));
  auto manifest = NotebookManifest::parse(
      std::string_view(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size()));
  if (!manifest) return base::Err(std::move(manifest).error());
  std::set<fs::path> changed;
  for (const char* sub : {"docs", "blobs"}) {
    auto r = make_dirs(sys, root / sub, changed);
    if (!r) return base::Err(std::move(r).error());
  }
  auto synced = sync_all(sys, changed);
  if (!synced) return base::Err(std::move(synced).error());
  return FolderStore(root, std::move(*manifest), sys);
}

Result<FolderStore> FolderStore::create(const fs::path& root, std::string_view id, std::string_view name, Sys& sys) {
  if (!is_valid_id(id)) return base::Err(CoreError::bad_request(fmt::format("bad id {}", id)));
  if (exists(sys, root / "notebook.json")) {
    return base::Err(CoreError::format(fmt::format("{} already holds a notebook", root.string())));
  }
  std::set<fs::path> changed;
  for (const char* sub : {"docs", "blobs"}) {
    auto r = make_dirs(sys, root / sub, changed);
    if (!r) return base::Err(std::move(r).error());
  }
  auto synced = sync_all(sys, changed);
  if (!synced) return base::Err(std::move(synced).error());
  NotebookManifest manifest = NotebookManifest::new_(std::string(id), std::string(name));
  std::string text = manifest.to_json();
  auto w = write_atomic(sys, root / "notebook.json",
                        ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!w) return base::Err(std::move(w).error());
  return FolderStore(root, std::move(manifest), sys);
}

Result<fs::path> FolderStore::doc_path(std::string_view id, std::string_view extension) const {
  if (!is_valid_id(id)) return base::Err(CoreError::bad_request(fmt::format("bad id {}", id)));
  return root_ / "docs" / (std::string(id) + "." + std::string(extension));
}

Result<fs::path> FolderStore::blob_path(std::string_view id) const {
  if (!effects::is_blob_name(id)) return base::Err(CoreError::bad_request(fmt::format("bad id {}", id)));
  return root_ / "blobs" / std::string(id);
}

Result<bool> FolderStore::remove_if_present(const fs::path& path) {
  if (!exists(*sys_, path)) return false;
  if (sys_->unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return false;
    return base::Err(io_at(errno, path));
  }
  return true;
}

Result<void> FolderStore::cut_log(const std::string& id, int fd, ByteView log, std::uint64_t used) {
  BASE_TRY(cut_path, doc_path(id, "cut"));
  BASE_TRY(earlier, read_file(*sys_, cut_path));
  Bytes kept = earlier ? std::move(*earlier) : Bytes();
  kept.insert(kept.end(), log.begin() + static_cast<std::ptrdiff_t>(used), log.end());
  BASE_TRY_VOID(write_atomic(*sys_, cut_path, kept));
  BASE_TRY(log_path, doc_path(id, "log"));
  if (sys_->ftruncate(fd, static_cast<off_t>(used)) != 0) return base::Err(io_at(errno, log_path));
  return {};
}

Result<void> FolderStore::append(const std::string& id, ByteView bytes, bool& docs_changed, OpenLogs& logs) {
  BASE_TRY(path, doc_path(id, "log"));
  auto open = logs.find(id);
  if (open == logs.end()) {
    bool created = false;
    int raw = sys_->open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC, 0);
    if (raw < 0 && errno == ENOENT) {
      raw = sys_->open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
      created = raw >= 0;
      if (created) docs_changed = true;
    }
    if (raw < 0) return base::Err(io_at(errno, path));
    Fd fd(*sys_, raw);
    struct stat st {};
    if (sys_->fstat(fd.get(), &st) != 0) return base::Err(io_at(errno, path));
    auto size = static_cast<std::uint64_t>(st.st_size);
    auto known = log_lengths_.find(id);
    if (size > 0 && (known == log_lengths_.end() || known->second != size)) {
      // Not the length this store left: make sure the log ends on a record
      // boundary, else the new record would read as part of a torn one.
      BASE_TRY(log, read_file(*sys_, path));
      if (!log) return base::Err(io_at(ENOENT, path));
      std::uint64_t used = effects::log_used(*log);
      if (used < log->size()) {
        BASE_TRY_VOID(cut_log(id, fd.get(), *log, used));
      }
      size = used;
    }
    open = logs.emplace(id, OpenLog{fd.get(), size, size, created}).first;
    fd.release();
  }
  OpenLog& log = open->second;
  log_lengths_.erase(id);
  Bytes record = effects::log_record(bytes);
  auto w = write_all(*sys_, log.fd, record.data(), record.size(), path);
  if (!w) {
    // Back to the old length, so that a retry appends on a boundary; a log
    // this batch made and holds nothing else of goes again.
    if (log.created && log.end == 0 && sys_->unlink(path.c_str()) == 0) {
      sys_->close(log.fd);
      logs.erase(open);
      return w;
    }
    if (sys_->ftruncate(log.fd, static_cast<off_t>(log.end)) == 0) log_lengths_[id] = log.end;
    return w;
  }
  log.end += record.size();
  log_lengths_[id] = log.end;
  return {};
}

Result<void> FolderStore::close_log(OpenLogs& logs, const std::string& id) {
  auto it = logs.find(id);
  if (it == logs.end()) return {};
  OpenLog log = it->second;
  logs.erase(it);
  fs::path path = root_ / "docs" / (id + ".log");
  if (sys_->fdatasync(log.fd) == 0) {
    sys_->close(log.fd);
    return {};
  }
  Result<void> failed = base::Err(io_at(errno, path));
  // None of the batch's records counts as written: a retry appends them again.
  log_lengths_.erase(id);
  if (log.created && log.start == 0 && sys_->unlink(path.c_str()) == 0) {
    sys_->close(log.fd);
    return failed;
  }
  if (sys_->ftruncate(log.fd, static_cast<off_t>(log.start)) == 0) log_lengths_[id] = log.start;
  sys_->close(log.fd);
  return failed;
}

Result<void> FolderStore::close_logs(OpenLogs& logs) {
  Result<void> r;
  while (!logs.empty()) {
    std::string id = logs.begin()->first;
    auto closed = close_log(logs, id);
    if (r && !closed) r = std::move(closed);
  }
  return r;
}

Result<void> FolderStore::replace(const std::string& id, ByteView bytes) {
  BASE_TRY(snap, doc_path(id, "snapshot"));
  BASE_TRY(log, doc_path(id, "log"));
  // The snapshot and its folder entry are on disk before the log goes.
  BASE_TRY_VOID(write_atomic(*sys_, snap, bytes));
  log_lengths_.erase(id);
  BASE_TRY(removed, remove_if_present(log));
  if (removed) BASE_TRY_VOID(sync_dir(*sys_, root_ / "docs"));
  return {};
}

Result<void> FolderStore::remove_doc(const std::string& id, bool& docs_changed) {
  log_lengths_.erase(id);
  // The log goes first: cut short here, the document is its older
  // snapshot, never records without the snapshot they build on.
  for (const char* ext : {"log", "cut", "snapshot"}) {
    BASE_TRY(path, doc_path(id, ext));
    BASE_TRY(removed, remove_if_present(path));
    if (removed) docs_changed = true;
  }
  return {};
}

Result<void> FolderStore::put_blob(const std::string& id, ByteView bytes) {
  BASE_TRY(path, blob_path(id));
  if (exists(*sys_, path)) return {};
  return write_atomic(*sys_, path, bytes);
}

Result<void> FolderStore::apply(const std::vector<PersistEffect>& effects) {
  for (const auto& e : effects) {
    if (e.notebook == manifest_.notebook_id && !effect_id_ok(e)) {
      return base::Err(CoreError::bad_request(fmt::format("bad id {}", e.doc)));
    }
  }
  bool docs_changed = false;
  OpenLogs logs;
  // Whatever happens below, no log stays open past the batch.
  struct Closer {
    Sys* sys;
    OpenLogs& logs;
    ~Closer() {
      for (const auto& [id, log] : logs) sys->close(log.fd);
    }
  } closer{sys_, logs};
  Result<void> r;
  for (const auto& e : effects) {
    if (e.notebook != manifest_.notebook_id) continue;
    switch (e.kind) {
      case PersistEffect::Kind::Append: r = append(e.doc, e.bytes, docs_changed, logs); break;
      // The log's records are on disk before its snapshot or removal.
      case PersistEffect::Kind::Replace:
        r = close_log(logs, e.doc);
        if (r) r = replace(e.doc, e.bytes);
        break;
      case PersistEffect::Kind::Delete:
        r = close_log(logs, e.doc);
        if (r) r = remove_doc(e.doc, docs_changed);
        break;
      case PersistEffect::Kind::PutBlob: r = put_blob(e.doc, e.bytes); break;
    }
    if (!r) break;
  }
  // Records written whole before a failure are kept, as if each had been
  // synced on its own; success is reported only once all are synced.
  auto synced = close_logs(logs);
  if (r && !synced) r = std::move(synced);
  // New logs and removed files are on disk before the caller hears success.
  if (docs_changed) {
    auto s = sync_dir(*sys_, root_ / "docs");
    if (r && !s) r = std::move(s);
  }
  return r;
}

Result<DocListing> FolderStore::list_docs() const {
  BASE_TRY(names, list_entries(root_ / "docs", true));
  DocListing out;
  for (const auto& [name, size] : names) {
    if (auto id = doc_id_of(name)) {
      const bool log = name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0;
      out.docs.push_back(DocListing::Entry{std::move(*id), !log, log, log ? 0 : size, log ? size : 0});
    }
  }
  std::sort(out.docs.begin(), out.docs.end(), [](const auto& x, const auto& y) { return x.id < y.id; });
  // A document's two files sort side by side: one entry for both.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.docs.size(); ++i) {
    auto& e = out.docs[i];
    if (kept > 0 && out.docs[kept - 1].id == e.id) {
      out.docs[kept - 1].snapshot |= e.snapshot;
      out.docs[kept - 1].log |= e.log;
      out.docs[kept - 1].snapshot_size += e.snapshot_size;
      out.docs[kept - 1].log_size += e.log_size;
    } else {
      if (kept != i) out.docs[kept] = std::move(e);
      ++kept;
    }
  }
  out.docs.resize(kept);
  return out;
}

Result<ReadRecords> FolderStore::read_docs_into(const DocListing& listing, std::string& out) {
  ReadRecords read;
  const std::string docs = (root_ / "docs").string() + "/";
  std::string snap_path, log_path;
  // One allocation for all the records when the files keep their listed sizes.
  std::uint64_t total = out.size();
  for (const auto& entry : listing.docs) total += 8 + entry.snapshot_size + entry.log_size;
  if (total <= out.max_size()) out.reserve(static_cast<std::size_t>(total));
  for (const auto& entry : listing.docs) {
    const std::string& id = entry.id;
    if (!is_valid_id(id)) return base::Err(CoreError::bad_request(fmt::format("bad id {}", id)));
    snap_path.assign(docs).append(id).append(".snapshot");
    log_path.assign(docs).append(id).append(".log");
    const std::size_t start = out.size();
    // Only the files the listing showed are read. A file gone since then
    // reads as empty; one that is there but unreadable fails, else a later
    // write would replace the real document.
    bool has_snapshot = false;
    bool has_log = false;
    if (entry.snapshot) {
      BASE_TRY(found, read_record(*sys_, snap_path, entry.snapshot_size, out));
      has_snapshot = found;
    }
    if (!has_snapshot) put_u32(out, start, 0);
    const std::size_t log_at = out.size();
    if (entry.log) {
      BASE_TRY(found, read_record(*sys_, log_path, entry.log_size, out));
      has_log = found;
    }
    if (!has_log) put_u32(out, log_at, 0);
    auto log = ByteView(reinterpret_cast<const std::uint8_t*>(out.data()) + log_at + 4, out.size() - log_at - 4);
    std::uint64_t used = effects::log_used(log);
    if (used < log.size()) {
      read.warnings.push_back(effects::LoadWarning::truncated_removed(id, log.size() - used));
      int raw = sys_->open(log_path.c_str(), O_WRONLY | O_CLOEXEC, 0);
      if (raw < 0) return base::Err(io_at(errno, fs::path(log_path)));
      Fd fd(*sys_, raw);
      BASE_TRY_VOID(cut_log(id, fd.get(), log, used));
      out.resize(log_at + 4 + static_cast<std::size_t>(used));
      put_u32(out, log_at, static_cast<std::uint32_t>(used));
    }
    if (has_log) {
      log_lengths_[id] = used;
    } else {
      log_lengths_.erase(id);
    }
    // A first append cut short leaves a log with no whole record and no
    // snapshot file: nothing of that document was ever written, so it is not one.
    if (!has_snapshot && used == 0) {
      out.resize(start);
      continue;
    }
    read.ids.push_back(id);
  }
  return read;
}

Result<ReadDocs> FolderStore::read_docs() {
  BASE_TRY(listing, list_docs());
  std::string records;
  BASE_TRY(read, read_docs_into(listing, records));
  ReadDocs out;
  out.warnings = std::move(read.warnings);
  const auto* at = reinterpret_cast<const std::uint8_t*>(records.data());
  auto next = [&at] {
    std::uint32_t n = std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 |
                      std::uint32_t(at[3]) << 24;
    Bytes b(at + 4, at + 4 + n);
    at += 4 + std::size_t(n);
    return b;
  };
  for (auto& id : read.ids) {
    Bytes snapshot = next();
    Bytes log = next();
    out.docs.push_back(StoredDoc{std::move(id), std::move(snapshot), std::move(log)});
  }
  return out;
}

Result<std::vector<std::string>> FolderStore::blob_ids() const {
  BASE_TRY(names, list_entries(root_ / "blobs", false));
  std::vector<std::string> ids;
  for (auto& e : names) {
    if (effects::is_blob_name(e.name)) ids.push_back(std::move(e.name));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

Result<Bytes> FolderStore::get_blob(std::string_view id) const {
  BASE_TRY(path, blob_path(id));
  BASE_TRY(bytes, read_file(*sys_, path));
  if (!bytes) return base::Err(io_at(ENOENT, path));
  return std::move(*bytes);
}

}  // namespace notes_core::store
