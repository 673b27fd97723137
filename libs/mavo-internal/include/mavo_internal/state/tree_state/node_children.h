#pragma once
// The ordered children of one tree parent: a sorted vector while small, a
// counted B-tree from the 17th child on (never back).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <utility>
#include <variant>
#include <vector>

#include "mavo_internal/state/tree_state/btree.h"
#include "mavo_internal/state/tree_state/node_position.h"

namespace mavo_internal::state::tree_state {

class NodeChildren {
 public:
  static constexpr std::size_t kMaxVecLen = 16;

  using Pair = std::pair<NodePosition, TreeID>;

  void insert_child(NodePosition pos, TreeID id);
  // Appends a child that orders after the current last one (payload loading).
  void push_child_in_order(NodePosition pos, TreeID id);
  void upgrade();
  void delete_child(TreeID id);
  std::optional<std::size_t> get_index_by_child_id(TreeID id) const;
  std::size_t get_index_by_node_position(const NodePosition& pos) const;
  // The child at an index; none past the end.
  std::optional<Pair> get_elem_at(std::size_t index) const;
  std::size_t len() const;
  bool empty() const { return len() == 0; }
  bool is_tree() const { return std::holds_alternative<btree::ChildTree>(children_); }

  // f(const NodePosition&, TreeID) for each child in sibling order.
  template <class F>
  void for_each(F&& f) const {
    if (const auto* v = std::get_if<Vec>(&children_)) {
      for (const Pair& p : *v) f(p.first, p.second);
    } else {
      std::get<btree::ChildTree>(children_).for_each(f);
    }
  }
  std::vector<Pair> iter() const;
  // Checks the order (and the tree form's caches); stops the program on a
  // fault. For tests.
  void check() const;

  // The index for a node inserted so that it becomes the child at `index`.
  // Siblings that share the left neighbour's index are respread with it;
  // where the keys leave no room, following siblings are respread too. None
  // only when even respreading to the end finds no room (foreign keys).
  std::optional<FractionalIndexGenResult> generate_fi_at(std::size_t index, TreeID target) const;
  // The same with `jitter` random bytes after each index.
  std::optional<FractionalIndexGenResult> generate_fi_at_jitter(std::size_t index, TreeID target,
                                                                std::mt19937_64& rng,
                                                                std::uint8_t jitter) const;

 private:
  using Vec = std::vector<Pair>;
  // The position of the child at an index (and its id), or null.
  const NodePosition* position_at(std::size_t index, TreeID* id) const;
  template <class New, class Evenly>
  std::optional<FractionalIndexGenResult> generate_with(std::size_t index, TreeID target, New&& new_,
                                                        Evenly&& evenly) const;

  std::variant<Vec, btree::ChildTree> children_;
};

}  // namespace mavo_internal::state::tree_state
