/*
 * Turns package errors into one-line messages. The kind decides how the two stored strings are
 * used: some kinds print both, others the first alone, and a missing content types part needs
 * neither.
 */
#include "fmt_ooxml/error.h"

#include <fmt/format.h>

#include "base/debug_string.h"

namespace fmt_ooxml::error {

std::string quoted(std::string_view text) { return base::debug_quoted(text); }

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
  // Reached just for a kind outside the listed enumerators; without a default label, compilers can
  // warn about an unhandled one.
  return {};
}

}  // namespace fmt_ooxml::error
