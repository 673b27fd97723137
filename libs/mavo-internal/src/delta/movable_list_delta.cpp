/*
 * Builds the debug text of movable list deltas: the list part first, then the changed elements,
 * with absent ids shown as None.
 */
#include "mavo_internal/delta/movable_list_delta.h"

#include <algorithm>
#include <vector>

namespace mavo_internal::delta {

namespace {
std::string opt_idlp(const std::optional<IdLp>& id) {
  return id ? "Some(" + id->to_string() + ")" : std::string("None");
}
}  // namespace

std::string ElementDelta::debug_string() const {
  return "ElementDelta { pos: " + opt_idlp(pos) + ", value: " + value.debug_string() +
         ", value_updated: " + (value_updated ? "true" : "false") + ", value_id: " + opt_idlp(value_id) +
         " }";
}

std::string MovableListInnerDelta::debug_string() const {
  std::string s = "MovableListInnerDelta { list: " + list.debug() + ", elements: {";
  // The keys are copied out and sorted so that the text does not depend on the map's iteration
  // order; each value is then looked up by key.
  std::vector<CompactIdLp> keys;
  for (const auto& [k, v] : elements) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) s += ", ";
    s += keys[i].to_id_lp().to_string() + ": " + elements.at(keys[i]).debug_string();
  }
  return s + "} }";
}

}  // namespace mavo_internal::delta
