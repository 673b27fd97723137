#pragma once
// An augmented B-tree: elements in order at the leaves, per-child caches in
// the internal nodes, queries driven by caller-supplied finders.
//
// The trait T describes the elements and caches:
//
//   struct T {
//     using Elem = ...;
//     using Cache = ...;
//     static Cache leaf_cache(const Elem&);
//     static Cache calc_cache_internal(std::span<const Cache> children);
//
//     // Optional: elements are runs that can be cut and joined. Without
//     // rle_len an element has length 1 (offset 0 before it, 1 after it);
//     // without can_merge nothing merges; merge_left defaults to merge_right.
//     static btree::Offset rle_len(const Elem&);
//     static Elem split(Elem& e, btree::Offset offset); // e keeps [0, offset)
//     static bool can_merge(const Elem& left, const Elem& right);
//     static void merge_right(Elem& left, Elem&& right);  // left absorbs right
//     static void merge_left(Elem& right, Elem&& left);   // right absorbs left
//
//     // Optional: caches that can be fixed by a difference. A node's cache
//     // then behaves as a sum: a child added with cache c changes every
//     // ancestor by cache_diff(calc_cache_internal({}), c), and differences
//     // applied in turn to an empty cache sum to the one that spans them.
//     using CacheDiff = ...;
//     static CacheDiff cache_diff(const Cache& from, const Cache& to);
//     static void apply_cache_diff(Cache&, const CacheDiff&);
//   };
//
// A finder has
//   FindResult find_node(std::span<const Cache> child_caches);  // child index
//   FindResult find_elem(const Elem&);                           // offset
// and is taken by reference, so it can gather side values on the way down.
//
// Leaves live in a slot arena and internal nodes in another; a node knows its
// parent, so a leaf handle finds its path. All leaves sit at one depth.
// Copy and destruction are those of the arenas' vectors; the few recursive
// walks go only as deep as the tree (logarithmic).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <compare>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/container/static_vector.hpp>

#include "base/panic.h"
#include "btree/leaf_handle.h"

namespace btree {

inline constexpr std::size_t kMaxChildren = 16;
inline constexpr std::size_t kMinChildren = kMaxChildren / 2;
inline constexpr std::size_t kBuildFill = kMaxChildren * 3 / 4;

namespace detail {

template <class T>
concept HasRleLen = requires(const typename T::Elem& e) { T::rle_len(e); };
template <class T>
concept HasSplit = requires(typename T::Elem& e) { T::split(e, Offset{1}); };
template <class T>
concept HasMerge = requires(const typename T::Elem& a, typename T::Elem& b) {
  T::can_merge(a, a);
  T::merge_right(b, std::move(b));
};
template <class T>
concept HasMergeLeft =
    requires(typename T::Elem& b) { T::merge_left(b, std::move(b)); };
template <class T>
concept HasCacheDiff = requires(typename T::Cache& c, const typename T::Cache& k,
                                const typename T::CacheDiff& d) {
  T::cache_diff(k, k);
  T::apply_cache_diff(c, d);
};
template <class C>
concept EqualityComparable = requires(const C& a) { bool(a == a); };

template <class T>
struct DiffOf {
  using type = void;
};
template <class T>
  requires requires { typename T::CacheDiff; }
struct DiffOf<T> {
  using type = typename T::CacheDiff;
};

}  // namespace detail

template <class T>
class BTree {
 public:
  using Elem = typename T::Elem;
  using Cache = typename T::Cache;
  using CacheDiff = typename detail::DiffOf<T>::type;

  BTree() { clear(); }
  BTree(const BTree&) = default;
  BTree& operator=(const BTree&) = default;
  // A moved-from tree is left empty and usable.
  BTree(BTree&& o) { take(o); }
  BTree& operator=(BTree&& o) {
    if (this != &o) take(o);
    return *this;
  }

  // Builds the tree over the elements in their order, without merging.
  static BTree from_elems(std::vector<Elem> elems) {
    BTree t;
    std::vector<std::uint32_t> slots;
    slots.reserve(elems.size());
    for (Elem& e : elems) slots.push_back(t.alloc_leaf(std::move(e)));
    t.leaf_count_ = slots.size();
    t.build_over(slots);
    return t;
  }

  void clear() {
    leaves_.clear();
    free_leaves_.clear();
    nodes_.clear();
    free_nodes_.clear();
    leaf_count_ = 0;
    root_ = kNoSlot;
    root_cache_ = empty_cache();
  }

  bool empty() const { return leaf_count_ == 0; }
  std::size_t leaf_count() const { return leaf_count_; }
  // Internal nodes in use.
  std::size_t node_count() const { return nodes_.size() - free_nodes_.size(); }
  const Cache& root_cache() const { return root_cache_; }
  // Number of levels of internal nodes above the leaves.
  std::size_t depth() const { return root_ == kNoSlot ? 1 : nodes_[root_].height; }

  // ---- leaves and handles -------------------------------------------------

  bool contains(LeafHandle h) const {
    return h.slot < leaves_.size() && leaves_[h.slot].elem.has_value() &&
           leaves_[h.slot].generation == h.generation;
  }
  const Elem* get_elem(LeafHandle h) const {
    return contains(h) ? &*leaves_[h.slot].elem : nullptr;
  }
  const Elem& elem(LeafHandle h) const { return *leaves_[slot_of(h)].elem; }
  const Cache& leaf_cache(LeafHandle h) const {
    std::uint32_t s = slot_of(h);
    const Node& p = nodes_[leaves_[s].parent];
    return p.caches[leaf_index(leaves_[s].parent, s)];
  }

  std::optional<LeafHandle> first_leaf() const {
    if (empty()) return std::nullopt;
    return handle(edge_leaf(root_, false));
  }
  std::optional<LeafHandle> last_leaf() const {
    if (empty()) return std::nullopt;
    return handle(edge_leaf(root_, true));
  }
  // The position after the last element.
  std::optional<Cursor> end_cursor() const {
    if (empty()) return std::nullopt;
    std::uint32_t s = edge_leaf(root_, true);
    return Cursor{handle(s), len_of(*leaves_[s].elem)};
  }
  std::optional<LeafHandle> next_leaf(LeafHandle h) const {
    std::uint32_t s = step(slot_of(h), true);
    if (s == kNoSlot) return std::nullopt;
    return handle(s);
  }
  std::optional<LeafHandle> prev_leaf(LeafHandle h) const {
    std::uint32_t s = step(slot_of(h), false);
    if (s == kNoSlot) return std::nullopt;
    return handle(s);
  }

  // ---- queries ------------------------------------------------------------

  template <class F>
  std::optional<QueryResult> query(F&& finder) const {
    if (empty()) return std::nullopt;
    std::uint32_t n = root_;
    bool found = true;
    for (;;) {
      const Node& node = nodes_[n];
      FindResult r = finder.find_node(caches_of(n));
      std::size_t i = static_cast<std::size_t>(std::min<Offset>(r.index, node.kids.size() - 1));
      found = found && r.found;
      if (node.height == 1) {
        std::uint32_t s = node.kids[i];
        FindResult lr = finder.find_elem(*leaves_[s].elem);
        return QueryResult{Cursor{handle(s), lr.index}, found && lr.found};
      }
      n = node.kids[i];
    }
  }

  // The path from the root to a leaf: each node and the index taken there.
  struct PathStep {
    std::uint32_t node;
    std::uint32_t index;
  };
  using Path = boost::container::small_vector<PathStep, 16>;

  Path path(LeafHandle h) const {
    Path out;
    std::uint32_t child = slot_of(h);
    std::uint32_t n = leaves_[child].parent;
    if (n != kNoSlot) out.push_back({n, static_cast<std::uint32_t>(leaf_index(n, child))});
    while (n != kNoSlot && nodes_[n].parent != kNoSlot) {
      child = n;
      n = nodes_[n].parent;
      out.push_back({n, static_cast<std::uint32_t>(node_index(n, child))});
    }
    std::reverse(out.begin(), out.end());
    return out;
  }

  // Calls f with the cache of every subtree before the leaf, from the root
  // down; their sum is the prefix sum in front of the leaf.
  template <class F>
  void visit_previous_caches(LeafHandle h, F&& f) const {
    for (const PathStep& st : path(h)) {
      const Node& node = nodes_[st.node];
      for (std::uint32_t i = 0; i < st.index; ++i) f(node.caches[i]);
    }
  }
  // The same caches from the leaf's parent up, without building the path:
  // for folds the order does not change, such as sums.
  template <class F>
  void visit_previous_caches_upward(LeafHandle h, F&& f) const {
    const std::uint32_t s = slot_of(h);
    std::uint32_t n = leaves_[s].parent;
    if (n == kNoSlot) return;
    std::size_t i = leaf_index(n, s);
    for (;;) {
      const Node& node = nodes_[n];
      for (std::size_t k = 0; k < i; ++k) f(node.caches[k]);
      const std::uint32_t g = node.parent;
      if (g == kNoSlot) return;
      i = node_index(g, n);
      n = g;
    }
  }
  // When leaf a comes before leaf b under the same parent: calls f with the
  // cache of each leaf strictly between them and returns true. Otherwise
  // returns false without calling f (the caller climbs instead).
  template <class F>
  bool visit_caches_between_siblings(LeafHandle a, LeafHandle b, F&& f) const {
    const std::uint32_t sa = slot_of(a);
    const std::uint32_t sb = slot_of(b);
    const std::uint32_t n = leaves_[sa].parent;
    if (n == kNoSlot || n != leaves_[sb].parent) return false;
    const std::size_t i = leaf_index(n, sa);
    const std::size_t j = leaf_index(n, sb);
    if (i >= j) return false;
    const Node& node = nodes_[n];
    for (std::size_t k = i + 1; k < j; ++k) f(node.caches[k]);
    return true;
  }
  // update_leaf(h, f) and visit_previous_caches_upward(h, visit) in one
  // climb: the leaf's change reaches no cache before it.
  template <class F, class V>
  void update_leaf_visiting_previous(LeafHandle h, F&& f, V&& visit) {
    if constexpr (detail::HasCacheDiff<T>) {
      const std::uint32_t s = slot_of(h);
      f(*leaves_[s].elem);
      const std::optional<CacheDiff> d = reset_leaf_cache(s);
      std::uint32_t n = leaves_[s].parent;
      std::size_t i = leaf_index(n, s);
      for (;;) {
        const Node& node = nodes_[n];
        for (std::size_t k = 0; k < i; ++k) visit(node.caches[k]);
        const std::uint32_t g = node.parent;
        if (g == kNoSlot) {
          if (d) T::apply_cache_diff(root_cache_, *d);
          return;
        }
        i = node_index(g, n);
        if (d) T::apply_cache_diff(nodes_[g].caches[i], *d);
        n = g;
      }
    } else {
      visit_previous_caches_upward(h, visit);
      update_leaf(h, f);
    }
  }

  // Document order of two cursors.
  std::strong_ordering compare_cursors(const Cursor& a, const Cursor& b) const {
    if (a.leaf == b.leaf) return a.offset <=> b.offset;
    Path pa = path(a.leaf);
    Path pb = path(b.leaf);
    for (std::size_t i = 0; i < pa.size(); ++i) {
      if (pa[i].index != pb[i].index) return pa[i].index <=> pb[i].index;
    }
    return std::strong_ordering::equal;
  }

  // ---- insertion ----------------------------------------------------------

  // Appends at the end, joining the last element when the merge rule allows;
  // the result is the leaf that holds the element.
  LeafHandle push(Elem e) {
    if (empty()) return handle(insert_leaf_at(ensure_root(), 0, std::move(e)));
    std::uint32_t last = edge_leaf(root_, true);
    if (try_merge_right(last, e)) return handle(last);
    return handle(insert_leaf_after(last, std::move(e)));
  }

  LeafHandle prepend(Elem e) {
    if (empty()) return handle(insert_leaf_at(ensure_root(), 0, std::move(e)));
    std::uint32_t first = edge_leaf(root_, false);
    if (try_merge_left(first, e)) return handle(first);
    return handle(insert_leaf_before(first, std::move(e)));
  }

  template <class F>
  InsertResult insert(F&& finder, Elem e) {
    std::optional<QueryResult> q = query(finder);
    if (!q) return InsertResult{push(std::move(e)), {}};
    return insert_by_cursor(q->cursor, std::move(e));
  }

  // Inserts at a cursor: joins a neighbour when the merge rule allows,
  // otherwise takes a leaf of its own, cutting the leaf at the cursor when the
  // cursor lies inside it.
  InsertResult insert_by_cursor(const Cursor& c, Elem e) {
    std::uint32_t s = slot_of(c.leaf);
    Offset len = len_of(*leaves_[s].elem);
    if (c.offset == 0) {
      if constexpr (detail::HasMerge<T>) {
        std::uint32_t prev = step(s, false);
        if (prev != kNoSlot && try_merge_right(prev, e)) return {handle(prev), {}};
        if (try_merge_left(s, e)) return {handle(s), {}};
      }
      return {handle(insert_leaf_before(s, std::move(e))), {}};
    }
    if (c.offset >= len) {
      if constexpr (detail::HasMerge<T>) {
        if (try_merge_right(s, e)) return {handle(s), {}};
        std::uint32_t next = step(s, true);
        if (next != kNoSlot && try_merge_left(next, e)) return {handle(next), {}};
      }
      return {handle(insert_leaf_after(s, std::move(e))), {}};
    }
    if constexpr (detail::HasSplit<T>) {
      Elem right = T::split(*leaves_[s].elem, c.offset);
      refresh_leaf(s);
      if (try_merge_right(s, e)) {
        std::uint32_t r = insert_leaf_after(s, std::move(right));
        return {handle(s), {handle(r)}};
      }
      if (can_merge(e, right)) {
        merge_into_left(e, std::move(right));  // e now holds new + right
        std::uint32_t r = insert_leaf_after(s, std::move(e));
        return {handle(r), {handle(r)}};
      }
      std::uint32_t m = insert_leaf_after(s, std::move(e));
      std::uint32_t r = insert_leaf_after(m, std::move(right));
      return {handle(m), {handle(r)}};
    } else {
      base::panic("btree: cursor inside an element that cannot be split");
    }
  }

  // Cuts the leaf at the cursor; the result is the new leaf holding the part
  // after it, or nothing when the cursor is at an end of the element.
  std::optional<LeafHandle> split_at(const Cursor& c) {
    std::uint32_t s = slot_of(c.leaf);
    std::uint32_t r = split_slot(s, c.offset);
    if (r == kNoSlot) return std::nullopt;
    return handle(r);
  }

  // ---- updates ------------------------------------------------------------

  // Changes one element in place. f(Elem&) may return a CacheDiff (or an
  // optional one) that the ancestors then receive; otherwise the leaf's
  // cache is recomputed and propagated.
  template <class F>
  void update_leaf(LeafHandle h, F&& f) {
    update_slot(slot_of(h), f);
  }
  // The same for a handle that contains() or get_elem() has just accepted,
  // with no change to the tree since: the check is not made twice.
  template <class F>
  void update_found_leaf(LeafHandle h, F&& f) {
    update_slot(h.slot, f);
  }

  // Applies f(Elem&) to every element between two cursors, cutting the
  // boundary leaves first; the result lists the leaves the cuts created.
  template <class F>
  SplitLeaves update(const Cursor& start, const Cursor& end, F&& f) {
    SplitLeaves splits;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> r = isolate(start, end, splits, false);
    if (!r) return splits;
    Dirty dirty;
    for (std::uint32_t s = r->first;; s = step(s, true)) {
      f(*leaves_[s].elem);
      set_leaf_cache(s);
      dirty.push_back(leaves_[s].parent);
      if (s == r->second) break;
    }
    refresh_many(dirty);
    return splits;
  }

  // Applies many range updates, each to part [start, end) of one leaf
  // (clamped to the element). Each leaf is cut once at all the bounds that
  // fall inside it; every piece then receives f(piece, value) for each update
  // covering it, in list order. The first piece stays in the leaf, the others
  // follow it as new leaves (returned, no merging).
  template <class U, class F>
  std::vector<LeafHandle> update_ranges(std::vector<RangeUpdate<U>> updates, F&& f) {
    std::vector<LeafHandle> created;
    update_ranges_into(updates, f, created);
    return created;
  }

  // update_ranges for callers that keep both lists between calls: sorts
  // `updates` in place and appends the new leaves to `created`.
  template <class U, class F>
  void update_ranges_into(std::vector<RangeUpdate<U>>& updates, F&& f, std::vector<LeafHandle>& created) {
    // Stable either way; a short list is sorted in place, without the
    // merge buffer std::stable_sort allocates.
    if (updates.size() <= 16) {
      RangeUpdate<U>* a = updates.data();
      for (std::size_t k = 1; k < updates.size(); ++k) {
        if (!(a[k].leaf < a[k - 1].leaf)) continue;
        RangeUpdate<U> moving = std::move(a[k]);
        std::size_t m = k;
        do {
          a[m] = std::move(a[m - 1]);
          --m;
        } while (m > 0 && moving.leaf < a[m - 1].leaf);
        a[m] = std::move(moving);
      }
    } else {
      std::stable_sort(updates.begin(), updates.end(),
                       [](const RangeUpdate<U>& a, const RangeUpdate<U>& b) { return a.leaf < b.leaf; });
    }
    Dirty dirty;
    // Groups come sorted by slot, and neighbouring slots often share a parent.
    PendingDiff pending;
    // The list is not resized below: its storage is read through one pointer.
    const RangeUpdate<U>* const ups = updates.data();
    const std::size_t count = updates.size();
    std::size_t i = 0;
    while (i < count) {
      const LeafHandle leaf = ups[i].leaf;
      std::uint32_t s = slot_of(leaf);
      Offset len = len_of(*leaves_[s].elem);
      auto inside = [len](Offset b) { return b > 0 && b < len; };
      // One pass finds the group's end and its first update with a bound
      // inside the element.
      std::size_t first_cut = kNoCut;
      std::size_t j = i;
      do {
        if (first_cut == kNoCut && (inside(ups[j].start) || inside(ups[j].end))) first_cut = j;
        ++j;
      } while (j < count && ups[j].leaf == leaf);
      auto apply = [&](Elem& piece, Offset ps, Offset pe) {
        for (std::size_t k = i; k < j; ++k) {
          Offset us = std::min(ups[k].start, len);
          Offset ue = std::min(ups[k].end, len);
          if (us < ue && us <= ps && pe <= ue) f(piece, ups[k].value);
        }
      };
      if (first_cut == kNoCut) {
        // The usual case: whole leaves change, nothing is cut.
        apply(*leaves_[s].elem, 0, len);
        if constexpr (detail::HasCacheDiff<T>) {
          pend_leaf(pending, s);
        } else {
          set_leaf_cache(s);
          dirty.push_back(leaves_[s].parent);
        }
        i = j;
        continue;
      }
      // The cut leaf's insertions need the ancestors current.
      flush_pending(pending);
      boost::container::small_vector<Offset, 8> cuts;
      for (std::size_t k = first_cut; k < j; ++k) {
        for (Offset b : {ups[k].start, ups[k].end}) {
          if (inside(b)) cuts.push_back(b);
        }
      }
      std::sort(cuts.begin(), cuts.end());
      cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
      boost::container::small_vector<Elem, 2> pieces;
      if constexpr (detail::HasSplit<T>) {
        // Cut from the right so that every cut offset is measured from the
        // element's own start.
        for (std::size_t k = cuts.size(); k-- > 0;) {
          pieces.push_back(T::split(*leaves_[s].elem, cuts[k]));
        }
        std::reverse(pieces.begin(), pieces.end());
      } else {
        base::panic("btree: range update inside an element that cannot be split");
      }
      apply(*leaves_[s].elem, 0, cuts[0]);
      for (std::size_t k = 0; k < pieces.size(); ++k) {
        Offset ps = cuts[k];
        Offset pe = k + 1 < cuts.size() ? cuts[k + 1] : len;
        apply(pieces[k], ps, pe);
      }
      // Each insertion brings the caches above its leaf up to date, the
      // cut leaf's among them (it shares the first piece's parent).
      refresh_cut_leaf(s);
      std::uint32_t at = s;
      for (Elem& p : pieces) {
        at = insert_leaf_after(at, std::move(p));
        created.push_back(handle(at));
      }
      i = j;
    }
    flush_pending(pending);
    refresh_many(dirty);
  }

  // Visits the subtrees whose cache passes the filter, in document order, and
  // lets f change the elements of the leaves that pass; caches are fixed on
  // the way back up. The filter sees every child cache it is offered, in
  // order, including those it rejects.
  template <class Filter, class F>
  void update_filtered(Filter&& filter, F&& f) {
    if (empty()) return;
    update_filtered_node(root_, filter, f);
    root_cache_ = calc(root_);
  }

  // ---- removal ------------------------------------------------------------

  Elem remove(LeafHandle h) { return remove_slot(slot_of(h)); }

  // Removes the elements between two cursors and returns them in order; the
  // boundary elements are cut. What remains of a cut element stays in its
  // leaf, except when the range lies inside one element: its tail then moves
  // to a new leaf, which is added to *moved when given.
  std::vector<Elem> drain(const Cursor& start, const Cursor& end, SplitLeaves* moved = nullptr) {
    std::vector<Elem> out;
    SplitLeaves splits;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> r = isolate(start, end, splits, true);
    if (moved) moved->insert(moved->end(), splits.begin(), splits.end());
    if (!r) return out;
    std::vector<std::uint32_t> gone;
    for (std::uint32_t s = r->first;; s = step(s, true)) {
      gone.push_back(s);
      if (s == r->second) break;
    }
    out.reserve(gone.size());
    if (gone.size() > 32 && gone.size() * 8 >= leaf_count_) {
      // A large share of the tree: rebuild the nodes over the leaves that
      // stay, which keeps their slots and so their handles.
      std::vector<std::uint32_t> keep;
      keep.reserve(leaf_count_ - gone.size());
      std::uint32_t after = step(r->second, true);
      for (std::uint32_t s = edge_leaf(root_, false); s != kNoSlot && s != r->first; s = step(s, true)) {
        keep.push_back(s);
      }
      for (std::uint32_t s = after; s != kNoSlot; s = step(s, true)) keep.push_back(s);
      for (std::uint32_t s : gone) {
        out.push_back(std::move(*leaves_[s].elem));
        free_leaf(s);
      }
      leaf_count_ -= gone.size();
      build_over(keep);
    } else {
      for (std::uint32_t s : gone) out.push_back(remove_slot(s));
    }
    return out;
  }

  // ---- iteration ----------------------------------------------------------

  class Iterator {
   public:
    using value_type = Elem;
    using difference_type = std::ptrdiff_t;
    using reference = const Elem&;
    using pointer = const Elem*;
    using iterator_category = std::forward_iterator_tag;

    Iterator() = default;
    const Elem& operator*() const { return *tree_->leaves_[slot_].elem; }
    const Elem* operator->() const { return &*tree_->leaves_[slot_].elem; }
    LeafHandle leaf() const { return tree_->handle(slot_); }
    Iterator& operator++() {
      slot_ = tree_->step(slot_, true);
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.slot_ == b.slot_; }

   private:
    friend class BTree;
    Iterator(const BTree* t, std::uint32_t s) : tree_(t), slot_(s) {}
    const BTree* tree_ = nullptr;
    std::uint32_t slot_ = kNoSlot;
  };

  struct Range {
    Iterator b, e;
    Iterator begin() const { return b; }
    Iterator end() const { return e; }
  };

  Range iter() const {
    return Range{Iterator(this, empty() ? kNoSlot : edge_leaf(root_, false)), Iterator(this, kNoSlot)};
  }
  // From a leaf (included) to the end.
  Range iter_from(LeafHandle h) const {
    return Range{Iterator(this, slot_of(h)), Iterator(this, kNoSlot)};
  }

  // One element's part inside a range: offsets [start, end) of the element.
  struct Slice {
    LeafHandle leaf;
    const Elem& elem;
    Offset start;
    Offset end;
  };

  // Calls f(const Slice&) for each element with a part between the cursors
  // (to the end without an end cursor), and for the empty elements strictly
  // inside; f may return false to stop. An end before the start gives nothing.
  template <class F>
  void for_each_in_range(const Cursor& start, std::optional<Cursor> end, F&& f) const {
    std::uint32_t s = slot_of(start.leaf);
    std::uint32_t e = end ? slot_of(end->leaf) : kNoSlot;
    if (end && compare_cursors(start, *end) >= 0) return;
    for (; s != kNoSlot; s = step(s, true)) {
      const Elem& el = *leaves_[s].elem;
      Offset len = len_of(el);
      Offset from = s == start.leaf.slot ? std::min<Offset>(start.offset, len) : 0;
      Offset to = s == e ? std::min(end->offset, len) : len;
      if (from < to || (len == 0 && s != start.leaf.slot && s != e)) {
        Slice sl{handle(s), el, from, to};
        if constexpr (std::is_same_v<std::invoke_result_t<F&, const Slice&>, bool>) {
          if (!f(sl)) return;
        } else {
          f(sl);
        }
      }
      if (s == e) return;
    }
  }

  // Visits, in document order, the leaves whose subtrees' caches all pass the
  // filter: f(LeafHandle, const Elem&). The filter sees every child cache it
  // is offered, in order, including those it rejects.
  template <class Filter, class F>
  void visit_filtered(Filter&& filter, F&& f) const {
    if (!empty()) visit_filtered_node(root_, filter, f);
  }

  // ---- checking -----------------------------------------------------------

  // Recomputes every cache and checks the structure; stops the program on a
  // mismatch. For tests.
  void check() const {
    if (root_ == kNoSlot) {
      BASE_ASSERT(leaf_count_ == 0 && leaves_.size() == free_leaves_.size(), "btree: leaves without a root");
      BASE_ASSERT(nodes_.size() == free_nodes_.size(), "btree: nodes without a root");
      if constexpr (detail::EqualityComparable<Cache>) {
        BASE_ASSERT(empty_cache() == root_cache_, "btree: root cache differs from its recomputed value");
      }
      return;
    }
    BASE_ASSERT(root_ < nodes_.size() && nodes_[root_].parent == kNoSlot, "btree: bad root");
    std::size_t seen = 0;
    Cache c = check_node(root_, nodes_[root_].height, seen);
    if constexpr (detail::EqualityComparable<Cache>) {
      BASE_ASSERT(c == root_cache_, "btree: root cache differs from its recomputed value");
    }
    BASE_ASSERT(seen == leaf_count_, "btree: leaf count differs");
    BASE_ASSERT(leaves_.size() - free_leaves_.size() == leaf_count_, "btree: leaf arena count differs");
    for (std::uint32_t f : free_leaves_) {
      BASE_ASSERT(f < leaves_.size() && !leaves_[f].elem.has_value(), "btree: live leaf on the free list");
    }
  }

 private:
  struct Leaf {
    std::optional<Elem> elem;
    std::uint32_t parent = kNoSlot;
    std::uint32_t generation = 0;
    // Where the leaf stands among its parent's children, kept by every change
    // of a node's children; checked before use all the same.
    std::uint32_t at = 0;
  };
  struct Node {
    std::uint32_t parent = kNoSlot;
    std::uint32_t height = 1;  // 1: the children are leaves
    std::uint32_t at = 0;      // as Leaf::at
    boost::container::static_vector<std::uint32_t, kMaxChildren> kids;
    boost::container::static_vector<Cache, kMaxChildren> caches;
  };

  static constexpr std::size_t kNoCut = SIZE_MAX;

  // Nodes whose caches are to be recomputed: a batch seldom touches more
  // than a few, so they stay on the stack.
  using Dirty = boost::container::small_vector<std::uint32_t, 16>;

  std::vector<Leaf> leaves_;
  std::vector<std::uint32_t> free_leaves_;
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> free_nodes_;
  std::uint32_t root_ = kNoSlot;
  Cache root_cache_{};
  std::size_t leaf_count_ = 0;

  void take(BTree& o) {
    leaves_ = std::move(o.leaves_);
    free_leaves_ = std::move(o.free_leaves_);
    nodes_ = std::move(o.nodes_);
    free_nodes_ = std::move(o.free_nodes_);
    root_ = o.root_;
    root_cache_ = std::move(o.root_cache_);
    leaf_count_ = o.leaf_count_;
    o.clear();
  }

  // ---- element rules ----

  static Offset len_of(const Elem& e) {
    if constexpr (detail::HasRleLen<T>) {
      return static_cast<Offset>(T::rle_len(e));
    } else {
      return 1;
    }
  }
  static bool can_merge(const Elem& l, const Elem& r) {
    if constexpr (detail::HasMerge<T>) {
      return T::can_merge(l, r);
    } else {
      return false;
    }
  }
  static void merge_into_left(Elem& l, Elem&& r) {
    if constexpr (detail::HasMerge<T>) T::merge_right(l, std::move(r));
  }
  static void merge_into_right(Elem& r, Elem&& l) {
    if constexpr (detail::HasMergeLeft<T>) {
      T::merge_left(r, std::move(l));
    } else if constexpr (detail::HasMerge<T>) {
      Elem tmp = std::move(l);
      T::merge_right(tmp, std::move(r));
      r = std::move(tmp);
    }
  }
  bool try_merge_right(std::uint32_t s, Elem& e) {
    if (!can_merge(*leaves_[s].elem, e)) return false;
    merge_into_left(*leaves_[s].elem, std::move(e));
    refresh_leaf(s);
    return true;
  }
  bool try_merge_left(std::uint32_t s, Elem& e) {
    if (!can_merge(e, *leaves_[s].elem)) return false;
    merge_into_right(*leaves_[s].elem, std::move(e));
    refresh_leaf(s);
    return true;
  }

  // ---- arenas ----

  LeafHandle handle(std::uint32_t s) const { return LeafHandle{s, leaves_[s].generation}; }
  // The failures stay out of line, so that the checks inline on every path.
  [[noreturn, gnu::cold, gnu::noinline]] static void fail(const char* what) { base::panic(what); }

  std::uint32_t slot_of(LeafHandle h) const {
    if (!contains(h)) [[unlikely]] fail("btree: stale or foreign leaf handle");
    return h.slot;
  }
  // update_leaf on a slot whose handle was checked.
  template <class F>
  void update_slot(std::uint32_t s, F& f) {
    using R = std::invoke_result_t<F&, Elem&>;
    if constexpr (std::is_void_v<R>) {
      f(*leaves_[s].elem);
      refresh_leaf(s);
    } else if constexpr (detail::HasCacheDiff<T> && std::is_same_v<std::decay_t<R>, CacheDiff>) {
      CacheDiff d = f(*leaves_[s].elem);
      apply_diff_up(s, d);
    } else if constexpr (detail::HasCacheDiff<T> &&
                         std::is_same_v<std::decay_t<R>, std::optional<CacheDiff>>) {
      std::optional<CacheDiff> d = f(*leaves_[s].elem);
      if (d) {
        apply_diff_up(s, *d);
      } else {
        refresh_leaf(s);
      }
    } else {
      (void)f(*leaves_[s].elem);
      refresh_leaf(s);
    }
  }
  std::uint32_t alloc_leaf(Elem&& e) {
    std::uint32_t s;
    if (!free_leaves_.empty()) {
      s = free_leaves_.back();
      free_leaves_.pop_back();
    } else {
      BASE_ASSERT(leaves_.size() < kNoSlot, "btree: too many leaves");
      s = static_cast<std::uint32_t>(leaves_.size());
      leaves_.emplace_back();
    }
    leaves_[s].elem.emplace(std::move(e));
    leaves_[s].parent = kNoSlot;
    return s;
  }
  void free_leaf(std::uint32_t s) {
    leaves_[s].elem.reset();
    leaves_[s].parent = kNoSlot;
    ++leaves_[s].generation;
    free_leaves_.push_back(s);
  }
  std::uint32_t alloc_node(std::uint32_t height) {
    std::uint32_t n;
    if (!free_nodes_.empty()) {
      n = free_nodes_.back();
      free_nodes_.pop_back();
      nodes_[n] = Node{};
    } else {
      n = static_cast<std::uint32_t>(nodes_.size());
      nodes_.emplace_back();
    }
    nodes_[n].height = height;
    return n;
  }
  void free_node(std::uint32_t n) {
    nodes_[n].kids.clear();
    nodes_[n].caches.clear();
    nodes_[n].parent = kNoSlot;
    free_nodes_.push_back(n);
  }

  // ---- structure helpers ----

  std::span<const Cache> caches_of(std::uint32_t n) const {
    return std::span<const Cache>(nodes_[n].caches.data(), nodes_[n].caches.size());
  }
  Cache calc(std::uint32_t n) const { return T::calc_cache_internal(caches_of(n)); }
  static Cache empty_cache() { return T::calc_cache_internal(std::span<const Cache>()); }
  // An empty tree holds no node until its first insert, so that building,
  // moving and clearing a tree allocate nothing.
  std::uint32_t ensure_root() {
    if (root_ == kNoSlot) {
      root_ = alloc_node(1);
      root_cache_ = calc(root_);
    }
    return root_;
  }

  // Where a leaf (or an internal node) stands among node n's children.
  std::size_t leaf_index(std::uint32_t n, std::uint32_t leaf) const { return hinted_index(n, leaf, leaves_[leaf].at); }
  std::size_t node_index(std::uint32_t n, std::uint32_t kid) const { return hinted_index(n, kid, nodes_[kid].at); }
  std::size_t hinted_index(std::uint32_t n, std::uint32_t child, std::uint32_t hint) const {
    const Node& node = nodes_[n];
    if (hint < node.kids.size() && node.kids[hint] == child) [[likely]] return hint;
    return find_kid(node, child);
  }
  [[gnu::noinline]] static std::size_t find_kid(const Node& node, std::uint32_t child) {
    auto it = std::find(node.kids.begin(), node.kids.end(), child);
    if (it == node.kids.end()) fail("btree: broken parent link");
    return static_cast<std::size_t>(it - node.kids.begin());
  }
  // Refreshes the position hints of n's children from index `from` on.
  void reindex(std::uint32_t n, std::size_t from = 0) {
    const Node& node = nodes_[n];
    for (std::size_t k = from; k < node.kids.size(); ++k) {
      if (node.height == 1) {
        leaves_[node.kids[k]].at = static_cast<std::uint32_t>(k);
      } else {
        nodes_[node.kids[k]].at = static_cast<std::uint32_t>(k);
      }
    }
  }
  void set_parent(std::uint32_t n, std::uint32_t kid) {
    if (nodes_[n].height == 1) {
      leaves_[kid].parent = n;
    } else {
      nodes_[kid].parent = n;
    }
  }
  std::uint32_t edge_leaf(std::uint32_t n, bool last) const {
    for (;;) {
      const Node& node = nodes_[n];
      std::uint32_t k = last ? node.kids.back() : node.kids.front();
      if (node.height == 1) return k;
      n = k;
    }
  }
  // The next (or previous) leaf in document order, or kNoSlot.
  std::uint32_t step(std::uint32_t s, bool forward) const {
    std::uint32_t n = leaves_[s].parent;
    if (n == kNoSlot) return kNoSlot;
    std::size_t i = leaf_index(n, s);
    for (;;) {
      const Node& node = nodes_[n];
      if (forward ? i + 1 < node.kids.size() : i > 0) {
        std::uint32_t k = node.kids[forward ? i + 1 : i - 1];
        return node.height == 1 ? k : edge_leaf(k, !forward);
      }
      const std::uint32_t g = node.parent;
      if (g == kNoSlot) return kNoSlot;
      i = node_index(g, n);
      n = g;
    }
  }

  void refresh_up(std::uint32_t n) {
    for (;;) {
      std::uint32_t g = nodes_[n].parent;
      if (g == kNoSlot) {
        root_cache_ = calc(n);
        return;
      }
      nodes_[g].caches[node_index(g, n)] = calc(n);
      n = g;
    }
  }
  // Recomputes the caches above nodes of one height whose own child caches
  // are already current.
  void refresh_many(Dirty& dirty) {
    if (dirty.empty()) return;
    // One path up needs no level lists (the usual case: one leaf changed).
    if (std::all_of(dirty.begin(), dirty.end(), [&](std::uint32_t n) { return n == dirty[0]; })) {
      std::uint32_t n = dirty[0];
      for (std::uint32_t g = nodes_[n].parent; g != kNoSlot; n = g, g = nodes_[n].parent) {
        nodes_[g].caches[node_index(g, n)] = calc(n);
      }
      root_cache_ = calc(n);
      return;
    }
    Dirty next;
    while (!dirty.empty()) {
      std::sort(dirty.begin(), dirty.end());
      dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
      next.clear();
      for (std::uint32_t n : dirty) {
        std::uint32_t g = nodes_[n].parent;
        if (g == kNoSlot) {
          root_cache_ = calc(n);
          continue;
        }
        nodes_[g].caches[node_index(g, n)] = calc(n);
        next.push_back(g);
      }
      dirty.swap(next);
    }
  }
  void set_leaf_cache(std::uint32_t s) {
    std::uint32_t p = leaves_[s].parent;
    nodes_[p].caches[leaf_index(p, s)] = T::leaf_cache(*leaves_[s].elem);
  }
  // A leaf that lost part of its element to leaves about to be inserted:
  // with differences, insert_child needs the ancestors current; otherwise
  // its recomputation covers them.
  void refresh_cut_leaf(std::uint32_t s) {
    if constexpr (detail::HasCacheDiff<T>) {
      refresh_leaf(s);
    } else {
      set_leaf_cache(s);
    }
  }
  void refresh_leaf(std::uint32_t s) {
    if constexpr (detail::HasCacheDiff<T>) {
      if (std::optional<CacheDiff> d = reset_leaf_cache(s)) apply_diff_above(leaves_[s].parent, *d);
    } else {
      std::uint32_t p = leaves_[s].parent;
      nodes_[p].caches[leaf_index(p, s)] = T::leaf_cache(*leaves_[s].elem);
      refresh_up(p);
    }
  }
  // Differences owed to the ancestors of one node (kNoSlot: none), summed
  // so that they climb once.
  struct PendingDiff {
    std::uint32_t node = kNoSlot;
    Cache sum = empty_cache();
  };
  // Refreshes leaf s's cache; its difference joins the pending sum, which
  // first climbs when it belongs to another parent.
  void pend_leaf(PendingDiff& p, std::uint32_t s) {
    if (std::optional<CacheDiff> d = reset_leaf_cache(s)) {
      const std::uint32_t parent = leaves_[s].parent;
      if (parent != p.node) {
        flush_pending(p);
        p.node = parent;
      }
      T::apply_cache_diff(p.sum, *d);
    }
  }
  void flush_pending(PendingDiff& p) {
    if constexpr (detail::HasCacheDiff<T>) {
      if (p.node == kNoSlot) return;
      apply_diff_above(p.node, T::cache_diff(empty_cache(), p.sum));
      p = PendingDiff{};
    }
  }
  // Sets leaf s's cache in its parent from its element; the difference the
  // ancestors are owed, or nothing when the cache is as it was.
  template <class D = CacheDiff>
  std::optional<D> reset_leaf_cache(std::uint32_t s) {
    std::uint32_t p = leaves_[s].parent;
    Cache& slot_cache = nodes_[p].caches[leaf_index(p, s)];
    Cache fresh = T::leaf_cache(*leaves_[s].elem);
    if constexpr (detail::EqualityComparable<Cache>) {
      // An unchanged leaf leaves its ancestors as they are.
      if (fresh == slot_cache) return std::nullopt;
    }
    D d = T::cache_diff(slot_cache, fresh);
    slot_cache = std::move(fresh);
    return d;
  }
  template <class D>
  void apply_diff_up(std::uint32_t s, const D& d) {
    std::uint32_t p = leaves_[s].parent;
    T::apply_cache_diff(nodes_[p].caches[leaf_index(p, s)], d);
    apply_diff_above(p, d);
  }
  template <class D>
  void apply_diff_above(std::uint32_t n, const D& d) {
    for (;;) {
      std::uint32_t g = nodes_[n].parent;
      if (g == kNoSlot) {
        T::apply_cache_diff(root_cache_, d);
        return;
      }
      T::apply_cache_diff(nodes_[g].caches[node_index(g, n)], d);
      n = g;
    }
  }

  // Puts a child into node n, which has room, at index i.
  void place_child(std::uint32_t n, std::size_t i, std::uint32_t kid, Cache&& cache) {
    Node& node = nodes_[n];
    node.kids.insert(node.kids.begin() + static_cast<std::ptrdiff_t>(i), kid);
    node.caches.insert(node.caches.begin() + static_cast<std::ptrdiff_t>(i), std::move(cache));
    set_parent(n, kid);
    reindex(n, i);
  }

  // Inserts a child into node n at index i, splitting n when it is full.
  // The ancestors' caches must be current.
  void insert_child(std::uint32_t n, std::size_t i, std::uint32_t kid, Cache cache) {
    if constexpr (detail::HasCacheDiff<T>) {
      // A new child changes each ancestor by its own cache: one addition
      // per level instead of a sum over every child. A split only shares
      // the sum of its node between the two halves.
      const CacheDiff d = T::cache_diff(empty_cache(), cache);
      if (place_past_splits(n, i, kid, cache)) apply_diff_above(n, d);
    } else {
      // The caches on the path up from the node that took it, recomputed.
      if (place_past_splits(n, i, kid, cache)) refresh_up(n);
    }
  }

  // Places the child at index i of n, splitting full nodes on the way up
  // until one has room; n then names that node, whose ancestors' caches are
  // left to the caller. False when the splits reached the root: the new root
  // above it has every cache current.
  bool place_past_splits(std::uint32_t& n, std::size_t i, std::uint32_t kid, Cache& cache) {
    while (nodes_[n].kids.size() >= kMaxChildren) {
      const std::uint32_t sib = split_inserting(n, i, kid, std::move(cache));
      const std::uint32_t g = nodes_[n].parent;
      if (g == kNoSlot) {
        grow_root(n, sib);
        return false;
      }
      const std::size_t j = node_index(g, n);
      nodes_[g].caches[j] = calc(n);
      i = j + 1;
      kid = sib;
      cache = calc(sib);
      n = g;
    }
    place_child(n, i, kid, std::move(cache));
    return true;
  }

  // Splits full node n into it and a new right sibling (returned, not yet
  // linked above), putting the child at index i into the half it falls in.
  std::uint32_t split_inserting(std::uint32_t n, std::size_t i, std::uint32_t kid, Cache&& cache) {
    std::uint32_t sib = alloc_node(nodes_[n].height);
    {
      Node& a = nodes_[n];
      Node& b = nodes_[sib];
      for (std::size_t k = kMinChildren; k < a.kids.size(); ++k) {
        b.kids.push_back(a.kids[k]);
        b.caches.push_back(std::move(a.caches[k]));
      }
      a.kids.resize(kMinChildren);
      a.caches.erase(a.caches.begin() + kMinChildren, a.caches.end());
    }
    for (std::uint32_t k : nodes_[sib].kids) set_parent(sib, k);
    std::uint32_t target = n;
    if (i > kMinChildren) {
      target = sib;
      i -= kMinChildren;
    }
    {
      Node& t = nodes_[target];
      t.kids.insert(t.kids.begin() + static_cast<std::ptrdiff_t>(i), kid);
      t.caches.insert(t.caches.begin() + static_cast<std::ptrdiff_t>(i), std::move(cache));
      set_parent(target, kid);
    }
    reindex(n);
    reindex(sib);
    return sib;
  }

  // A new root over the old one and the sibling its split made.
  void grow_root(std::uint32_t n, std::uint32_t sib) {
    std::uint32_t r = alloc_node(nodes_[n].height + 1);
    nodes_[r].kids.push_back(n);
    nodes_[r].caches.push_back(calc(n));
    nodes_[r].kids.push_back(sib);
    nodes_[r].caches.push_back(calc(sib));
    nodes_[n].parent = r;
    nodes_[sib].parent = r;
    reindex(r);
    root_ = r;
    root_cache_ = calc(r);
  }

  std::uint32_t insert_leaf_at(std::uint32_t n, std::size_t i, Elem&& e) {
    std::uint32_t s = alloc_leaf(std::move(e));
    ++leaf_count_;
    insert_child(n, i, s, T::leaf_cache(*leaves_[s].elem));
    return s;
  }
  std::uint32_t insert_leaf_after(std::uint32_t at, Elem&& e) {
    std::uint32_t p = leaves_[at].parent;
    return insert_leaf_at(p, leaf_index(p, at) + 1, std::move(e));
  }
  std::uint32_t insert_leaf_before(std::uint32_t at, Elem&& e) {
    std::uint32_t p = leaves_[at].parent;
    return insert_leaf_at(p, leaf_index(p, at), std::move(e));
  }

  // Cuts leaf s at an offset strictly inside its element; the part after the
  // offset becomes the next leaf. kNoSlot when there is nothing to cut.
  std::uint32_t split_slot(std::uint32_t s, Offset offset) {
    Offset len = len_of(*leaves_[s].elem);
    if (offset == 0 || offset >= len) return kNoSlot;
    if constexpr (detail::HasSplit<T>) {
      Elem right = T::split(*leaves_[s].elem, offset);
      refresh_cut_leaf(s);
      return insert_leaf_after(s, std::move(right));
    } else {
      base::panic("btree: cursor inside an element that cannot be split");
    }
  }

  // Cuts leaf s at an offset strictly inside its element; the part before
  // the offset becomes the previous leaf and s keeps the rest.
  std::uint32_t split_slot_before(std::uint32_t s, Offset offset) {
    Offset len = len_of(*leaves_[s].elem);
    if (offset == 0 || offset >= len) return kNoSlot;
    if constexpr (detail::HasSplit<T>) {
      Elem right = T::split(*leaves_[s].elem, offset);
      Elem left = std::move(*leaves_[s].elem);
      leaves_[s].elem.emplace(std::move(right));
      refresh_cut_leaf(s);
      return insert_leaf_before(s, std::move(left));
    } else {
      base::panic("btree: cursor inside an element that cannot be split");
    }
  }

  // Cuts the leaves at both cursors so that [start, end) is a run of whole
  // leaves; answers its first and last leaf, or nothing for an empty range.
  // With keep_outside, the parts outside the range stay in their leaves
  // wherever they can (only a range inside one element moves that element's
  // tail), so that handles to what remains stay good; splits then lists only
  // leaves that received content from another leaf. Otherwise the first piece
  // of a cut element stays in its leaf and splits lists every new leaf.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> isolate(const Cursor& start, const Cursor& end,
                                                                 SplitLeaves& splits, bool keep_outside) {
    std::uint32_t s = slot_of(start.leaf);
    std::uint32_t e = slot_of(end.leaf);
    Offset so = start.offset;
    Offset eo = std::min(end.offset, len_of(*leaves_[e].elem));
    if (so >= len_of(*leaves_[s].elem)) {
      s = step(s, true);
      so = 0;
      if (s == kNoSlot) return std::nullopt;
    }
    if (eo == 0) {
      e = step(e, false);
      if (e == kNoSlot) return std::nullopt;
      eo = len_of(*leaves_[e].elem);
    }
    if (s == e) {
      if (so >= eo) return std::nullopt;
    } else if (compare_cursors(Cursor{handle(s), 0}, Cursor{handle(e), 0}) > 0) {
      return std::nullopt;
    }
    if (keep_outside) {
      if (s == e) {
        std::uint32_t mid = s;
        std::uint32_t r = split_slot(s, so);
        if (r != kNoSlot) {
          mid = r;
          eo -= so;
        }
        std::uint32_t l = split_slot_before(mid, eo);
        if (l == kNoSlot) return std::make_pair(mid, mid);
        if (mid != s) splits.push_back(handle(mid));  // the tail moved there
        return std::make_pair(l, l);
      }
      std::uint32_t last = e;
      std::uint32_t l = split_slot_before(e, eo);
      if (l != kNoSlot) last = l;
      std::uint32_t first = s;
      std::uint32_t r = split_slot(s, so);
      if (r != kNoSlot) first = r;
      return std::make_pair(first, last);
    }
    std::uint32_t r = split_slot(e, eo);
    if (r != kNoSlot) splits.push_back(handle(r));
    std::uint32_t first = s;
    r = split_slot(s, so);
    if (r != kNoSlot) {
      splits.push_back(handle(r));
      first = r;
      if (e == s) e = r;
    }
    return std::make_pair(first, e);
  }

  Elem remove_slot(std::uint32_t s) {
    Elem e = std::move(*leaves_[s].elem);
    std::uint32_t p = leaves_[s].parent;
    std::size_t i = leaf_index(p, s);
    Node& node = nodes_[p];
    node.kids.erase(node.kids.begin() + static_cast<std::ptrdiff_t>(i));
    if constexpr (detail::HasCacheDiff<T>) {
      // A node that stays full enough passes the loss up as a difference.
      if (node.kids.size() >= kMinChildren || node.parent == kNoSlot) {
        const CacheDiff d = T::cache_diff(node.caches[i], empty_cache());
        node.caches.erase(node.caches.begin() + static_cast<std::ptrdiff_t>(i));
        reindex(p, i);
        free_leaf(s);
        --leaf_count_;
        apply_diff_above(p, d);
        return e;
      }
    }
    node.caches.erase(node.caches.begin() + static_cast<std::ptrdiff_t>(i));
    reindex(p, i);
    free_leaf(s);
    --leaf_count_;
    rebalance(p);
    return e;
  }

  // Restores the fill of node n after it lost a child, then its caches up to
  // the root.
  void rebalance(std::uint32_t n) {
    for (;;) {
      if (nodes_[n].parent == kNoSlot) {
        while (nodes_[root_].height > 1 && nodes_[root_].kids.size() == 1) {
          std::uint32_t c = nodes_[root_].kids[0];
          free_node(root_);
          root_ = c;
          nodes_[c].parent = kNoSlot;
        }
        root_cache_ = calc(root_);
        return;
      }
      if (nodes_[n].kids.size() >= kMinChildren) {
        refresh_up(n);
        return;
      }
      std::uint32_t g = nodes_[n].parent;
      std::size_t j = node_index(g, n);
      std::size_t li = j > 0 ? j - 1 : j;
      std::uint32_t left = nodes_[g].kids[li];
      std::uint32_t right = nodes_[g].kids[li + 1];
      std::size_t total = nodes_[left].kids.size() + nodes_[right].kids.size();
      if (total <= kMaxChildren) {
        Node& a = nodes_[left];
        Node& b = nodes_[right];
        for (std::size_t k = 0; k < b.kids.size(); ++k) {
          a.kids.push_back(b.kids[k]);
          a.caches.push_back(std::move(b.caches[k]));
        }
        for (std::uint32_t k : nodes_[left].kids) set_parent(left, k);
        reindex(left);
        free_node(right);
        Node& gn = nodes_[g];
        gn.kids.erase(gn.kids.begin() + static_cast<std::ptrdiff_t>(li + 1));
        gn.caches.erase(gn.caches.begin() + static_cast<std::ptrdiff_t>(li + 1));
        reindex(g, li + 1);
        gn.caches[li] = calc(left);
        n = g;
        continue;
      }
      // Share the children evenly; both halves then hold at least the minimum.
      boost::container::static_vector<std::uint32_t, 2 * kMaxChildren> kids;
      boost::container::static_vector<Cache, 2 * kMaxChildren> caches;
      for (std::uint32_t side : {left, right}) {
        Node& x = nodes_[side];
        for (std::size_t k = 0; k < x.kids.size(); ++k) {
          kids.push_back(x.kids[k]);
          caches.push_back(std::move(x.caches[k]));
        }
        x.kids.clear();
        x.caches.clear();
      }
      std::size_t half = total / 2;
      for (std::size_t k = 0; k < total; ++k) {
        std::uint32_t side = k < half ? left : right;
        nodes_[side].kids.push_back(kids[k]);
        nodes_[side].caches.push_back(std::move(caches[k]));
        set_parent(side, kids[k]);
      }
      reindex(left);
      reindex(right);
      nodes_[g].caches[li] = calc(left);
      nodes_[g].caches[li + 1] = calc(right);
      refresh_up(g);
      return;
    }
  }

  // Builds fresh internal nodes over leaf slots in order.
  void build_over(const std::vector<std::uint32_t>& slots) {
    nodes_.clear();
    free_nodes_.clear();
    if (slots.empty()) {
      root_ = kNoSlot;
      root_cache_ = empty_cache();
      return;
    }
    std::vector<std::uint32_t> level = slots;
    std::vector<Cache> level_caches;
    level_caches.reserve(slots.size());
    for (std::uint32_t s : slots) level_caches.push_back(T::leaf_cache(*leaves_[s].elem));
    std::uint32_t height = 1;
    for (;;) {
      // Nodes about three-quarters full, so that the first inserts do not
      // split every node; never below the minimum fill.
      std::size_t c = level.size();
      std::size_t m = std::max<std::size_t>(
          1, std::min((c + kBuildFill - 1) / kBuildFill, c / kMinChildren));
      std::vector<std::uint32_t> up;
      std::vector<Cache> up_caches;
      up.reserve(m);
      up_caches.reserve(m);
      std::size_t pos = 0;
      for (std::size_t k = 0; k < m; ++k) {
        std::size_t size = c / m + (k < c % m ? 1 : 0);
        std::uint32_t n = alloc_node(height);
        for (std::size_t x = 0; x < size; ++x, ++pos) {
          nodes_[n].kids.push_back(level[pos]);
          nodes_[n].caches.push_back(std::move(level_caches[pos]));
          set_parent(n, level[pos]);
        }
        reindex(n);
        up.push_back(n);
        up_caches.push_back(calc(n));
      }
      if (m == 1) {
        root_ = up[0];
        nodes_[root_].parent = kNoSlot;
        root_cache_ = std::move(up_caches[0]);
        return;
      }
      level = std::move(up);
      level_caches = std::move(up_caches);
      ++height;
    }
  }

  template <class Filter, class F>
  void visit_filtered_node(std::uint32_t n, Filter& filter, F& f) const {
    const Node& node = nodes_[n];
    for (std::size_t i = 0; i < node.kids.size(); ++i) {
      if (!filter(node.caches[i])) continue;
      if (node.height == 1) {
        f(handle(node.kids[i]), *leaves_[node.kids[i]].elem);
      } else {
        visit_filtered_node(node.kids[i], filter, f);
      }
    }
  }

  template <class Filter, class F>
  void update_filtered_node(std::uint32_t n, Filter& filter, F& f) {
    std::size_t count = nodes_[n].kids.size();
    for (std::size_t i = 0; i < count; ++i) {
      if (!filter(static_cast<const Cache&>(nodes_[n].caches[i]))) continue;
      std::uint32_t k = nodes_[n].kids[i];
      if (nodes_[n].height == 1) {
        f(*leaves_[k].elem);
        nodes_[n].caches[i] = T::leaf_cache(*leaves_[k].elem);
      } else {
        update_filtered_node(k, filter, f);
        nodes_[n].caches[i] = calc(k);
      }
    }
  }

  Cache check_node(std::uint32_t n, std::uint32_t height, std::size_t& seen) const {
    const Node& node = nodes_[n];
    BASE_ASSERT(node.height == height, "btree: leaves at different depths");
    BASE_ASSERT(node.kids.size() == node.caches.size(), "btree: child and cache counts differ");
    BASE_ASSERT(node.kids.size() <= kMaxChildren, "btree: overfull node");
    if (n != root_) {
      BASE_ASSERT(node.kids.size() >= kMinChildren, "btree: underfull node");
    } else if (height > 1) {
      BASE_ASSERT(node.kids.size() >= 2, "btree: root with a single child");
    }
    std::vector<Cache> actual;
    actual.reserve(node.kids.size());
    for (std::size_t i = 0; i < node.kids.size(); ++i) {
      std::uint32_t k = node.kids[i];
      if (height == 1) {
        BASE_ASSERT(k < leaves_.size() && leaves_[k].elem.has_value(), "btree: dead leaf in a node");
        BASE_ASSERT(leaves_[k].parent == n, "btree: broken leaf parent link");
        BASE_ASSERT(leaves_[k].at == i, "btree: stale position hint");
        actual.push_back(T::leaf_cache(*leaves_[k].elem));
        ++seen;
      } else {
        BASE_ASSERT(nodes_[k].parent == n, "btree: broken node parent link");
        BASE_ASSERT(nodes_[k].at == i, "btree: stale position hint");
        actual.push_back(check_node(k, height - 1, seen));
      }
      if constexpr (detail::EqualityComparable<Cache>) {
        BASE_ASSERT(actual.back() == node.caches[i], "btree: cache differs from its recomputed value");
      }
    }
    return T::calc_cache_internal(std::span<const Cache>(actual.data(), actual.size()));
  }
};

}  // namespace btree
