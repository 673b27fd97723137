/*
 * Turns a shell error into display text, and into a JSON string for rejecting a page call.
 */
#include "app_notes_lib/shell_error.h"

#include <nlohmann/json.hpp>

namespace app_notes_lib {

std::string ShellError::to_string() const {
  switch (kind_) {
    // With the detail "disk full" this gives "i/o error: disk full"; json() adds the quotes.
    case Kind::Io: return "i/o error: " + detail_;
    case Kind::BadArgs: return "bad arguments: " + detail_;
    case Kind::NonFilePath: return "the dialog returned a non-file path";
    case Kind::NotRecent: return "not a recent notebook: " + detail_;
    case Kind::Folder:
    case Kind::Recent:
    case Kind::Relay:
    case Kind::Message:
    case Kind::Task: return detail_;
  }
  // Reached only if kind_ holds a value outside the listed cases.
  return detail_;
}

std::string ShellError::json() const {
  return nlohmann::json(to_string()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace app_notes_lib
