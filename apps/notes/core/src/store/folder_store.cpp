#include "notes_core/store/folder_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

Result<std::vector<std::string>> list_names(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return base::Err(io_at(ec.value(), dir));
  std::vector<std::string> names;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return base::Err(io_at(ec.value(), dir));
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

Result<void> FolderStore::cut_log(const std::string& id, int fd, const Bytes& log, std::uint64_t used) {
  BASE_TRY(cut_path, doc_path(id, "cut"));
  BASE_TRY(earlier, read_file(*sys_, cut_path));
  Bytes kept = earlier ? std::move(*earlier) : Bytes();
  kept.insert(kept.end(), log.begin() + static_cast<std::ptrdiff_t>(used), log.end());
  BASE_TRY_VOID(write_atomic(*sys_, cut_path, kept));
  BASE_TRY(log_path, doc_path(id, "log"));
  if (sys_->ftruncate(fd, static_cast<off_t>(used)) != 0) return base::Err(io_at(errno, log_path));
  return {};
}

Result<void> FolderStore::append(const std::string& id, ByteView bytes, bool& docs_changed) {
  BASE_TRY(path, doc_path(id, "log"));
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
  log_lengths_.erase(id);
  Bytes record = effects::log_record(bytes);
  auto w = write_all(*sys_, fd.get(), record.data(), record.size(), path);
  if (w && sys_->fdatasync(fd.get()) != 0) w = base::Err(io_at(errno, path));
  if (!w) {
    // Back to the old length, so that a retry appends on a boundary; a log
    // this append made goes again.
    if (created && sys_->unlink(path.c_str()) == 0) return w;
    if (sys_->ftruncate(fd.get(), static_cast<off_t>(size)) == 0) log_lengths_[id] = size;
    return w;
  }
  log_lengths_[id] = size + record.size();
  return {};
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
  Result<void> r;
  for (const auto& e : effects) {
    if (e.notebook != manifest_.notebook_id) continue;
    switch (e.kind) {
      case PersistEffect::Kind::Append: r = append(e.doc, e.bytes, docs_changed); break;
      case PersistEffect::Kind::Replace: r = replace(e.doc, e.bytes); break;
      case PersistEffect::Kind::Delete: r = remove_doc(e.doc, docs_changed); break;
      case PersistEffect::Kind::PutBlob: r = put_blob(e.doc, e.bytes); break;
    }
    if (!r) break;
  }
  // New logs and removed files are on disk before the caller hears success.
  if (docs_changed) {
    auto s = sync_dir(*sys_, root_ / "docs");
    if (r && !s) r = std::move(s);
  }
  return r;
}

Result<ReadDocs> FolderStore::read_docs() {
  BASE_TRY(names, list_names(root_ / "docs"));
  // Per id, which of its two files the listing showed: only those are read.
  std::map<std::string, std::pair<bool, bool>> ids;
  for (const auto& name : names) {
    if (auto id = doc_id_of(name)) {
      auto& seen = ids[*id];
      (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0 ? seen.second : seen.first) = true;
    }
  }
  ReadDocs out;
  for (const auto& [id, seen] : ids) {
    BASE_TRY(snap_path, doc_path(id, "snapshot"));
    BASE_TRY(log_path, doc_path(id, "log"));
    // A file gone since the listing reads as empty; one that is there but
    // unreadable fails, else a later write would replace the real document.
    std::optional<Bytes> snapshot;
    std::optional<Bytes> log;
    if (seen.first) {
      BASE_TRY(s, read_file(*sys_, snap_path));
      snapshot = std::move(s);
    }
    if (seen.second) {
      BASE_TRY(l, read_file(*sys_, log_path));
      log = std::move(l);
    }
    const bool has_snapshot = snapshot.has_value();
    StoredDoc doc{id, snapshot ? std::move(*snapshot) : Bytes(), log ? std::move(*log) : Bytes()};
    std::uint64_t used = effects::log_used(doc.log);
    if (used < doc.log.size()) {
      out.warnings.push_back(effects::LoadWarning::truncated_removed(id, doc.log.size() - used));
      int raw = sys_->open(log_path.c_str(), O_WRONLY | O_CLOEXEC, 0);
      if (raw < 0) return base::Err(io_at(errno, log_path));
      Fd fd(*sys_, raw);
      BASE_TRY_VOID(cut_log(id, fd.get(), doc.log, used));
      doc.log.resize(static_cast<std::size_t>(used));
    }
    if (log) {
      log_lengths_[id] = used;
    } else {
      log_lengths_.erase(id);
    }
    // A first append cut short leaves a log with no whole record and no
    // snapshot file: nothing of that document was ever written, so it is not one.
    if (!has_snapshot && doc.log.empty()) continue;
    out.docs.push_back(std::move(doc));
  }
  return out;
}

Result<std::vector<std::string>> FolderStore::blob_ids() const {
  BASE_TRY(names, list_names(root_ / "blobs"));
  std::vector<std::string> ids;
  for (auto& name : names) {
    if (effects::is_blob_name(name)) ids.push_back(std::move(name));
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
