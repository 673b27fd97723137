#pragma once
// The plug-in's error, shown by its text.
#include <string>

namespace shell_plugin_velkora_mobile::error {

class Error {
 public:
  enum class Kind { Shell, Message };

  // The window layer failed (the web view is gone); `text` is its own.
  static Error shell(std::string text) { return {Kind::Shell, std::move(text)}; }
  static Error message(std::string text) { return {Kind::Message, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& to_string() const { return text_; }
  bool operator==(const Error&) const = default;

 private:
  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace shell_plugin_velkora_mobile::error
