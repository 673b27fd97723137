#pragma once
// The one error type of the package layer. Its texts reach the user unchanged
// through the Word reader and writer.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fmt_ooxml {

using Bytes = std::vector<std::uint8_t>;

namespace error {

enum class ErrorKind {
  Zip,
  Xml,
  InvalidPartName,
  MissingContentTypes,
  MissingContentType,
  DuplicatePart,
  Malformed,
  Io,
  // A package or part beyond the reading caps (entries, sizes, nesting).
  Limit,
};

class Error {
 public:
  static Error zip(std::string message) { return {ErrorKind::Zip, std::move(message), {}}; }
  static Error xml(std::string part, std::string message) {
    return {ErrorKind::Xml, std::move(part), std::move(message)};
  }
  static Error invalid_part_name(std::string text, std::string reason) {
    return {ErrorKind::InvalidPartName, std::move(text), std::move(reason)};
  }
  static Error missing_content_types() { return {ErrorKind::MissingContentTypes, {}, {}}; }
  // Part names are held in their stored spelling, which is their display.
  static Error missing_content_type(std::string part) {
    return {ErrorKind::MissingContentType, std::move(part), {}};
  }
  static Error duplicate_part(std::string part) {
    return {ErrorKind::DuplicatePart, std::move(part), {}};
  }
  static Error malformed(std::string part, std::string message) {
    return {ErrorKind::Malformed, std::move(part), std::move(message)};
  }
  static Error io(std::string message) { return {ErrorKind::Io, std::move(message), {}}; }
  static Error limit(std::string message) { return {ErrorKind::Limit, std::move(message), {}}; }

  ErrorKind kind() const { return kind_; }
  // Zip/Io/Limit: the message. Xml/Malformed: the part's name.
  // InvalidPartName: the rejected text. MissingContentType/DuplicatePart: the part name.
  const std::string& subject() const { return first_; }
  // Xml: the reader's message. Malformed: the message. InvalidPartName: the reason.
  const std::string& detail() const { return second_; }

  std::string to_string() const;

  bool operator==(const Error& o) const {
    return kind_ == o.kind_ && first_ == o.first_ && second_ == o.second_;
  }

 private:
  Error(ErrorKind k, std::string a, std::string b)
      : kind_(k), first_(std::move(a)), second_(std::move(b)) {}
  ErrorKind kind_;
  std::string first_;
  std::string second_;
};

// A text in double quotes with backslash escapes, as error texts show values.
std::string quoted(std::string_view text);

}  // namespace error

using error::Error;
using error::ErrorKind;

}  // namespace fmt_ooxml
