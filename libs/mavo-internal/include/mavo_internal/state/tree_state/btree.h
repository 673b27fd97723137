#pragma once
// The children of a wide tree parent: an augmented B-tree ordered by
// sibling key, each subtree caching its first and last key and its size, and
// a map from node id to leaf for lookups by id.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/hash_map.h"
#include "btree/btree.h"
#include "mavo_internal/state/tree_state/node_position.h"

namespace mavo_internal::state::tree_state::btree {

struct Elem {
  NodePosition pos;
  TreeID id;

  friend bool operator==(const Elem& a, const Elem& b) { return a.id == b.id && a.pos == b.pos; }
  std::string debug_string() const;
};

struct Cache {
  // The first and the last element of the subtree; none when it is empty.
  std::optional<std::pair<Elem, Elem>> range;
  std::size_t len = 0;

  friend bool operator==(const Cache& a, const Cache& b) { return a.len == b.len && a.range == b.range; }
  std::string debug_string() const;
};

struct ChildTreeTrait {
  using Elem = btree::Elem;
  using Cache = btree::Cache;
  static Cache leaf_cache(const Elem& e) { return Cache{std::make_pair(e, e), 1}; }
  static Cache calc_cache_internal(std::span<const Cache> children);
};

// Finds the place of a sibling key. Without an id the key stands before
// every element with an equal position.
struct KeyQuery {
  const NodePosition& pos;
  std::optional<TreeID> id;
  // Set at the leaf: whether its element has this very key.
  bool equal = false;

  std::strong_ordering compare(const Elem& e) const;
  ::btree::FindResult find_node(std::span<const Cache> children);
  ::btree::FindResult find_elem(const Elem& e);
};

class ChildTree {
 public:
  void insert_child(NodePosition pos, TreeID id);
  // Appends after the last child; the caller guarantees the order.
  void push_child_in_order(NodePosition pos, TreeID id);
  // Whether the child was there.
  bool delete_child(TreeID id);
  std::optional<std::size_t> id_to_index(TreeID id) const;
  // The number of children ordered before the position.
  std::size_t index_of_position(const NodePosition& pos) const;
  const Elem* get_elem_at(std::size_t index) const;
  std::size_t len() const { return tree_.leaf_count(); }

  // f(const NodePosition&, TreeID) for each child in order.
  template <class F>
  void for_each(F&& f) const {
    for (const Elem& e : tree_.iter()) f(e.pos, e.id);
  }

  // Checks every cache and the leaf map; stops the program on a mismatch.
  void check() const;

 private:
  ::btree::BTree<ChildTreeTrait> tree_;
  base::HashMap<TreeID, ::btree::LeafHandle> id_to_leaf_;
};

}  // namespace mavo_internal::state::tree_state::btree
