/*
 * Models the content-type table of a package as two public lists, one keyed by extension and one
 * by part name. parse and to_xml convert between the table and its XML, while regenerate makes a
 * new table from given defaults and parts.
 */
#pragma once
// The "[Content_Types].xml" part: content types by extension and by part name.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "fmt_ooxml/error.h"
#include "fmt_ooxml/part_name.h"

namespace fmt_ooxml::content_types {

inline constexpr std::string_view kContentTypesNamespace =
    "http://schemas.openxmlformats.org/package/2006/content-types";
// Spelled as a zip entry name, without the leading slash that a part name carries.
inline constexpr std::string_view kContentTypesPart = "[Content_Types].xml";
inline constexpr std::string_view kRelationshipsContentType =
    "application/vnd.openxmlformats-package.relationships+xml";

struct DefaultEntry {
  std::string extension;
  std::string content_type;
};

struct OverrideEntry {
  // PartName compares without regard to ASCII case, so "/Word/a.xml" and "/word/A.xml" name the
  // same part.
  PartName part_name;
  std::string content_type;
};

// One part as regeneration sees it.
struct PartContentType {
  // Both members only refer to data held elsewhere, so the name and the type string must outlive
  // this object.
  const PartName& part_name;
  std::string_view content_type;
};

class ContentTypes {
 public:
  // Plain vectors keep entries in order and do not themselves prevent two entries for one
  // extension.
  std::vector<DefaultEntry> defaults;
  std::vector<OverrideEntry> overrides;

  static base::Result<ContentTypes, Error> parse(std::string_view xml);
  std::optional<std::string_view> default_for(std::string_view extension) const;
  std::optional<std::string_view> get(const PartName& name) const;
  std::string to_xml() const;
  static ContentTypes regenerate(std::span<const DefaultEntry> defaults,
                                 std::span<const PartContentType> parts);
};

}  // namespace fmt_ooxml::content_types

namespace fmt_ooxml {
using content_types::ContentTypes;
using content_types::DefaultEntry;
using content_types::OverrideEntry;
}  // namespace fmt_ooxml
