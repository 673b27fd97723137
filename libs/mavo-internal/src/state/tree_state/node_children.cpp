/*
 * Holds the ordered children of one parent, in a sorted vector while they are few and in a
 * btree::ChildTree once the vector is full. The methods look at which of the two is active and
 * give the same answer from either, and deleting children does not turn the tree back into a
 * vector. It also produces the fractional index for a node about to be placed among these
 * children, handing out new keys to the siblings that follow when no key fits.
 */
#include "mavo_internal/state/tree_state/node_children.h"

#include <algorithm>

#include "base/panic.h"

namespace mavo_internal::state::tree_state {

namespace {

[[noreturn]] void unreachable() { base::panic("internal error: entered unreachable code"); }

// Strict order by position with the id as tie-breaker, so concurrent children that share a
// position still have one order everywhere.
bool pair_less(const NodeChildren::Pair& a, const NodeChildren::Pair& b) {
  return compare_siblings(a.first, a.second, b.first, b.second) < 0;
}

}  // namespace

void NodeChildren::insert_child(NodePosition pos, TreeID id) {
  if (auto* v = std::get_if<Vec>(&children_)) {
    if (v->size() < kMaxVecLen) {
      const Pair p(std::move(pos), id);
      auto it = std::lower_bound(v->begin(), v->end(), p, pair_less);
      // lower_bound returns the first pair not less than p; if p is not less than it either, the
      // two are equal, meaning this child is already listed at this position.
      if (it != v->end() && !pair_less(p, *it)) unreachable();
      v->insert(it, p);
      return;
    }
    // The vector already holds kMaxVecLen pairs, so the new child goes into the tree that replaces
    // it.
    upgrade();
  }
  std::get<btree::ChildTree>(children_).insert_child(std::move(pos), id);
}

void NodeChildren::push_child_in_order(NodePosition pos, TreeID id) {
  if (auto* v = std::get_if<Vec>(&children_)) {
    if (v->size() < kMaxVecLen) {
      Pair p(std::move(pos), id);
      // The new pair must sort after the last one. Only the vector is tested here; the tree
      // appends without comparing.
      if (!v->empty() && !pair_less(v->back(), p)) base::panic("assertion failed: last.0 < pos");
      v->push_back(std::move(p));
      return;
    }
    upgrade();
  }
  std::get<btree::ChildTree>(children_).push_child_in_order(std::move(pos), id);
}

void NodeChildren::upgrade() {
  auto* v = std::get_if<Vec>(&children_);
  if (v == nullptr) unreachable();
  btree::ChildTree tree;
  // The vector is in order already.
  for (Pair& p : *v) tree.push_child_in_order(std::move(p.first), p.second);
  // The positions were moved out of the vector, so it must be replaced as a whole at this point
  // and v must not be used again.
  children_ = std::move(tree);
}

// An id that is not listed is ignored in both forms.
void NodeChildren::delete_child(TreeID id) {
  if (auto* v = std::get_if<Vec>(&children_)) {
    auto it = std::find_if(v->begin(), v->end(), [&](const Pair& p) { return p.second == id; });
    if (it != v->end()) v->erase(it);
    return;
  }
  std::get<btree::ChildTree>(children_).delete_child(id);
}

std::optional<std::size_t> NodeChildren::get_index_by_child_id(TreeID id) const {
  if (const auto* v = std::get_if<Vec>(&children_)) {
    for (std::size_t i = 0; i < v->size(); ++i) {
      if ((*v)[i].second == id) return i;
    }
    return std::nullopt;
  }
  return std::get<btree::ChildTree>(children_).id_to_index(id);
}

// Compares positions alone and ignores ids, so the result is the index of the first child at or
// after the position, in front of any equals. The tree form agrees because its query carries no
// id.
std::size_t NodeChildren::get_index_by_node_position(const NodePosition& pos) const {
  if (const auto* v = std::get_if<Vec>(&children_)) {
    auto it = std::lower_bound(v->begin(), v->end(), pos,
                               [](const Pair& p, const NodePosition& k) { return p.first < k; });
    return static_cast<std::size_t>(it - v->begin());
  }
  return std::get<btree::ChildTree>(children_).index_of_position(pos);
}

// Returns a copy of the pair, which outlives later changes to the children; position_at hands out
// a pointer instead.
std::optional<NodeChildren::Pair> NodeChildren::get_elem_at(std::size_t index) const {
  if (const auto* v = std::get_if<Vec>(&children_)) {
    if (index >= v->size()) return std::nullopt;
    return (*v)[index];
  }
  const btree::Elem* e = std::get<btree::ChildTree>(children_).get_elem_at(index);
  if (e == nullptr) return std::nullopt;
  return Pair(e->pos, e->id);
}

std::size_t NodeChildren::len() const {
  if (const auto* v = std::get_if<Vec>(&children_)) return v->size();
  return std::get<btree::ChildTree>(children_).len();
}

std::vector<NodeChildren::Pair> NodeChildren::iter() const {
  std::vector<Pair> out;
  out.reserve(len());
  for_each([&](const NodePosition& p, TreeID id) { out.emplace_back(p, id); });
  return out;
}

void NodeChildren::check() const {
  if (const auto* v = std::get_if<Vec>(&children_)) {
    BASE_ASSERT(v->size() <= kMaxVecLen, "node children: vector too long");
    for (std::size_t i = 1; i < v->size(); ++i) {
      // Strictly ascending, so equal pairs fail as well.
      BASE_ASSERT(pair_less((*v)[i - 1], (*v)[i]), "node children: out of order");
    }
    return;
  }
  std::get<btree::ChildTree>(children_).check();
}

// Gives the stored position without copying it, and writes the id only if asked. The pointer must
// not be kept across a change to the children.
const NodePosition* NodeChildren::position_at(std::size_t index, TreeID* id) const {
  if (const auto* v = std::get_if<Vec>(&children_)) {
    if (index >= v->size()) return nullptr;
    if (id) *id = (*v)[index].second;
    return &(*v)[index].first;
  }
  const btree::Elem* e = std::get<btree::ChildTree>(children_).get_elem_at(index);
  if (e == nullptr) return nullptr;
  if (id) *id = e->id;
  return &e->pos;
}

// Finds a key for target so that it lands at index. A key between its two neighbours gives Single;
// otherwise the siblings from index on are collected into a run, and target and run get fresh keys
// together as Respread. The two callables make one key or several evenly spread ones, so the plain
// and the jittered variant share this logic.
template <class New, class Evenly>
std::optional<FractionalIndexGenResult> NodeChildren::generate_with(std::size_t index, TreeID target,
                                                                    New&& new_, Evenly&& evenly) const {
  using Opt = std::optional<FractionalIndex>;
  const std::size_t n = len();
  if (n == 0) {
    Opt f = new_(Opt(), Opt());
    if (!f) return std::nullopt;
    return FractionalIndexGenResult::Single(std::move(*f));
  }
  Opt left;
  // At index n the left neighbour is the last child and there is no right bound.
  if (index >= 1 && index - 1 < n) left = position_at(index - 1, nullptr)->position;
  Opt right;
  TreeID right_id;
  if (index < n) right = position_at(index, &right_id)->position;

  std::vector<TreeID> run;
  std::size_t next = index;  // the first sibling not taken into the run
  // Tries to place target and the run between left and upper. A run of 2 needs 3 keys: the first
  // goes to target, the others to the siblings in their existing order.
  auto respread = [&](const Opt& upper) -> std::optional<FractionalIndexGenResult> {
    // Only spend a generation (and the generator's draws) where a key fits.
    if (upper && !FractionalIndex::new_(left, upper)) return std::nullopt;
    std::optional<std::vector<FractionalIndex>> keys = evenly(left, upper, run.size() + 1);
    if (!keys || keys->size() != run.size() + 1) return std::nullopt;
    std::vector<std::pair<TreeID, FractionalIndex>> out;
    out.reserve(keys->size());
    out.emplace_back(target, std::move((*keys)[0]));
    for (std::size_t k = 0; k < run.size(); ++k) out.emplace_back(run[k], std::move((*keys)[k + 1]));
    return FractionalIndexGenResult::Respread(std::move(out));
  };
  auto upper_at = [&](std::size_t i) -> Opt {
    if (i >= n) return Opt();
    return position_at(i, nullptr)->position;
  };

  // No key fits between two equal ones. With A, B, B, B, C and index 2, the run takes the third
  // and fourth child, and three keys are made between B and C; the second child keeps its B.
  if (left && right && left->as_bytes() == right->as_bytes()) {
    // Concurrent inserts chose one index: spread the whole run of it.
    run.push_back(right_id);
    next = index + 1;
    for (; next < n; ++next) {
      TreeID id;
      const NodePosition* p = position_at(next, &id);
      if (p->position.as_bytes() != left->as_bytes()) break;
      run.push_back(id);
    }
    if (auto r = respread(upper_at(next))) return r;
  } else {
    if (Opt f = new_(left, right)) return FractionalIndexGenResult::Single(std::move(*f));
  }
  // No room up to the next key: take in the following siblings one by one.
  while (next < n) {
    // The sibling that was the upper bound joins the run and the next one becomes the bound. After
    // the last sibling there is no upper bound at all.
    TreeID id;
    position_at(next, &id);
    run.push_back(id);
    ++next;
    if (auto r = respread(upper_at(next))) return r;
  }
  // Reached when even the run of all following siblings got no keys.
  return std::nullopt;
}

std::optional<FractionalIndexGenResult> NodeChildren::generate_fi_at(std::size_t index, TreeID target) const {
  return generate_with(
      index, target,
      [](const std::optional<FractionalIndex>& l, const std::optional<FractionalIndex>& r) {
        return FractionalIndex::new_(l, r);
      },
      [](const std::optional<FractionalIndex>& l, const std::optional<FractionalIndex>& r, std::size_t k) {
        return FractionalIndex::generate_n_evenly(l, r, k);
      });
}

// Keys depend on the state of rng, which the generators advance through the reference.
std::optional<FractionalIndexGenResult> NodeChildren::generate_fi_at_jitter(std::size_t index, TreeID target,
                                                                            std::mt19937_64& rng,
                                                                            std::uint8_t jitter) const {
  return generate_with(
      index, target,
      [&](const std::optional<FractionalIndex>& l, const std::optional<FractionalIndex>& r) {
        return FractionalIndex::new_jitter(l, r, rng, jitter);
      },
      [&](const std::optional<FractionalIndex>& l, const std::optional<FractionalIndex>& r, std::size_t k) {
        return FractionalIndex::generate_n_evenly_jitter(l, r, k, rng, jitter);
      });
}

}  // namespace mavo_internal::state::tree_state
