#pragma once
// Handles and cursors into a btree::BTree.
#include <cstddef>
#include <cstdint>

#include <boost/container/small_vector.hpp>

#include "base/hash_map.h"

namespace btree {

inline constexpr std::uint32_t kNoSlot = UINT32_MAX;

// Offsets inside elements and element lengths: 64-bit on every build, so
// that very long runs fit on 32-bit targets too.
using Offset = std::uint64_t;

// A leaf: its arena slot and the slot's generation when the leaf was made.
// Stays valid while the element stays in the tree, whatever splits and
// rebalancing do around it; once the element is removed the slot's
// generation moves on, so an old handle is recognised as stale.
struct LeafHandle {
  std::uint32_t slot = kNoSlot;
  std::uint32_t generation = 0;

  friend bool operator==(const LeafHandle&, const LeafHandle&) = default;
  // An arbitrary but fixed order (by slot), for sorting and grouping; it is
  // not the document order (use BTree::compare_cursors for that).
  friend bool operator<(const LeafHandle& a, const LeafHandle& b) {
    return a.slot != b.slot ? a.slot < b.slot : a.generation < b.generation;
  }
  std::uint64_t hash_value() const {
    return base::mix64((std::uint64_t{slot} << 32) | generation);
  }
};

// A position: a leaf and an offset inside its element (0 = before it; for
// elements without a length, 1 = after it).
struct Cursor {
  LeafHandle leaf;
  Offset offset = 0;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

// What a finder answers at one level: the child (or, at a leaf, the offset)
// to take, and whether the target really lies there. A child index past the
// last child means the last child.
struct FindResult {
  Offset index = 0;
  bool found = true;
};

struct QueryResult {
  Cursor cursor;
  bool found = false;
  LeafHandle leaf() const { return cursor.leaf; }
  Offset offset() const { return cursor.offset; }
};

using SplitLeaves = boost::container::small_vector<LeafHandle, 2>;

struct InsertResult {
  LeafHandle leaf;      // the leaf that now holds the inserted element
  SplitLeaves splits;   // leaves that splitting an existing leaf created
};

// One change to part [start, end) of one leaf's element (batch updates).
template <class U>
struct RangeUpdate {
  LeafHandle leaf;
  Offset start = 0;
  Offset end = 0;
  U value;
};

}  // namespace btree
