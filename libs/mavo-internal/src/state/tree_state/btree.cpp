/*
 * Keeps the children of one tree node as a counted B-tree ordered by position and then id, beside
 * a map from each id to its leaf. Inner nodes cache the key range and element count below them:
 * the ranges steer searches by key, the counts turn a leaf into an index and back. Inserting and
 * deleting must update tree and map together, since deletion and index lookup by id start from the
 * map's leaf handle.
 */
#include "mavo_internal/state/tree_state/btree.h"

#include <fmt/format.h>

#include "base/panic.h"

namespace mavo_internal::state::tree_state {

std::string NodePosition::debug_string() const {
  return fmt::format("NodePosition {{ position: {}, idlp: {} }}", position.debug_string(),
                     idlp.debug_string());
}

std::string FractionalIndexGenResult::debug_string() const {
  switch (kind) {
    case Kind::Single: return fmt::format("Single({})", single.debug_string());
    case Kind::Respread: {
      std::string out = "Respread([";
      for (std::size_t i = 0; i < respread.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("({}, {})", respread[i].first.debug_string(), respread[i].second.debug_string());
      }
      return out + "])";
    }
    case Kind::NotEnabled: return "NotEnabled";
  }
  return {};
}

}  // namespace mavo_internal::state::tree_state

namespace mavo_internal::state::tree_state::btree {

namespace {
[[noreturn]] void unreachable() { base::panic("internal error: entered unreachable code"); }
}  // namespace

std::string Elem::debug_string() const {
  return fmt::format("Elem {{ pos: {}, id: {} }}", pos.debug_string(), id.debug_string());
}

std::string Cache::debug_string() const {
  std::string r = "None";
  if (range) r = fmt::format("Some(({}, {}))", range->first.debug_string(), range->second.debug_string());
  return fmt::format("Cache {{ range: {}, len: {} }}", r, len);
}

// Relies on the children being in order: the first one's lower key and the last one's upper key
// bound the whole node. Lengths 3, 4 and 2 give a node length of 9. With no children the cache
// keeps its default.
Cache ChildTreeTrait::calc_cache_internal(std::span<const Cache> children) {
  Cache c;
  if (children.empty()) return c;
  if (!children.front().range || !children.back().range) unreachable();
  c.range.emplace(children.front().range->first, children.back().range->second);
  for (const Cache& k : children) c.len += k.len;
  return c;
}

std::strong_ordering KeyQuery::compare(const Elem& e) const {
  if (auto c = pos <=> e.pos; c != 0) return c;
  // Without an id the query sorts before every element that shares its position, so it lands in
  // front of a group of equals.
  if (!id) return std::strong_ordering::less;
  return *id <=> e.id;
}

::btree::FindResult KeyQuery::find_node(std::span<const Cache> children) {
  // The last child whose first key is at or before ours.
  std::size_t lo = 0, hi = children.size();
  // Invariant: children from hi on start after the key, and lo starts at or before it unless lo is
  // still 0. The list must not be empty, as children[lo] is read afterwards.
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    if (!children[mid].range) unreachable();
    if (compare(children[mid].range->first) >= 0) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  if (!children[lo].range) unreachable();
  // The key lies in the gap between two children, so it goes to the front of the right one; past
  // the last child it stays in the last.
  if (compare(children[lo].range->second) > 0 && lo + 1 < children.size()) return {lo + 1, true};
  return {lo, true};
}

::btree::FindResult KeyQuery::find_elem(const Elem& e) {
  const auto c = compare(e);
  // The result always says found, so whether the key matched exactly is kept here instead. The
  // offset is 1 only when the key sorts after the element.
  equal = c == 0;
  return {static_cast<::btree::Offset>(c > 0 ? 1 : 0), true};
}

void ChildTree::insert_child(NodePosition pos, TreeID id) {
  // The query borrows the key; keep it apart from the element it moves into.
  const NodePosition key = pos;
  const ::btree::InsertResult r = tree_.insert(KeyQuery{key, id}, Elem{std::move(pos), id});
  id_to_leaf_.insert_or_assign(id, r.leaf);
}

// Appends without comparing keys, so the caller must pass children in ascending order.
void ChildTree::push_child_in_order(NodePosition pos, TreeID id) {
  const ::btree::LeafHandle h = tree_.push(Elem{std::move(pos), id});
  id_to_leaf_.insert_or_assign(id, h);
}

bool ChildTree::delete_child(TreeID id) {
  auto it = id_to_leaf_.find(id);
  if (it == id_to_leaf_.end()) return false;
  // Copied out first, because erasing the map entry invalidates the iterator.
  const ::btree::LeafHandle h = it->second;
  id_to_leaf_.erase(it);
  tree_.remove(h);
  return true;
}

std::optional<std::size_t> ChildTree::id_to_index(TreeID id) const {
  auto it = id_to_leaf_.find(id);
  if (it == id_to_leaf_.end()) return std::nullopt;
  std::size_t n = 0;
  // Sums the lengths of everything before the leaf: 4 and 2 in front of it make index 6.
  tree_.visit_previous_caches(it->second, [&](const Cache& c) { n += c.len; });
  return n;
}

// Counts the children placed strictly before the position. With positions A, B, B, C, asking for B
// gives 1 and asking for something past C gives 4.
std::size_t ChildTree::index_of_position(const NodePosition& pos) const {
  KeyQuery q{pos, std::nullopt};
  const std::optional<::btree::QueryResult> r = tree_.query(q);
  if (!r) return 0;
  std::size_t n = 0;
  tree_.visit_previous_caches(r->leaf(), [&](const Cache& c) { n += c.len; });
  return n + static_cast<std::size_t>(r->offset());
}

namespace {
// Descends by the counts to the element at an index.
struct CountQuery {
  // Elements still to skip. Index 5 over children of length 3 and 4 skips the first, leaving 2,
  // and descends into the second.
  std::size_t left;
  ::btree::FindResult find_node(std::span<const Cache> children) {
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (left < children[i].len) return {i, true};
      left -= children[i].len;
    }
    return {children.size(), false};
  }
  ::btree::FindResult find_elem(const Elem&) { return {0, left == 0}; }
};
}  // namespace

const Elem* ChildTree::get_elem_at(std::size_t index) const {
  if (index >= len()) return nullptr;
  CountQuery q{index};
  const std::optional<::btree::QueryResult> r = tree_.query(q);
  if (!r || !r->found) unreachable();
  return &tree_.elem(r->leaf());
}

void ChildTree::check() const {
  tree_.check();
  // Equal sizes plus a matching id behind each handle make map and leaves correspond one to one.
  BASE_ASSERT(id_to_leaf_.size() == tree_.leaf_count(), "child tree: leaf map size differs");
  for (const auto& [id, h] : id_to_leaf_) {
    const Elem* e = tree_.get_elem(h);
    BASE_ASSERT(e != nullptr && e->id == id, "child tree: leaf map points elsewhere");
  }
  const Elem* prev = nullptr;
  for (const Elem& e : tree_.iter()) {
    BASE_ASSERT(prev == nullptr || compare_siblings(prev->pos, prev->id, e.pos, e.id) < 0,
                "child tree: children out of order");
    prev = &e;
  }
}

}  // namespace mavo_internal::state::tree_state::btree
