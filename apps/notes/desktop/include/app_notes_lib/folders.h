#pragma once
// The folder registry: where each notebook's folder is ("notebooks.json"
// in the application data folder), the open folder stores, the folder of
// a new notebook, and the page's settings, one file per key under "meta".
// Nothing here locks: the caller holds the registry's mutex throughout.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "base/result.h"
#include "notes_core/effects.h"
#include "notes_core/host/error.h"
#include "notes_core/store/folder_store.h"

namespace app_notes_lib {

inline constexpr std::string_view kRegistryFile = "notebooks.json";
inline constexpr std::size_t kMaxMetaKey = 200;

struct OpenedFolder {
  std::string id;
  std::string name;
  std::string path;  // bytes that are not UTF-8 replaced by U+FFFD
  // Compact {"id","name","path"}.
  std::string to_json() const;
  bool operator==(const OpenedFolder&) const = default;
};

class FolderError {
 public:
  enum class Kind { Core, Io, NoNotebook, AlreadyOpen, InvalidKey };

  static FolderError core(notes_core::host::CoreError e);
  static FolderError io(const std::error_code& ec);
  static FolderError io(std::string text);
  static FolderError no_notebook(const std::filesystem::path& folder);
  static FolderError already_open(const std::filesystem::path& other);
  static FolderError invalid_key(std::string key);

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  std::string to_string() const;

 private:
  FolderError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

template <class T>
using FolderResult = base::Result<T, FolderError>;

// A path as text, byte sequences that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

// The folder name for a notebook's name: unsafe characters gone, white
// space collapsed, at most 80 characters, never a reserved device name.
std::string folder_name(std::string_view notebook_name);

class Folders {
 public:
  using Store = notes_core::store::FolderStore;
  using NameLookup = std::function<std::optional<std::string>(std::string_view id)>;

  // Never fails: an unreadable or malformed registry is empty.
  static Folders load(std::filesystem::path app_dir, std::filesystem::path notes_root);

  FolderResult<void> save_registry() const;
  FolderResult<OpenedFolder> register_(Store store);
  // The open store of a registered notebook, opened on first use; none
  // when it has no folder or the folder no longer holds that notebook.
  Store* store(std::string_view id);
  FolderResult<std::vector<notes_core::effects::Bytes>> blobs(std::string_view id);
  FolderResult<void> forget(std::string_view id);
  FolderResult<void> forget_all();
  FolderResult<void> delete_all();
  FolderResult<std::filesystem::path> new_folder(std::string_view notebook_name);
  FolderResult<OpenedFolder> open_folder(const std::filesystem::path& folder);
  FolderResult<std::filesystem::path> meta_path(std::string_view key) const;
  FolderResult<std::optional<std::string>> meta_get(std::string_view key) const;
  FolderResult<void> meta_set(std::string_view key, const std::optional<std::string>& json);
  FolderResult<void> apply(std::vector<notes_core::effects::PersistEffect> effects, const NameLookup& names);

  const std::filesystem::path& app_dir() const { return app_dir_; }
  const std::filesystem::path& notes_root() const { return notes_root_; }
  const std::map<std::string, std::filesystem::path>& registry() const { return registry_; }
  std::optional<std::filesystem::path>& picked_location() { return picked_location_; }

 private:
  Folders(std::filesystem::path app_dir, std::filesystem::path notes_root)
      : app_dir_(std::move(app_dir)), notes_root_(std::move(notes_root)) {}
  // The registered notebook's store, opened when needed; none without a
  // registry entry, the reason when its folder no longer serves.
  FolderResult<Store*> registered_store(std::string_view id);

  std::filesystem::path app_dir_;
  std::filesystem::path notes_root_;
  std::optional<std::filesystem::path> picked_location_;
  std::map<std::string, std::filesystem::path> registry_;
  std::map<std::string, Store, std::less<>> stores_;
};

// The registry file's text for these entries (pretty, sorted), or none
// when a path is not UTF-8.
std::optional<std::string> encode_registry(const std::map<std::string, std::filesystem::path>& registry);
// Anything but an object of strings reads as empty.
std::map<std::string, std::filesystem::path> decode_registry(std::string_view text);

}  // namespace app_notes_lib
