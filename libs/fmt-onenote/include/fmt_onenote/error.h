#pragma once
// The failure of a OneNote read, with the texts the user sees.
#include <string>

namespace fmt_onenote {

class OneNoteError {
 public:
  enum class Kind { WrongFile, SectionNotPackage, NotebookNotSection, OneNote2007, Encrypted, NoReadableNotebook, Unreadable };

  static OneNoteError wrong_file(std::string expected) { return {Kind::WrongFile, std::move(expected)}; }
  static OneNoteError section_not_package() { return {Kind::SectionNotPackage, {}}; }
  static OneNoteError notebook_not_section(std::string met) { return {Kind::NotebookNotSection, std::move(met)}; }
  static OneNoteError onenote_2007() { return {Kind::OneNote2007, {}}; }
  static OneNoteError encrypted() { return {Kind::Encrypted, {}}; }
  static OneNoteError no_readable_notebook(std::string message) { return {Kind::NoReadableNotebook, std::move(message)}; }
  static OneNoteError unreadable(std::string message) { return {Kind::Unreadable, std::move(message)}; }

  Kind kind() const { return kind_; }
  // What the variant carries: the expected or met kind, or the reader's message.
  const std::string& detail() const { return detail_; }
  std::string to_string() const;

 private:
  OneNoteError(Kind k, std::string d) : kind_(k), detail_(std::move(d)) {}
  Kind kind_;
  std::string detail_;
};

}  // namespace fmt_onenote
