/*
 * Maps notebook ids to folders on disk and turns batches of persist effects into writes in those
 * folders. The registry lists known notebooks and is saved as one file under the app directory,
 * while open stores are kept in memory and opened from the registry on first use. Effects go
 * through apply, which finds a store with registered_store or makes one through new_folder and
 * register_. Changes to the registry are followed by save_registry, which shares write_replace
 * with the small settings files kept under "meta". Failures come back as FolderError values.
 */
#include "app_notes_lib/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "notes_core/ids.h"
#include "strict_json/strict_json.h"
#include "unicode/unicode.h"

namespace app_notes_lib {

namespace fs = std::filesystem;
using notes_core::effects::PersistEffect;

namespace {

constexpr std::string_view kManifest = "notebook.json";
constexpr std::string_view kNotUtf8 = "path contains invalid UTF-8 characters";
// Counted in code points, because the cut is made on decoded text.
constexpr std::size_t kMaxFolderChars = 80;

// Valid text is text that the repair leaves unchanged.
bool is_utf8(std::string_view s) { return unicode::sanitize_utf8(s) == s; }

// stat follows links, so a link to a regular file counts. A path that can't be examined counts as
// no file.
bool regular_file(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Writes `text` to `tmp`, flushes it to disk and renames it over `target`,
// so a crash leaves the old file or the new one, never a torn one.
FolderResult<void> write_replace(const fs::path& tmp, const fs::path& target, std::string_view text) {
  // O_TRUNC drops whatever an interrupted earlier write left in the temporary file.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return base::Err(FolderError::io(errno_text(errno)));
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from the first byte not yet taken.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is copied first because close may overwrite it.
      int e = errno;
      ::close(fd);
      return base::Err(FolderError::io(errno_text(e)));
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the new name pointing at
  // incomplete contents.
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return base::Err(FolderError::io(errno_text(e)));
  }
  if (::close(fd) != 0) return base::Err(FolderError::io(errno_text(errno)));
  // rename works only within one file system, so callers must keep tmp beside target.
  if (::rename(tmp.c_str(), target.c_str()) != 0) return base::Err(FolderError::io(errno_text(errno)));
  return {};
}

FolderResult<void> make_dirs(const fs::path& p) {
  std::error_code ec;
  // An existing directory is no error here, so the code is checked instead of the returned bool.
  fs::create_directories(p, ec);
  if (ec) return base::Err(FolderError::io(ec));
  return {};
}

// Rust-style debug quoting of a settings key.
std::string debug_quoted(std::string_view key) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < key.size()) {
    // next_scalar moves pos forward. The continue statements below belong to this while loop, not
    // to the switch.
    char32_t c = unicode::next_scalar(key, pos);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    bool hidden = c < 0x20 || (c >= 0x7F && c <= 0x9F) || unicode::is_mark(c) || c == 0xAD ||
                  (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
                  c == 0xFEFF || (c >= 0xFFF0 && c <= 0xFFF8);
    if (hidden) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      unicode::append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

// Compares resolved paths, so two spellings or a link to the same folder match. canonical needs an
// existing path; if either side fails, the paths are compared as written.
bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  fs::path ca = fs::canonical(a, ea);
  fs::path cb = fs::canonical(b, eb);
  if (!ea && !eb) return ca == cb;
  return a == b;
}

// Finds device names that Windows reserves, with or without an extension and in either case:
// "com1.notes" gives the head "COM1" and is reserved, while "COM10" has five characters and is
// not.
bool reserved_name(std::u32string_view name) {
  std::string head;
  for (char32_t c : name) {
    if (c == '.') break;
    if (c > 0x7F) return false;
    head += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  if (head == "CON" || head == "PRN" || head == "AUX" || head == "NUL") return true;
  return head.size() == 4 && (head.starts_with("COM") || head.starts_with("LPT")) && head[3] >= '0' && head[3] <= '9';
}

}  // namespace

// ---------------------------------------------------------------- texts

std::string OpenedFolder::to_json() const {
  // The replace handler matters because dump throws on invalid UTF-8 by default.
  nlohmann::ordered_json j{{"id", id}, {"name", name}, {"path", path}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// For messages and display. A path with invalid bytes comes out altered and would no longer name
// the same folder.
std::string path_text(const fs::path& p) { return unicode::sanitize_utf8(p.native()); }

FolderError FolderError::core(notes_core::host::CoreError e) { return {Kind::Core, e.to_string()}; }
FolderError FolderError::io(const std::error_code& ec) { return {Kind::Io, ec.message()}; }
FolderError FolderError::io(std::string text) { return {Kind::Io, std::move(text)}; }
FolderError FolderError::no_notebook(const fs::path& folder) { return {Kind::NoNotebook, path_text(folder)}; }
FolderError FolderError::already_open(const fs::path& other) { return {Kind::AlreadyOpen, path_text(other)}; }
FolderError FolderError::invalid_key(std::string key) { return {Kind::InvalidKey, std::move(key)}; }

// Only the settings key is quoted and escaped; the other kinds insert their detail as it is.
std::string FolderError::to_string() const {
  switch (kind_) {
    case Kind::Core: return detail_;
    case Kind::Io: return "i/o error: " + detail_;
    case Kind::NoNotebook: return detail_ + " holds no notebook (notebook.json is missing)";
    case Kind::AlreadyOpen: return "this notebook is already open from " + detail_;
    case Kind::InvalidKey: return "invalid settings key " + debug_quoted(detail_);
  }
  return detail_;
}

// Makes one portable folder name from a notebook name. Forbidden characters become spaces, runs of
// white space shrink to one, and dots and spaces go from both ends. For example, " ..a/b: c. "
// becomes "..a b c." and then "a b c".
std::string folder_name(std::string_view notebook_name) {
  std::u32string s = unicode::decode_utf8(notebook_name);
  for (char32_t& c : s) {
    bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (control || c == '"' || std::u32string_view(U"*/:<>?\\|").find(c) != std::u32string_view::npos) c = ' ';
  }
  std::u32string joined;
  bool gap = false;
  for (char32_t c : s) {
    if (unicode::is_white_space(c)) {
      // A gap counts only after some text, which drops leading white space. A gap at the end is
      // never written, since no character follows it.
      gap = !joined.empty();
      continue;
    }
    if (gap) joined += ' ';
    gap = false;
    joined += c;
  }
  auto strip_end = [](std::u32string& t) {
    while (!t.empty() && (t.back() == '.' || t.back() == ' ')) t.pop_back();
  };
  std::size_t first = 0;
  while (first < joined.size() && (joined[first] == '.' || joined[first] == ' ')) ++first;
  joined.erase(0, first);
  strip_end(joined);
  // The cut can leave a space or dot at the new end, so strip_end runs a second time after it.
  if (joined.size() > kMaxFolderChars) joined.resize(kMaxFolderChars);
  strip_end(joined);
  if (joined.empty() || reserved_name(joined)) return "Notebook";
  return unicode::to_utf8(joined);
}

// ---------------------------------------------------------------- registry file

std::optional<std::string> encode_registry(const std::map<std::string, fs::path>& registry) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [id, path] : registry) {
    // One path that is not UTF-8 refuses the whole registry. Otherwise the replace handler below
    // would write a changed path that names another folder.
    if (!is_utf8(path.native())) return std::nullopt;
    j[id] = path.native();
  }
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// All or nothing: broken JSON, a top level that is no object or one value that is no string gives
// an empty registry, not a partial one.
std::map<std::string, fs::path> decode_registry(std::string_view text) {
  std::map<std::string, fs::path> out;
  auto parsed = strict_json::parse(text, 2);
  if (!parsed || !parsed->is_object()) return {};
  for (const auto& [id, value] : parsed->items()) {
    if (!value.is_string()) return {};
    out[id] = fs::path(value.get<std::string>());
  }
  return out;
}

// ---------------------------------------------------------------- Folders

Folders Folders::load(fs::path app_dir, fs::path notes_root) {
  // No store is opened here; registered_store does that on demand. A registry file that can't be
  // opened leaves the registry empty.
  Folders f(std::move(app_dir), std::move(notes_root));
  std::string text;
  int fd = ::open((f.app_dir_ / kRegistryFile).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    // n is negative here only after a read error. The part read so far is then dropped instead of
    // decoded.
    bool failed = n < 0;
    ::close(fd);
    if (!failed) f.registry_ = decode_registry(text);
  }
  return f;
}

FolderResult<void> Folders::save_registry() const {
  BASE_TRY_VOID(make_dirs(app_dir_));
  // Encoding comes before the file is touched, so a refused path leaves the saved registry as it
  // was.
  auto text = encode_registry(registry_);
  if (!text) return base::Err(FolderError::io(std::string(kNotUtf8)));
  return write_replace(app_dir_ / "notebooks.tmp", app_dir_ / kRegistryFile, *text);
}

FolderResult<OpenedFolder> Folders::register_(Store store) {
  // One path that cannot be written would block every later save.
  if (!is_utf8(store.root().native())) return base::Err(FolderError::io(std::string(kNotUtf8)));
  // Id, name and root are taken before the store is moved into the map below.
  OpenedFolder opened{store.manifest().notebook_id, store.manifest().name, path_text(store.root())};
  registry_[opened.id] = store.root();
  // Replaces a store already held under this id, which ends the use of pointers to the old one.
  stores_.insert_or_assign(opened.id, std::move(store));
  BASE_TRY_VOID(save_registry());
  return opened;
}

// Has three results: a store, a null pointer for an id that is not registered, and an error for a
// registered notebook that can't be opened. apply depends on the difference between the last two.
// The pointer leads into stores_, so it must not be kept across a call that drops the entry.
FolderResult<Folders::Store*> Folders::registered_store(std::string_view id) {
  if (auto it = stores_.find(id); it != stores_.end()) return &it->second;
  auto reg = registry_.find(std::string(id));
  if (reg == registry_.end()) return static_cast<Store*>(nullptr);
  const fs::path& folder = reg->second;
  // Checked ahead of Store::open so that a missing notebook gets its own error kind.
  if (!regular_file(folder / kManifest)) return base::Err(FolderError::no_notebook(folder));
  auto opened = Store::open(folder);
  if (!opened) return base::Err(FolderError::core(std::move(opened.error())));
  // The folder's contents may have been swapped since it was registered. Without this check,
  // writes for one notebook would land in another.
  if (opened->manifest().notebook_id != id) {
    return base::Err(FolderError::core(notes_core::host::CoreError::format(
        fmt::format("{} holds another notebook ({})", path_text(folder), opened->manifest().notebook_id))));
  }
  auto [it, _] = stores_.emplace(std::string(id), std::move(*opened));
  return &it->second;
}

// Folds "not registered" and "can't be opened" into null, for callers that need no reason.
Folders::Store* Folders::store(std::string_view id) {
  auto s = registered_store(id);
  return s ? *s : nullptr;
}

FolderResult<std::vector<notes_core::effects::Bytes>> Folders::blobs(std::string_view id) {
  std::vector<notes_core::effects::Bytes> out;
  Store* s = store(id);
  // An unknown or unopenable notebook gives an empty list, but one blob that can't be read fails
  // the whole call.
  if (s == nullptr) return out;
  auto ids = s->blob_ids();
  if (!ids) return base::Err(FolderError::core(std::move(ids.error())));
  out.reserve(ids->size());
  for (const auto& blob : *ids) {
    auto bytes = s->get_blob(blob);
    if (!bytes) return base::Err(FolderError::core(std::move(bytes.error())));
    out.push_back(std::move(*bytes));
  }
  return out;
}

// Drops the notebook from memory and the registry and leaves its folder alone. An id that is not
// registered skips the save.
FolderResult<void> Folders::forget(std::string_view id) {
  if (auto it = stores_.find(id); it != stores_.end()) stores_.erase(it);
  if (registry_.erase(std::string(id)) == 0) return {};
  return save_registry();
}

FolderResult<void> Folders::forget_all() {
  stores_.clear();
  registry_.clear();
  picked_location_.reset();
  // Writes the now empty registry before the settings are removed, so an error below still leaves
  // no notebook listed.
  BASE_TRY_VOID(save_registry());
  std::error_code ec;
  fs::remove_all(app_dir_ / "meta", ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return base::Err(FolderError::io(ec));
  return {};
}

FolderResult<void> Folders::delete_all() {
  // The ids are copied because the loop erases from registry_ as it goes.
  std::vector<std::string> ids;
  for (const auto& [id, _] : registry_) ids.push_back(id);
  for (const auto& id : ids) {
    fs::path folder = registry_[id];
    // Without a manifest nothing in the folder is touched; the entry just leaves the registry.
    if (regular_file(folder / kManifest)) {
      if (auto it = stores_.find(id); it != stores_.end()) stores_.erase(it);
      // Only the store's own entries go: files a user keeps there stay.
      std::error_code ec;
      for (std::string_view sub : {"docs", "blobs"}) {
        fs::remove_all(folder / sub, ec);
        if (ec) return base::Err(FolderError::io(ec));
      }
      // notebook.json goes last. If an earlier removal fails, the manifest still marks the folder,
      // and another call can finish the work.
      for (std::string_view file : {"notebook.tmp", "notebook.json"}) {
        if (::unlink((folder / file).c_str()) != 0 && errno != ENOENT) {
          return base::Err(FolderError::io(errno_text(errno)));
        }
      }
      ::rmdir(folder.c_str());  // only when nothing else is left
    }
    registry_.erase(id);
    // Saved after each notebook, so a later failure keeps just the remaining ones listed.
    BASE_TRY_VOID(save_registry());
  }
  return forget_all();
}

// Picks a path for a new notebook. It makes the parent but not the returned folder itself.
FolderResult<fs::path> Folders::new_folder(std::string_view notebook_name) {
  std::string base = folder_name(notebook_name);
  // exchange clears the picked location, so it serves one notebook and the next goes back to
  // notes_root_.
  std::optional<fs::path> picked = std::exchange(picked_location_, std::nullopt);
  if (picked) {
    std::error_code ec;
    fs::directory_iterator it(*picked, ec);
    // An iterator equal to the end means the folder is empty, and it is then used itself instead
    // of getting a subfolder.
    if (!ec && it == fs::directory_iterator()) return *picked;
  }
  fs::path parent = picked ? *picked : notes_root_;
  BASE_TRY_VOID(make_dirs(parent));
  struct stat st;
  fs::path candidate = parent / base;
  // Counts up from 2 until stat finds nothing: with "Plan" and "Plan (2)" taken, the result is
  // "Plan (3)".
  for (std::uint64_t n = 2; ::stat(candidate.c_str(), &st) == 0; ++n) {
    candidate = parent / fmt::format("{} ({})", base, n);
  }
  return candidate;
}

FolderResult<OpenedFolder> Folders::open_folder(const fs::path& folder) {
  if (!regular_file(folder / kManifest)) return base::Err(FolderError::no_notebook(folder));
  auto opened = Store::open(folder);
  if (!opened) return base::Err(FolderError::core(std::move(opened.error())));
  const std::string id = opened->manifest().notebook_id;
  if (auto reg = registry_.find(id); reg != registry_.end()) {
    const fs::path& other = reg->second;
    // Refused only while the notebook is open from a different folder that still has its manifest.
    // In the remaining cases, such as a moved folder, register_ points the id at the new place.
    if (!same_folder(other, folder) && stores_.count(id) != 0 && regular_file(other / kManifest)) {
      return base::Err(FolderError::already_open(other));
    }
  }
  if (auto it = stores_.find(id); it != stores_.end()) stores_.erase(it);
  return register_(std::move(*opened));
}

// Spells the key's bytes in hex, so a slash or dots in a key can't change the path: "a/b" becomes
// 612f62.json.
FolderResult<fs::path> Folders::meta_path(std::string_view key) const {
  if (key.empty() || key.size() > kMaxMetaKey) return base::Err(FolderError::invalid_key(std::string(key)));
  std::string name;
  name.reserve(key.size() * 2 + 5);
  // The unsigned type keeps bytes above 0x7f at two digits.
  for (unsigned char c : key) name += fmt::format("{:02x}", c);
  return app_dir_ / "meta" / (name + ".json");
}

FolderResult<std::optional<std::string>> Folders::meta_get(std::string_view key) const {
  BASE_TRY(path, meta_path(key));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file means the key was not set, which is an empty optional and not an error.
    if (errno == ENOENT) return std::optional<std::string>();
    return base::Err(FolderError::io(errno_text(errno)));
  }
  std::string text;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return base::Err(FolderError::io(errno_text(e)));
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!is_utf8(text)) return base::Err(FolderError::io("stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(text));
}

FolderResult<void> Folders::meta_set(std::string_view key, const std::optional<std::string>& json) {
  BASE_TRY(path, meta_path(key));
  // No value means delete, and deleting a key that was not set succeeds.
  if (!json) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return base::Err(FolderError::io(errno_text(errno)));
    return {};
  }
  BASE_TRY_VOID(make_dirs(path.parent_path()));
  fs::path tmp = path;
  // The hex name has no dot, so just the suffix changes, and the temporary file stays in the same
  // directory for the rename.
  tmp.replace_extension("tmp");
  return write_replace(tmp, path, *json);
}

FolderResult<void> Folders::apply(std::vector<PersistEffect> effects, const NameLookup& names) {
  // An id that could leave its folder is refused before anything is made.
  for (const auto& e : effects) {
    // For PutBlob the doc field carries a blob name, which has its own check.
    bool ok = notes_core::is_valid_id(e.notebook) &&
              (e.kind == PersistEffect::Kind::PutBlob ? notes_core::effects::is_blob_name(e.doc)
                                                      : notes_core::is_valid_id(e.doc));
    if (!ok) {
      const std::string& bad = notes_core::is_valid_id(e.notebook) ? e.doc : e.notebook;
      return base::Err(FolderError::core(notes_core::host::CoreError::bad_request(fmt::format("bad id {}", bad))));
    }
  }
  // Groups keep the order of effects within a notebook. The notebooks themselves are handled in id
  // order, not in order of arrival.
  std::map<std::string, std::vector<PersistEffect>> groups;
  for (auto& e : effects) {
    std::string id = e.notebook;
    groups[std::move(id)].push_back(std::move(e));
  }
  for (auto& [id, group] : groups) {
    bool only_deletes = true;
    for (const auto& e : group) only_deletes = only_deletes && e.kind == PersistEffect::Kind::Delete;
    auto found = registered_store(id);
    if (!found) {
      // A registered notebook whose folder went away is not split in two.
      if (only_deletes) continue;
      return base::Err(std::move(found.error()));
    }
    Store* s = *found;
    // Null means the id is new. The first write creates its folder, while deletes alone have
    // nothing to do.
    if (s == nullptr) {
      if (only_deletes) continue;
      std::string name = names ? names(id).value_or("Notebook") : "Notebook";
      BASE_TRY(path, new_folder(name));
      auto created = Store::create(path, id, name);
      if (!created) return base::Err(FolderError::core(std::move(created.error())));
      BASE_TRY_VOID(register_(std::move(*created)));
      // The store was moved into the map, so the pointer must come from there.
      s = store(id);
      if (s == nullptr) return base::Err(FolderError::no_notebook(path));
    }
    auto applied = s->apply(group);
    // Stops at the first failure; groups already applied stay applied.
    if (!applied) return base::Err(FolderError::core(std::move(applied.error())));
  }
  return {};
}

}  // namespace app_notes_lib
