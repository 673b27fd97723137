/*
 * Prints a text delta item for debugging, with its attributes in key order.
 */
#include "mavo_internal/handler/text_delta.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace mavo_internal::handler {

namespace {

// Sorting pointers to the entries makes the output independent of the map's own order without
// copying the values.
std::string attrs_debug(const mavo_common::value::MavoMap& m) {
  std::vector<const mavo_common::value::MavoMap::value_type*> entries;
  for (const auto& e : m) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string out = "{";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("\"{}\": {}", entries[i]->first, entries[i]->second.debug_string());
  }
  return out + "}";
}

}  // namespace

std::string TextDelta::debug_string() const {
  std::string out;
  switch (kind) {
    // The bracket stays open for attributes and is closed by the final return: retain 3 without
    // attributes gives Retain(3). Delete closes its own, as it prints no attributes.
    case Kind::Retain: out = fmt::format("Retain({}", retain); break;
    case Kind::Insert: out = fmt::format("Insert(\"{}\"", insert); break;
    case Kind::Delete: return fmt::format("Delete({})", delete_);
  }
  if (attributes) out += ", " + attrs_debug(*attributes);
  return out + ")";
}

}  // namespace mavo_internal::handler
