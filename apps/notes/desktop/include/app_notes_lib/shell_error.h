#pragma once
// The error with which a desktop command fails; only its text leaves the
// back end, as a JSON string.
#include <string>
#include <string_view>

#include "app_common/session.h"

namespace app_notes_lib {

class ShellError {
 public:
  enum class Kind { Folder, Io, Recent, Relay, BadArgs, NonFilePath, NotRecent, Message, Task };

  // `text` is the folder registry's error text.
  static ShellError folder(std::string text) { return {Kind::Folder, std::move(text)}; }
  // `description` is the system's description of the error.
  static ShellError io(std::string description) { return {Kind::Io, std::move(description)}; }
  static ShellError recent(const app_common::session::SessionError& e) { return {Kind::Recent, e.to_string()}; }
  static ShellError relay(std::string text) { return {Kind::Relay, std::move(text)}; }
  static ShellError bad_args(std::string text) { return {Kind::BadArgs, std::move(text)}; }
  static ShellError non_file_path() { return {Kind::NonFilePath, {}}; }
  static ShellError not_recent(std::string path) { return {Kind::NotRecent, std::move(path)}; }
  static ShellError message(std::string text) { return {Kind::Message, std::move(text)}; }
  static ShellError task(std::string text) { return {Kind::Task, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  std::string to_string() const;
  // A JSON string holding the text.
  std::string json() const;
  bool operator==(const ShellError&) const = default;

 private:
  ShellError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

}  // namespace app_notes_lib
