#pragma once
// The error of every host operation and its wire form.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "mavo_common/error.h"

namespace notes_core::host {

class CoreError {
 public:
  enum class Kind : std::uint8_t {
    Model,
    Engine,
    Export,
    UnknownNotebook,
    UnknownDoc,
    NotebookOpen,
    Format,
    BadRequest,
    Io,
  };

  // A notes-model failure keeps its text; `code` follows the model's kind.
  static CoreError model(std::string text, std::string_view code) {
    CoreError e(Kind::Model, std::move(text));
    e.model_code_ = std::string(code);
    return e;
  }
  static CoreError engine(mavo_common::error::MavoError e) { return CoreError(Kind::Engine, std::move(e)); }
  static CoreError export_(mavo_common::error::MavoEncodeError e) {
    return CoreError(Kind::Export, std::move(e));
  }
  static CoreError unknown_notebook(std::string id) { return CoreError(Kind::UnknownNotebook, std::move(id)); }
  static CoreError unknown_doc(std::string id) { return CoreError(Kind::UnknownDoc, std::move(id)); }
  static CoreError notebook_open(std::string id) { return CoreError(Kind::NotebookOpen, std::move(id)); }
  static CoreError format(std::string message) { return CoreError(Kind::Format, std::move(message)); }
  static CoreError bad_request(std::string message) { return CoreError(Kind::BadRequest, std::move(message)); }
  // An operating-system failure: `err` is the errno value, `what` names the
  // path or step that failed.
  static CoreError io(int err, std::string_view what);
  // An input/output failure that has a message and no errno of its own.
  static CoreError io_message(std::string message) { return CoreError(Kind::Io, std::move(message)); }

  Kind kind() const { return kind_; }
  // The carried id or message of the string kinds; empty for the others.
  const std::string& detail() const;
  // The errno of `Io`, 0 when it has none.
  int os_error() const { return errno_; }
  const mavo_common::error::MavoError* engine_error() const {
    return std::get_if<mavo_common::error::MavoError>(&v_);
  }

  // The text of `Display`.
  std::string to_string() const;
  // The wire code.
  std::string_view code() const;

 private:
  using Payload = std::variant<std::string, mavo_common::error::MavoError, mavo_common::error::MavoEncodeError>;
  CoreError(Kind k, Payload p) : kind_(k), v_(std::move(p)) {}

  Kind kind_;
  Payload v_;
  int errno_ = 0;
  std::string model_code_;
};

// The wire form: {"code", "message"}.
struct DispatchError {
  std::string code;
  std::string message;

  static DispatchError from(CoreError&& e) {
    DispatchError d{std::string(e.code()), e.to_string()};
    return d;
  }
  nlohmann::ordered_json to_json() const;
  bool operator==(const DispatchError&) const = default;
};

}  // namespace notes_core::host
