/*
 * Keeps every inserted atom in one vector in document order and never removes one; deletions are
 * recorded beside it by id, so an older version is read by filtering. Callers pass the version an
 * op was made at: insert and targets resolve positions in that version, and del takes ids such as
 * those targets returns. An op's origins must already be in the vector, because index_of panics on
 * an unknown id.
 */
#pragma once
// A sequence CRDT model for tests and benchmarks: the tracker's Fugue rule
// over a plain vector of atoms, each with its own id and origins.
#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "base/panic.h"
#include "mavo_common/id.h"
#include "mavo_internal/version.h"

namespace test_support {

using mavo_common::ID;
using mavo_internal::version::VersionVector;

// The same integration rule over a plain vector of atoms.
struct Naive {
  struct Atom {
    ID id;
    // Ids rather than indices, because an insert shifts the atoms behind it; nullopt stands for
    // the start or end of the sequence.
    std::optional<ID> left, right;
  };
  std::vector<Atom> atoms;
  std::map<ID, std::vector<ID>> deleted_by;  // atom -> ops deleting it

  static bool in(const VersionVector& v, ID id) { return id.counter < v.clamped(id.peer); }
  // Concurrent ops may delete the same atom, so it is hidden at v as soon as v includes one of
  // them.
  bool visible(const VersionVector& v, const Atom& a) const {
    if (!in(v, a.id)) return false;
    auto it = deleted_by.find(a.id);
    if (it == deleted_by.end()) return true;
    return std::none_of(it->second.begin(), it->second.end(), [&](ID op) { return in(v, op); });
  }
  std::vector<std::size_t> vis(const VersionVector& v) const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      if (visible(v, atoms[i])) out.push_back(i);
    }
    return out;
  }
  std::vector<ID> seq(const VersionVector& v) const {
    std::vector<ID> out;
    for (std::size_t i : vis(v)) out.push_back(atoms[i].id);
    return out;
  }
  std::size_t index_of(ID id) const {
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      if (atoms[i].id == id) return i;
    }
    base::panic("naive: no such atom");
  }
  // `hidden` is visible at v but already removed by the op being applied.
  void insert(const VersionVector& v, std::size_t pos, ID id, std::size_t n, std::optional<ID> hidden = {}) {
    std::vector<std::size_t> vs = vis(v);
    // pos was counted without the hidden atom, so it must not take up a slot; it can still become
    // the right origin below.
    if (hidden) vs.erase(std::find(vs.begin(), vs.end(), index_of(*hidden)));
    std::size_t start = pos == 0 ? 0 : vs[pos - 1] + 1;
    std::optional<ID> left;
    if (pos > 0) left = atoms[vs[pos - 1]].id;
    std::optional<ID> right;
    std::vector<std::size_t> between;
    for (std::size_t i = start; i < atoms.size(); ++i) {
      // The right origin is the first atom v knows, even a deleted one; the unknown atoms before
      // it are concurrent and compete for the place.
      if (!in(v, atoms[i].id)) {
        between.push_back(i);
        continue;
      }
      right = atoms[i].id;
      break;
    }
    auto parent_of = [&](std::optional<ID> r) -> std::optional<std::size_t> {
      if (!r) return std::nullopt;
      std::size_t i = index_of(*r);
      if (atoms[i].left == left) return i;
      return std::nullopt;
    };
    std::optional<std::size_t> our_parent = parent_of(right);
    std::size_t at = start;
    bool scanning = false;
    std::vector<ID> visited;
    for (std::size_t i : between) {
      const Atom& o = atoms[i];
      bool same = o.left == left;
      // An atom hanging off one already visited belongs to that run; anything else ends the
      // conflict zone.
      if (!same && !(o.left && std::find(visited.begin(), visited.end(), *o.left) != visited.end())) break;
      visited.push_back(o.id);
      if (same) {
        int cmp = 0;
        if (o.right != right) {
          auto op = parent_of(o.right);
          if (!op && !our_parent) cmp = 0;
          else if (!op) cmp = 1;
          else if (!our_parent) cmp = -1;
          else cmp = *op < *our_parent ? -1 : (*op > *our_parent ? 1 : 0);
        }
        // While scanning, `at` stays put until a later sibling settles the order. On a full tie
        // the lower peer goes first: peers 1 and 2 both inserting into an empty vector give 1, 2
        // whichever is applied first.
        if (cmp < 0) {
          scanning = true;
        } else if (cmp == 0 && o.id.peer > id.peer) {
          break;
        } else {
          scanning = false;
        }
      }
      if (!scanning) at = i + 1;
    }
    std::vector<Atom> add;
    for (std::size_t k = 0; k < n; ++k) {
      // Each later atom has its predecessor as left origin, which keeps the run together.
      Atom a{ID(id.peer, id.counter + static_cast<int>(k)), k == 0 ? left : std::optional<ID>(ID(id.peer, id.counter + static_cast<int>(k) - 1)), right};
      add.push_back(a);
    }
    atoms.insert(atoms.begin() + static_cast<std::ptrdiff_t>(at), add.begin(), add.end());
  }
  std::vector<ID> targets(const VersionVector& v, std::size_t pos, std::size_t n) const {
    std::vector<std::size_t> vs = vis(v);
    std::vector<ID> out;
    for (std::size_t k = 0; k < n; ++k) out.push_back(atoms[vs[pos + k]].id);
    return out;
  }
  void del(ID op, const std::vector<ID>& t) {
    for (std::size_t k = 0; k < t.size(); ++k) deleted_by[t[k]].push_back(ID(op.peer, op.counter + static_cast<int>(k)));
  }
};


}  // namespace test_support
