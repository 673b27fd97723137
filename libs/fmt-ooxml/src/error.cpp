#include "fmt_ooxml/error.h"

#include <fmt/format.h>

namespace fmt_ooxml::error {

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string Error::to_string() const {
  switch (kind_) {
    case ErrorKind::Zip: return "zip error: " + first_;
    case ErrorKind::Xml: return fmt::format("xml error in {}: {}", first_, second_);
    case ErrorKind::InvalidPartName:
      return fmt::format("invalid part name {}: {}", quoted(first_), second_);
    case ErrorKind::MissingContentTypes: return "package has no [Content_Types].xml";
    case ErrorKind::MissingContentType: return "no content type for part " + first_;
    case ErrorKind::DuplicatePart: return "duplicate part " + first_;
    case ErrorKind::Malformed: return fmt::format("malformed {}: {}", first_, second_);
    case ErrorKind::Io: return "i/o error: " + first_;
    case ErrorKind::Limit: return "package limit exceeded: " + first_;
  }
  return {};
}

}  // namespace fmt_ooxml::error
