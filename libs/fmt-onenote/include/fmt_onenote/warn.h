/*
 * Collects the losses of a read so that conversion can go on after them. A caller passes warn a
 * code, the template of the same constant name and the values for its braces, and the merged
 * entries are fetched with list or take. The converter hands one Warnings object down through all
 * its steps, so equal texts from different pages can meet in one entry.
 */
#pragma once
// Warnings of a OneNote read: filled templates, equal texts merged by count.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hash_map.h"

namespace fmt_onenote::warn {

struct ImportWarning {
  std::string code;
  std::string text;
  std::map<std::string, std::string> params;
  // Starts at 1 for the first occurrence, so it is the number of times, not of repeats.
  std::uint64_t count = 1;
};

// A filled text stops at this many bytes (cut at a character, "…" added).
inline constexpr std::size_t kMaxWarningText = 65536;

class Warnings {
 public:
  Warnings() = default;
  static Warnings new_() { return Warnings(); }

  // Parameter names must match the names in the template's braces. With kParserPageWarning, page
  // "Ideas" and message "bad date" give: Page "Ideas": bad date.
  void warn(std::string_view code, std::string_view templ,
            const std::vector<std::pair<std::string, std::string>>& params = {});

  const std::vector<ImportWarning>& list() const { return list_; }
  // Moving the list out leaves list_ empty, so the index is cleared with it; otherwise it would
  // still hold entries for warnings that are gone.
  std::vector<ImportWarning> take() { index_.clear(); return std::move(list_); }

 private:
  std::vector<ImportWarning> list_;
  base::HashMap<std::string, std::size_t> index_;
};

// Codes and templates.
namespace code {
// Each code has a template under the same constant name in namespace text, so a new warning needs
// both.
inline constexpr std::string_view kParserWarning = "onenote.parser.warning";
inline constexpr std::string_view kParserPageWarning = "onenote.parser.pageWarning";
inline constexpr std::string_view kPageUnknownObject = "onenote.page.unknownObject";
inline constexpr std::string_view kOutlineUnknownObject = "onenote.outline.unknownObject";
inline constexpr std::string_view kOutlineTooDeep = "onenote.outline.tooDeep";
inline constexpr std::string_view kImageLink = "onenote.image.link";
inline constexpr std::string_view kImageTags = "onenote.image.tags";
inline constexpr std::string_view kImageMissing = "onenote.image.missing";
inline constexpr std::string_view kAttachmentTags = "onenote.attachment.tags";
inline constexpr std::string_view kAttachmentMissing = "onenote.attachment.missing";
inline constexpr std::string_view kTableTags = "onenote.table.tags";
inline constexpr std::string_view kInkInOutline = "onenote.ink.inOutline";
inline constexpr std::string_view kInkInText = "onenote.ink.inText";
inline constexpr std::string_view kMath = "onenote.math";
}  // namespace code

namespace text {
inline constexpr std::string_view kParserWarning = "{message}";
inline constexpr std::string_view kParserPageWarning = "Page \"{page}\": {message}";
inline constexpr std::string_view kPageUnknownObject = "An unsupported object on a page was dropped";
inline constexpr std::string_view kOutlineUnknownObject = "An unsupported object in a text box was dropped";
// The converter fills {max} with the literal 64, which has to follow kMaxOutlineDepth.
inline constexpr std::string_view kOutlineTooDeep = "Text nested deeper than {max} levels was dropped";
inline constexpr std::string_view kImageLink = "A link on a picture was dropped";
inline constexpr std::string_view kImageTags = "Tags on a picture were dropped";
inline constexpr std::string_view kImageMissing = "A picture without image data was dropped";
inline constexpr std::string_view kAttachmentTags = "Tags on an attached file were dropped";
inline constexpr std::string_view kAttachmentMissing = "The attached file \"{name}\" has no data and was dropped";
inline constexpr std::string_view kTableTags = "Tags on a table were dropped";
inline constexpr std::string_view kInkInOutline = "A drawing inside a text box was imported as a separate drawing";
inline constexpr std::string_view kInkInText = "Handwriting inside text was imported as a separate drawing";
inline constexpr std::string_view kMath = "An equation was imported as plain text";
}  // namespace text

}  // namespace fmt_onenote::warn
