#pragma once
// The reader's one error type. Messages never quote text from the file, so no
// file can forge the fragments that callers look for.
#include <string>

namespace onenote_reader {

enum class ErrorKind {
  Malformed,            // structure broken, truncated or inconsistent
  NotASection,          // a table of contents given where a section was expected
  NotATableOfContents,  // a section given where a table of contents was expected
  MalformedPackage,     // the cabinet holds no readable notebook
  Encrypted,            // a password-protected section
  TooLarge,             // past the read limits
  Internal,             // allocation failure inside the reader
};

struct Error {
  ErrorKind kind = ErrorKind::Malformed;
  std::string message;

  static Error malformed(std::string what) { return {ErrorKind::Malformed, "Malformed OneNote file: " + what}; }
  static Error not_a_section() {
    return {ErrorKind::NotASection, "Not a section file: this file is a notebook table of contents"};
  }
  static Error not_a_toc() {
    return {ErrorKind::NotATableOfContents, "Not a table of contents: this file is a section"};
  }
  static Error malformed_package(std::string what) {
    return {ErrorKind::MalformedPackage, "Malformed OneNote package: " + what};
  }
  static Error encrypted() { return {ErrorKind::Encrypted, "the section is encrypted"}; }
  static Error too_large() { return {ErrorKind::TooLarge, "the file expands beyond the import limits"}; }
  static Error internal() { return {ErrorKind::Internal, "the parser failed on this file"}; }

  const std::string& to_string() const { return message; }
};

}  // namespace onenote_reader
