/*
 * Prints tree diffs as debug text and transforms one external tree diff against another. The
 * printers pick their text by the position of the alternative in the action variant, so they
 * depend on the order in which the variants declare them.
 */
#include "mavo_internal/delta/tree_delta.h"

#include <algorithm>
#include <fmt/format.h>

#include "base/hash_map.h"

namespace mavo_internal::delta {

namespace {

std::string position_debug(const std::optional<FractionalIndex>& p) {
  return p ? "Some(" + p->to_string() + ")" : std::string("None");
}

std::string internal_debug(const TreeInternalDiff& a) {
  switch (a.index()) {
    case 0: {
      const auto& c = std::get<0>(a);
      return "Create { parent: " + c.parent.debug_string() + ", position: " + c.position.to_string() + " }";
    }
    case 1: return "UnCreate";
    case 2: {
      const auto& m = std::get<2>(a);
      return "Move { parent: " + m.parent.debug_string() + ", position: " + m.position.to_string() + " }";
    }
    case 3: {
      const auto& d = std::get<3>(a);
      return "Delete { parent: " + d.parent.debug_string() + ", position: " + position_debug(d.position) + " }";
    }
    default: {
      const auto& d = std::get<4>(a);
      return "MoveInDelete { parent: " + d.parent.debug_string() +
             ", position: " + position_debug(d.position) + " }";
    }
  }
}

std::string external_debug(const TreeExternalDiff& a) {
  switch (a.index()) {
    case 0: {
      const auto& c = std::get<0>(a);
      return fmt::format("Create {{ parent: {}, index: {}, position: {} }}", c.parent.debug_string(),
                         c.index, c.position.to_string());
    }
    case 1: {
      const auto& m = std::get<1>(a);
      return fmt::format("Move {{ parent: {}, index: {}, position: {}, old_parent: {}, old_index: {} }}",
                         m.parent.debug_string(), m.index, m.position.to_string(),
                         m.old_parent.debug_string(), m.old_index);
    }
    default: {
      const auto& d = std::get<2>(a);
      return fmt::format("Delete {{ old_parent: {}, old_index: {} }}", d.old_parent.debug_string(),
                         d.old_index);
    }
  }
}

}  // namespace

std::string TreeDeltaItem::debug_string() const {
  return "TreeDeltaItem { target: " + target.debug_string() + ", action: " + internal_debug(action) +
         ", last_effective_move_op_id: " + last_effective_move_op_id.debug_string() + " }";
}

std::string TreeDelta::debug_string() const {
  std::string s = "TreeDelta{ diff: [\n";
  // Every item, the last one included, ends in a comma and a newline, unlike in TreeDiff's text.
  for (const auto& item : diff) s += "\t" + item.debug_string() + ", \n";
  return s + "]}";
}

std::string TreeDiffItem::debug_string() const {
  return "TreeDiffItem { target: " + target.debug_string() + ", action: " + external_debug(action) + " }";
}

std::string TreeDiff::debug_string() const {
  std::string s = "TreeDiff { diff: [";
  for (std::size_t i = 0; i < diff.size(); ++i) {
    if (i) s += ", ";
    s += diff[i].debug_string();
  }
  return s + "] }";
}

// Reduces this diff to the last action per node, then drops the nodes `other` also touches.
// Actions on A, B, A against an `other` that touches B leave just the second action on A. On the
// early return the diff stays whole, repeated actions included.
void TreeDiff::transform(const TreeDiff& other, bool left_prior) {
  if (other.diff.empty() || diff.empty() || left_prior) return;
  // Only the last action per node counts.
  base::HashSet<TreeID> seen;
  std::vector<TreeDiffItem> kept;
  // Going backwards, the first action met for a node is its last one; the reverse below restores
  // the original order.
  for (std::size_t i = diff.size(); i-- > 0;) {
    if (seen.insert(diff[i].target).second) kept.push_back(std::move(diff[i]));
  }
  std::reverse(kept.begin(), kept.end());
  base::HashMap<TreeID, std::size_t> index_of;
  for (std::size_t i = 0; i < kept.size(); ++i) index_of.emplace(kept[i].target, i);
  std::vector<std::size_t> drop;
  for (const auto& item : other.diff) {
    auto it = index_of.find(item.target);
    if (it == index_of.end()) continue;
    drop.push_back(it->second);
    // Forgetting the node keeps a second action on it in `other` from listing the same index
    // twice, which would erase an unrelated item.
    index_of.erase(it);
  }
  std::sort(drop.begin(), drop.end());
  // Erasing from the highest index down keeps the remaining ones valid: for {1, 3}, removing 3
  // first leaves item 1 in place.
  for (std::size_t i = drop.size(); i-- > 0;) {
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(drop[i]));
  }
  diff = std::move(kept);
}

}  // namespace mavo_internal::delta
