/*
 * Decides how a rich-text style spreads at its edges by turning the expand rule kept for a style
 * name into flag bits. Lookup cuts an instance suffix off the name, takes the rule or else the
 * map's default, and picks the table for marking or for unmarking. The built-in rules are returned
 * as a copy, so changing one map leaves the built-in set alone.
 */
#include "mavo_internal/container/richtext/config.h"

#include "base/panic.h"

namespace mavo_internal::container::richtext::config {

TextStyleInfoFlag mark_flag(ExpandType expand) {
  switch (expand) {
    case ExpandType::Before: return TextStyleInfoFlag(0x82);
    case ExpandType::After: return TextStyleInfoFlag(0x84);
    case ExpandType::Both: return TextStyleInfoFlag(0x86);
    case ExpandType::None: break;
  }
  return TextStyleInfoFlag(0x80);
}

// Before and After match mark_flag, while Both and None trade places: a None rule such as "link"
// is marked with 0x80 and unmarked with 0x86.
TextStyleInfoFlag unmark_flag(ExpandType expand) {
  switch (expand) {
    case ExpandType::Before: return TextStyleInfoFlag(0x82);
    case ExpandType::After: return TextStyleInfoFlag(0x84);
    case ExpandType::Both: return TextStyleInfoFlag(0x80);
    case ExpandType::None: break;
  }
  return TextStyleInfoFlag(0x86);
}

StyleConfigMap StyleConfigMap::default_rich_text_config() {
  // Built once: every document starts from a copy, which costs less than
  // inserting (and checking) the rules again.
  static const StyleConfigMap rules = [] {
    StyleConfigMap m;
    m.insert("bold", StyleConfig(ExpandType::After));
    m.insert("italic", StyleConfig(ExpandType::After));
    m.insert("underline", StyleConfig(ExpandType::After));
    m.insert("link", StyleConfig(ExpandType::None));
    m.insert("highlight", StyleConfig(ExpandType::None));
    m.insert("comment", StyleConfig(ExpandType::None));
    m.insert("code", StyleConfig(ExpandType::None));
    return m;
  }();
  return rules;
}

void StyleConfigMap::insert(mavo_common::InternalString name, StyleConfig config) {
  // _get_style_flag drops the part from the first ':' on, so a rule stored with a colon would
  // never be found by it.
  if (name.as_str().find(':') != std::string_view::npos) {
    base::panic("style key should not contain ':'");
  }
  map_.insert_or_assign(std::move(name), config);
}

// Exact match: no suffix is cut and the default isn't applied.
std::optional<StyleConfig> StyleConfigMap::get(std::string_view name) const {
  auto it = map_.find(name);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

std::optional<TextStyleInfoFlag> StyleConfigMap::_get_style_flag(std::string_view name,
                                                                 bool is_unmark) const {
  // "comment:42" is an instance of "comment".
  if (auto colon = name.find(':'); colon != std::string_view::npos) name = name.substr(0, colon);
  std::optional<StyleConfig> rule = get(name);
  if (!rule) rule = default_style_;
  if (!rule) return std::nullopt;
  return is_unmark ? unmark_flag(rule->expand) : mark_flag(rule->expand);
}

}  // namespace mavo_internal::container::richtext::config
