#pragma once
// Tree deltas: the calculator's resolved per-node actions with fractional
// positions, and the user-facing actions with sibling indexes.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mavo_common/id.h"
#include "mavo_fractional_index/fractional_index.h"
#include "mavo_internal/state/tree_parent_id.h"

namespace mavo_internal::delta {

using mavo_common::IdFull;
using mavo_common::TreeID;
using mavo_fractional_index::FractionalIndex;
using state::tree_state::TreeParentId;

// ---- Internal ----

namespace tree_internal {
struct Create {
  TreeParentId parent;
  FractionalIndex position;
};
struct UnCreate {};
struct Move {
  TreeParentId parent;
  FractionalIndex position;
};
struct Delete {
  TreeParentId parent;
  std::optional<FractionalIndex> position;
};
struct MoveInDelete {
  TreeParentId parent;
  std::optional<FractionalIndex> position;
};
}  // namespace tree_internal

// Variant order: Create, UnCreate, Move, Delete, MoveInDelete.
using TreeInternalDiff = std::variant<tree_internal::Create, tree_internal::UnCreate,
                                      tree_internal::Move, tree_internal::Delete,
                                      tree_internal::MoveInDelete>;

struct TreeDeltaItem {
  TreeID target;
  TreeInternalDiff action;
  IdFull last_effective_move_op_id;
  std::string debug_string() const;
};

struct TreeDelta {
  std::vector<TreeDeltaItem> diff;
  // "TreeDelta{ diff: [" then one line per item, then "]}"
  std::string debug_string() const;
};

// ---- User-facing ----

namespace tree_external {
struct Create {
  TreeParentId parent;
  std::size_t index = 0;
  FractionalIndex position;
  friend bool operator==(const Create&, const Create&) = default;
};
struct Move {
  TreeParentId parent;
  std::size_t index = 0;
  FractionalIndex position;
  TreeParentId old_parent;
  std::size_t old_index = 0;
  friend bool operator==(const Move&, const Move&) = default;
};
struct Delete {
  TreeParentId old_parent;
  std::size_t old_index = 0;
  friend bool operator==(const Delete&, const Delete&) = default;
};
}  // namespace tree_external

// Variant order: Create, Move, Delete.
using TreeExternalDiff =
    std::variant<tree_external::Create, tree_external::Move, tree_external::Delete>;

struct TreeDiffItem {
  TreeID target;
  TreeExternalDiff action;
  friend bool operator==(const TreeDiffItem&, const TreeDiffItem&) = default;
  std::string debug_string() const;
};

struct TreeDiff {
  std::vector<TreeDiffItem> diff;

  bool is_empty() const { return diff.empty(); }
  // With left_prior false, self's last action per node is kept unless other
  // touches that node too.
  void transform(const TreeDiff& other, bool left_prior);
  friend bool operator==(const TreeDiff&, const TreeDiff&) = default;
  std::string debug_string() const;
};

}  // namespace mavo_internal::delta
