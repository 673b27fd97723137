#pragma once
// Element kinds used by the tree tests: runs that split and merge with an
// additive cache (and cache differences), single items with two counts, and
// ordered keys with a non-additive range cache.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "btree/btree.h"

namespace btree_test {

// A run of atoms base, base + 1, ..., each carrying the run's tag.
struct Span {
  int base = 0;
  int len = 0;
  int tag = 0;
};

struct SpanCache {
  std::int64_t len = 0;
  std::int64_t tagged = 0;  // atoms with a non-zero tag
  // Runs with a non-zero tag: a cut run counts twice, so this part is not
  // additive over cuts (as a per-leaf flag is not).
  std::int64_t tagged_runs = 0;
  bool operator==(const SpanCache&) const = default;
};

struct SpanTrait {
  using Elem = Span;
  using Cache = SpanCache;
  using CacheDiff = SpanCache;

  static Cache leaf_cache(const Span& r) { return {r.len, r.tag != 0 ? r.len : 0, r.tag != 0 ? 1 : 0}; }
  static Cache calc_cache_internal(std::span<const Cache> cs) {
    Cache c;
    for (const Cache& x : cs) {
      c.len += x.len;
      c.tagged += x.tagged;
      c.tagged_runs += x.tagged_runs;
    }
    return c;
  }
  static btree::Offset rle_len(const Span& r) { return static_cast<btree::Offset>(r.len); }
  static Span split(Span& r, btree::Offset off) {
    int o = static_cast<int>(off);
    Span right{r.base + o, r.len - o, r.tag};
    r.len = o;
    return right;
  }
  static bool can_merge(const Span& a, const Span& b) {
    return a.len > 0 && b.len > 0 && a.tag == b.tag && a.base + a.len == b.base;
  }
  static void merge_right(Span& a, Span&& b) { a.len += b.len; }
  static void merge_left(Span& b, Span&& a) {
    b.base = a.base;
    b.len += a.len;
  }
  static CacheDiff cache_diff(const Cache& from, const Cache& to) {
    return {to.len - from.len, to.tagged - from.tagged, to.tagged_runs - from.tagged_runs};
  }
  static void apply_cache_diff(Cache& c, const CacheDiff& d) {
    c.len += d.len;
    c.tagged += d.tagged;
    c.tagged_runs += d.tagged_runs;
  }
};

using SpanTree = btree::BTree<SpanTrait>;

// The same runs without cache differences: every change recomputes the
// caches from the children, the reference for SpanTree's differences.
struct RecomputedSpanTrait {
  using Elem = Span;
  using Cache = SpanCache;
  static Cache leaf_cache(const Span& r) { return SpanTrait::leaf_cache(r); }
  static Cache calc_cache_internal(std::span<const Cache> cs) { return SpanTrait::calc_cache_internal(cs); }
  static btree::Offset rle_len(const Span& r) { return SpanTrait::rle_len(r); }
  static Span split(Span& r, btree::Offset off) { return SpanTrait::split(r, off); }
  static bool can_merge(const Span& a, const Span& b) { return SpanTrait::can_merge(a, b); }
  static void merge_right(Span& a, Span&& b) { SpanTrait::merge_right(a, std::move(b)); }
  static void merge_left(Span& b, Span&& a) { SpanTrait::merge_left(b, std::move(a)); }
};

using RecomputedSpanTree = btree::BTree<RecomputedSpanTrait>;

// Finds an atom boundary p. PreferLeft lands at the end of the run before
// the boundary, PreferRight at the start of the next run with atoms (so it
// skips zero-length runs). Beyond the end: the last run, offset = excess
// measured from its start, not found.
struct LenQuery {
  std::int64_t target;
  bool prefer_left;

  btree::FindResult find_node(std::span<const SpanCache> cs) {
    for (std::size_t i = 0; i < cs.size(); ++i) {
      if (prefer_left ? target <= cs[i].len : target < cs[i].len) return {i, true};
      target -= cs[i].len;
    }
    target += cs.back().len;
    return {cs.size() - 1, false};
  }
  btree::FindResult find_elem(const Span& r) {
    return {static_cast<std::size_t>(target), target <= r.len};
  }
};

// One list item: an identity and whether it counts as visible.
struct Item {
  int id = 0;
  bool visible = true;
};

struct ItemCache {
  std::int32_t all = 0;
  std::int32_t visible = 0;
  bool operator==(const ItemCache&) const = default;
};

struct ItemTrait {
  using Elem = Item;
  using Cache = ItemCache;
  static Cache leaf_cache(const Item& it) { return {1, it.visible ? 1 : 0}; }
  static Cache calc_cache_internal(std::span<const Cache> cs) {
    Cache c;
    for (const Cache& x : cs) {
      c.all += x.all;
      c.visible += x.visible;
    }
    return c;
  }
};

using ItemTree = btree::BTree<ItemTrait>;

// The item at index i counting all items, or only visible ones (subtrees
// without visible items are skipped).
struct IndexQuery {
  std::int32_t target;
  bool visible_only;

  std::int32_t of(const ItemCache& c) const { return visible_only ? c.visible : c.all; }
  btree::FindResult find_node(std::span<const ItemCache> cs) {
    for (std::size_t i = 0; i < cs.size(); ++i) {
      if (target < of(cs[i])) return {i, true};
      target -= of(cs[i]);
    }
    target += of(cs.back());
    return {cs.size() - 1, false};
  }
  btree::FindResult find_elem(const Item& it) {
    // Reached only through the fall-back past the end: after the last item.
    bool found = target == 0 && (!visible_only || it.visible);
    return {found ? 0u : 1u, found};
  }
};

// Ordered keys; the cache keeps the first and last key and the count, which
// is not a sum, so the tree recomputes it from the children.
struct KeyCache {
  std::optional<std::pair<int, int>> range;
  std::size_t len = 0;
  bool operator==(const KeyCache&) const = default;
};

struct KeyTrait {
  using Elem = int;
  using Cache = KeyCache;
  static Cache leaf_cache(const int& k) { return {std::make_pair(k, k), 1}; }
  static Cache calc_cache_internal(std::span<const Cache> cs) {
    Cache c;
    if (cs.empty()) return c;
    c.range = std::make_pair(cs.front().range->first, cs.back().range->second);
    for (const Cache& x : cs) c.len += x.len;
    return c;
  }
};

using KeyTree = btree::BTree<KeyTrait>;

// Binary search by the children's first keys; at the leaf, offset 1 means
// the key's place is after this leaf.
struct KeyQuery {
  int key;
  bool equal = false;

  btree::FindResult find_node(std::span<const KeyCache> cs) {
    std::size_t lo = 0, hi = cs.size();
    while (hi - lo > 1) {
      std::size_t mid = (lo + hi) / 2;
      if (cs[mid].range->first <= key) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    if (key > cs[lo].range->second && lo + 1 < cs.size()) return {lo + 1, true};
    return {lo, true};
  }
  btree::FindResult find_elem(const int& k) {
    equal = k == key;
    return {static_cast<std::size_t>(key > k ? 1 : 0), true};
  }
};

}  // namespace btree_test
