/*
 * Holds an error as a kind with either text or an engine error, and derives the readable message
 * and the short wire code from it. to_string and code both switch on the kind, so a new kind needs
 * a case in each.
 */
#include "notes_core/host/error.h"

#include <cstring>

#include <fmt/format.h>

namespace notes_core::host {

// With err 2 and the text "read", Linux gives "read: No such file or directory (os error 2)";
// to_string later puts "io: " in front.
CoreError CoreError::io(int err, std::string_view what) {
  std::string message = what.empty() ? fmt::format("{} (os error {})", std::strerror(err), err)
                                     : fmt::format("{}: {} (os error {})", what, std::strerror(err), err);
  CoreError e(Kind::Io, std::move(message));
  e.errno_ = err;
  return e;
}

const std::string& CoreError::detail() const {
  static const std::string kEmpty;
  // When the variant holds an engine error this is null, and the caller gets a static empty string
  // instead of an exception.
  const std::string* s = std::get_if<std::string>(&v_);
  return s ? *s : kEmpty;
}

std::string CoreError::to_string() const {
  switch (kind_) {
    case Kind::Model: return detail();
    case Kind::Engine: return "mavo: " + std::get<mavo_common::error::MavoError>(v_).to_string();
    case Kind::Export: return "mavo export: " + std::get<mavo_common::error::MavoEncodeError>(v_).to_string();
    case Kind::UnknownNotebook: return "no open notebook " + detail();
    case Kind::UnknownDoc: return "unknown document " + detail();
    case Kind::NotebookOpen: return fmt::format("notebook {} is already open", detail());
    case Kind::Format:
    case Kind::BadRequest: return detail();
    case Kind::Io: return "io: " + detail();
  }
  return detail();
}

std::string_view CoreError::code() const {
  switch (kind_) {
    // Model errors carry their own code, chosen in from_model.
    case Kind::Model: return model_code_;
    case Kind::Engine:
    case Kind::Export: return "mavo";
    case Kind::UnknownNotebook: return "unknown_notebook";
    case Kind::UnknownDoc: return "unknown_doc";
    case Kind::NotebookOpen: return "notebook_open";
    case Kind::Format: return "format";
    case Kind::BadRequest: return "bad_request";
    case Kind::Io: return "io";
  }
  return "error";
}

nlohmann::ordered_json DispatchError::to_json() const {
  nlohmann::ordered_json j;
  j["code"] = code;
  j["message"] = message;
  return j;
}

}  // namespace notes_core::host
