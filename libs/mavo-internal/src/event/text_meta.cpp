/*
 * Holds text attributes as a map from key to value, with lookup, merging, comparison and a debug
 * form.
 */
#include "mavo_internal/event/text_meta.h"

#include <algorithm>
#include <vector>

namespace mavo_internal::event {

void TextMeta::insert(std::string key, mavo_common::MavoValue value) {
  map_.insert_or_assign(std::move(key), std::move(value));
}

const mavo_common::MavoValue* TextMeta::get(std::string_view key) const {
  auto it = map_.find(std::string(key));
  return it == map_.end() ? nullptr : &it->second;
}

void TextMeta::compose(const TextMeta& other) {
  // On a shared key the value from other wins: {a: 1, b: 2} composed with {b: 3} gives {a: 1, b:
  // 3}.
  for (const auto& [k, v] : other.map_) map_.insert_or_assign(k, v);
}

bool operator==(const TextMeta& a, const TextMeta& b) {
  // With equal sizes, finding each key of a in b also rules out extra keys in b.
  if (a.map_.size() != b.map_.size()) return false;
  for (const auto& [k, v] : a.map_) {
    auto it = b.map_.find(k);
    if (it == b.map_.end() || !(it->second == v)) return false;
  }
  return true;
}

std::string TextMeta::debug() const {
  std::vector<const Map::value_type*> entries;
  for (const auto& e : map_) entries.push_back(&e);
  // Sorting by key keeps the text independent of the map's own order.
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string out = "TextMeta({";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + entries[i]->first + "\": " + entries[i]->second.debug_string();
  }
  return out + "})";
}

}  // namespace mavo_internal::event
