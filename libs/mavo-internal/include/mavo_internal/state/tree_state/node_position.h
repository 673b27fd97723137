#pragma once
// The key of a tree node among its siblings: the fractional index the
// placing op chose, with that op's (lamport, peer) to break ties between
// concurrent placements that chose the same index.
#include <compare>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mavo_common/id.h"
#include "mavo_fractional_index/fractional_index.h"

namespace mavo_internal::state::tree_state {

using mavo_common::IdLp;
using mavo_common::TreeID;
using mavo_fractional_index::FractionalIndex;

struct NodePosition {
  FractionalIndex position;
  IdLp idlp;

  NodePosition() = default;
  NodePosition(FractionalIndex p, IdLp id) : position(std::move(p)), idlp(id) {}

  // Index bytes, then lamport, then peer.
  friend std::strong_ordering operator<=>(const NodePosition& a, const NodePosition& b) {
    if (auto c = a.position <=> b.position; c != 0) return c;
    return a.idlp <=> b.idlp;
  }
  friend bool operator==(const NodePosition& a, const NodePosition& b) {
    return a.idlp == b.idlp && a.position == b.position;
  }

  // "NodePosition { position: FractionalIndex([128]), idlp: L1@2 }"
  std::string debug_string() const;
};

// Sibling order: the position, then the node id. Equal positions come only
// from a peer that repeated a lamport; the id keeps every replica's order
// the same.
inline std::strong_ordering compare_siblings(const NodePosition& a, TreeID ia, const NodePosition& b,
                                             TreeID ib) {
  if (auto c = a <=> b; c != 0) return c;
  return ia <=> ib;
}

// Where a node inserted at a sibling index goes.
struct FractionalIndexGenResult {
  enum class Kind : std::uint8_t { Single, Respread, NotEnabled };

  Kind kind = Kind::NotEnabled;
  // Single: the new node's index.
  FractionalIndex single;
  // Respread: the new node first, then siblings that must move to the
  // following indexes, in order.
  std::vector<std::pair<TreeID, FractionalIndex>> respread;

  static FractionalIndexGenResult Single(FractionalIndex f) {
    FractionalIndexGenResult r;
    r.kind = Kind::Single;
    r.single = std::move(f);
    return r;
  }
  static FractionalIndexGenResult Respread(std::vector<std::pair<TreeID, FractionalIndex>> v) {
    FractionalIndexGenResult r;
    r.kind = Kind::Respread;
    r.respread = std::move(v);
    return r;
  }
  static FractionalIndexGenResult NotEnabled() { return FractionalIndexGenResult(); }

  friend bool operator==(const FractionalIndexGenResult& a, const FractionalIndexGenResult& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == Kind::Single) return a.single == b.single;
    return a.respread == b.respread;
  }
  std::string debug_string() const;
};

}  // namespace mavo_internal::state::tree_state
