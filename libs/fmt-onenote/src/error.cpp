/*
 * Turns an import failure into one sentence for the user, picked by kind, with the stored detail
 * filled in where the wording needs it. Kind WrongFile with detail "section (.one)" gives "not a
 * OneNote section (.one) file".
 */
#include "fmt_onenote/error.h"

namespace fmt_onenote {

std::string OneNoteError::to_string() const {
  switch (kind_) {
    case Kind::WrongFile: return "not a OneNote " + detail_ + " file";
    case Kind::SectionNotPackage: return "this is a OneNote section (.one), not a notebook package (.onepkg)";
    case Kind::NotebookNotSection: return "this is a OneNote notebook (" + detail_ + "), not a section (.one)";
    case Kind::OneNote2007:
      return "OneNote 2007 files are not supported: open the section in OneNote 2010 or later and save it again";
    case Kind::Encrypted: return "password-protected sections cannot be imported: remove the password in OneNote first";
    case Kind::NoReadableNotebook: return "the package contains no readable notebook: " + detail_;
    case Kind::Unreadable: return "the OneNote file could not be read: " + detail_;
  }
  // Reached only when the kind matches none of the cases above.
  return detail_;
}

}  // namespace fmt_onenote
