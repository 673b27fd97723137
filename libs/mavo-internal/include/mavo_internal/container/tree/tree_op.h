#pragma once
// A tree operation: create, move or delete one node. Held through a shared
// handle by ops, caches and diffs.
#include <memory>
#include <optional>
#include <string>

#include "mavo_common/id.h"
#include "mavo_fractional_index/fractional_index.h"

namespace mavo_internal::container::tree {

using mavo_common::TreeID;
using mavo_fractional_index::FractionalIndex;

struct TreeOp {
  enum class Kind : std::uint8_t { Create, Move, Delete };

  Kind kind = Kind::Create;
  TreeID target;
  std::optional<TreeID> parent;  // Create and Move; none at the top level
  FractionalIndex position;      // Create and Move

  static TreeOp create(TreeID target, std::optional<TreeID> parent, FractionalIndex position) {
    return TreeOp{Kind::Create, target, parent, std::move(position)};
  }
  static TreeOp move(TreeID target, std::optional<TreeID> parent, FractionalIndex position) {
    return TreeOp{Kind::Move, target, parent, std::move(position)};
  }
  static TreeOp delete_(TreeID target) { return TreeOp{Kind::Delete, target, std::nullopt, {}}; }

  bool is_create() const { return kind == Kind::Create; }
  // "Create { target: .., parent: .., position: .. }", "Delete { target: .. }"
  std::string debug_string() const;

  friend bool operator==(const TreeOp& a, const TreeOp& b) {
    if (a.kind != b.kind || !(a.target == b.target)) return false;
    if (a.kind == Kind::Delete) return true;
    return a.parent == b.parent && a.position == b.position;
  }
};

using SharedTreeOp = std::shared_ptr<const TreeOp>;

}  // namespace mavo_internal::container::tree
