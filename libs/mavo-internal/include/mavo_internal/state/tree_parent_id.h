#pragma once
// The parent of a tree node: another node, the top level, the deleted
// pseudo-parent, or none at all (the node does not exist).
#include <cstdint>
#include <optional>
#include <string>

#include "mavo_common/id.h"

namespace mavo_internal::state::tree_state {

using mavo_common::TreeID;

// Stands for the deleted pseudo-parent wherever a parent is a plain TreeID.
inline constexpr TreeID kDeletedTreeRoot{18446744073709551615ull, 2147483647};

class TreeParentId {
 public:
  // Variant order.
  enum class Kind : std::uint8_t { Node = 0, Root = 1, Deleted = 2, Unexist = 3 };

  constexpr TreeParentId() = default;  // Root
  static constexpr TreeParentId Node(TreeID id) { return TreeParentId(Kind::Node, id); }
  static constexpr TreeParentId Root() { return TreeParentId(Kind::Root, {}); }
  static constexpr TreeParentId Deleted() { return TreeParentId(Kind::Deleted, {}); }
  static constexpr TreeParentId Unexist() { return TreeParentId(Kind::Unexist, {}); }
  // A parent given as a plain id: none is the top level, the deleted-root id
  // the deleted pseudo-parent.
  static constexpr TreeParentId from_tree_id(std::optional<TreeID> id) {
    if (!id) return Root();
    if (*id == kDeletedTreeRoot) return Deleted();
    return Node(*id);
  }

  constexpr Kind kind() const { return kind_; }
  constexpr bool is_node() const { return kind_ == Kind::Node; }
  constexpr bool is_root() const { return kind_ == Kind::Root; }
  constexpr bool is_deleted() const { return kind_ == Kind::Deleted; }
  constexpr bool is_unexist() const { return kind_ == Kind::Unexist; }
  // The node for Node, none otherwise.
  constexpr std::optional<TreeID> tree_id() const {
    return kind_ == Kind::Node ? std::optional<TreeID>(id_) : std::nullopt;
  }
  // The plain-id form: none for Root, the deleted-root id for Deleted.
  // Unexist has none either.
  constexpr std::optional<TreeID> as_tree_id_with_deleted() const {
    if (kind_ == Kind::Node) return id_;
    if (kind_ == Kind::Deleted) return kDeletedTreeRoot;
    return std::nullopt;
  }

  friend constexpr bool operator==(const TreeParentId& a, const TreeParentId& b) {
    return a.kind_ == b.kind_ && (a.kind_ != Kind::Node || a.id_ == b.id_);
  }
  std::uint64_t hash_value() const {
    return kind_ == Kind::Node ? id_.hash_value() : base::mix64(static_cast<std::uint64_t>(kind_));
  }
  // "Node(TreeID { peer: 1, counter: 0 })", "Root", "Deleted", "Unexist"
  std::string debug_string() const {
    switch (kind_) {
      case Kind::Node: return "Node(" + id_.debug_string() + ")";
      case Kind::Root: return "Root";
      case Kind::Deleted: return "Deleted";
      case Kind::Unexist: return "Unexist";
    }
    return {};
  }

 private:
  constexpr TreeParentId(Kind k, TreeID id) : kind_(k), id_(id) {}
  Kind kind_ = Kind::Root;
  TreeID id_;
};

}  // namespace mavo_internal::state::tree_state

namespace mavo_internal::state {
using tree_state::TreeParentId;
}
