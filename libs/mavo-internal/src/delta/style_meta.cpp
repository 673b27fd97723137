/*
 * Reduces each style key to its winning op and converts the result to event metadata or a plain
 * value map.
 */
#include "mavo_internal/delta/style_meta.h"

namespace mavo_internal::delta::text {

StyleMeta::StyleMeta(const container::richtext::style_range_map::Styles& styles) {
  for (const auto& [key, set] : styles.styles) {
    // An empty set has no winner to dereference.
    if (set.empty()) continue;
    const auto& op = *set.winner();
    map.emplace(key.key(), StyleMetaItem{op.lamport, op.peer, op.value});
  }
}

event::TextMeta StyleMeta::to_text_meta() const {
  event::TextMeta meta;
  for (const auto& [key, item] : map) meta.insert(key.to_string(), item.value);
  return meta;
}

mavo_common::value::MavoMap StyleMeta::to_value_map() const {
  mavo_common::value::MavoMap out;
  for (const auto& [key, item] : map) {
    // Null values are left out here, whereas to_text_meta passes them on.
    if (!item.value.is_null()) out.emplace(key.to_string(), item.value);
  }
  return out;
}

bool operator==(const StyleMeta& a, const StyleMeta& b) {
  // With equal sizes and unique keys, finding each entry of `a` in `b` is enough.
  if (a.map.size() != b.map.size()) return false;
  for (const auto& [key, item] : a.map) {
    auto it = b.map.find(key);
    if (it == b.map.end() || !(it->second == item)) return false;
  }
  return true;
}

}  // namespace mavo_internal::delta::text
