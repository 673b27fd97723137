#include "app_notes_lib/folders.h"

#include <nlohmann/json.hpp>

namespace app_notes_lib {

namespace fs = std::filesystem;

std::string OpenedFolder::to_json() const {
  nlohmann::ordered_json j{{"id", id}, {"name", name}, {"path", path}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
FolderError FolderError::io(std::string text) { return {Kind::Io, std::move(text)}; }
std::string FolderError::to_string() const { return detail_; }
Folders Folders::load(fs::path app_dir, fs::path notes_root) { return Folders(std::move(app_dir), std::move(notes_root)); }
FolderResult<void> Folders::forget(std::string_view) { return base::Err(FolderError::io("not yet")); }

}  // namespace app_notes_lib
