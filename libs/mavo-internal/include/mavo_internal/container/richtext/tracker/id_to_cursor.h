#pragma once
// For every op a tracker replayed: the rope leaves that hold the atoms it
// inserted, the rope ids of the atoms it deleted, or the anchor a move made
// and the atom it removed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/hash_map.h"
#include "btree/btree.h"
#include "mavo_common/span.h"

namespace mavo_internal::container::richtext::tracker::id_to_cursor {

using btree::LeafHandle;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::IdSpan;
using mavo_common::PeerID;

namespace insert_set {

struct Insert {
  LeafHandle leaf;
  std::uint32_t len = 0;
  friend bool operator==(const Insert&, const Insert&) = default;
};

struct InsertSetBTreeTrait {
  using Elem = Insert;
  using Cache = std::uint64_t;
  static Cache leaf_cache(const Elem& e) { return e.len; }
  static Cache calc_cache_internal(std::span<const Cache> c) {
    Cache s = 0;
    for (Cache x : c) s += x;
    return s;
  }
  static btree::Offset rle_len(const Elem& e) { return e.len; }
  static Elem split(Elem& e, btree::Offset off) {
    Elem r{e.leaf, e.len - static_cast<std::uint32_t>(off)};
    e.len = static_cast<std::uint32_t>(off);
    return r;
  }
  static bool can_merge(const Elem& a, const Elem& b) { return a.leaf == b.leaf; }
  static void merge_right(Elem& a, Elem&& b) { a.len += b.len; }
};

struct LargeInsertSet {
  btree::BTree<InsertSetBTreeTrait> tree;
  std::uint32_t len = 0;
};

// The leaves of one fragment's atoms, in counter order.
class InsertSet {
 public:
  static constexpr std::size_t kLargeAt = 32;
  using Small = boost::container::small_vector<Insert, 1>;

  InsertSet() = default;
  InsertSet(LeafHandle leaf, std::uint32_t len) : len_(len) { set_.push_back({leaf, len}); }
  InsertSet(Small set, std::uint32_t len) : set_(std::move(set)), len_(len) {}

  std::uint32_t rle_len() const { return large_ ? large_->len : len_; }
  bool is_large() const { return large_ != nullptr; }
  const Small& small() const { return set_; }
  // Whether one more atom in `leaf` extends the last piece.
  bool extends_with(LeafHandle leaf) const { return !large_ && !set_.empty() && set_.back().leaf == leaf; }
  // Adds that atom (extends_with holds).
  void extend_by_one() {
    ++set_.back().len;
    ++len_;
  }

  std::optional<LeafHandle> get(std::uint32_t offset) const;
  void update(std::uint32_t from, std::uint32_t to, LeafHandle leaf);
  // Calls f(from, to, leaf) for the pieces' parts inside [from, to), in order.
  template <class F>
  void iter_range(std::uint32_t from, std::uint32_t to, F&& f) const;
  // One leaf per atom (at most 256 atoms), for batch rewrites.
  void expand_into(std::span<LeafHandle> slots) const;
  void assign_from_slots(std::span<const LeafHandle> slots);

 private:
  void to_large();
  Small set_;
  std::uint32_t len_ = 0;
  std::unique_ptr<LargeInsertSet> large_;
};

}  // namespace insert_set

using insert_set::InsertSet;

struct MoveCursor {
  LeafHandle to;  // the leaf of the anchor the move made
  ID from;        // the rope id of the atom it removed
};

// What the ops [counter, counter + len) of a fragment did.
struct Cursor {
  std::variant<InsertSet, IdSpan, MoveCursor> v;

  static Cursor insert(InsertSet s) { return Cursor{std::move(s)}; }
  static Cursor delete_(IdSpan s) { return Cursor{s}; }
  static Cursor move(LeafHandle to, ID from) { return Cursor{MoveCursor{to, from}}; }
  std::uint32_t rle_len() const;
  bool can_merge(const Cursor& next) const;
  void merge_right(const Cursor& next);
};

struct Fragment {
  // Built in the array's slot: a cursor moves once, not through a temporary.
  Fragment(Counter c, Cursor&& cur) : counter(c), cursor(std::move(cur)) {}
  // An insert's atoms in one leaf, built in place.
  Fragment(Counter c, LeafHandle leaf, std::uint32_t len)
      : counter(c), cursor{decltype(Cursor::v)(std::in_place_type<InsertSet>, leaf, len)} {}
  Counter counter = 0;
  Cursor cursor;
};

struct CursorSlice {
  struct Insert {
    IdSpan id_span;
    LeafHandle leaf;
  };
  struct Delete {
    IdSpan span;
  };
  struct Move {
    ID from;
    ID op_id;
    LeafHandle to;
  };
  std::variant<Insert, Delete, Move> v;
};

class IdToCursor {
 public:
  static constexpr std::uint32_t kMaxFragment = 256;

  void insert(PeerID peer, Counter counter, Cursor cursor);
  // insert of Cursor::insert(InsertSet(leaf, len)), without building it
  // when the atoms join the last fragment or fit one.
  void insert_leaf(PeerID peer, Counter counter, LeafHandle leaf, std::uint32_t len);
  void insert_without_split(PeerID peer, Counter counter, Cursor cursor);
  std::optional<LeafHandle> get_insert(ID id) const;
  void update_insert(IdSpan span, LeafHandle leaf);
  void update_insert_batch(std::vector<std::pair<IdSpan, LeafHandle>> list);
  // f(const CursorSlice&) for exactly the ops of the span, in counter order.
  template <class F>
  void iter(IdSpan span, F&& f) const;

  const std::vector<Fragment>* fragments(PeerID peer) const {
    auto it = map_.find(peer);
    return it == map_.end() ? nullptr : &it->second;
  }

 private:
  // Index of the last fragment starting at or before `counter` (0 when the
  // counter lies before all of them).
  static std::size_t find_fragment(const std::vector<Fragment>& arr, Counter counter);
  // Whether `n` atoms from `counter` may join fragment `last` of `llen`.
  static bool may_join(const Fragment& last, std::uint32_t llen, Counter counter, std::uint32_t n) {
    return static_cast<std::int64_t>(counter) == static_cast<std::int64_t>(last.counter) + llen &&
           llen + n <= kMaxFragment - 1;
  }
  struct Triple {
    std::uint32_t from;
    std::uint32_t to;
    LeafHandle leaf;
  };
  template <class G>
  static void walk_span(std::vector<Fragment>& arr, IdSpan span, G&& g);

  base::HashMap<PeerID, std::vector<Fragment>> map_;
};

// ---- templates ----

template <class F>
void insert_set::InsertSet::iter_range(std::uint32_t from, std::uint32_t to, F&& f) const {
  if (from >= to) return;
  if (!large_) {
    std::uint32_t o = 0;
    for (const Insert& p : set_) {
      const std::uint32_t ps = o;
      const std::uint32_t pe = o + p.len;
      o = pe;
      if (pe <= from) continue;
      if (ps >= to) break;
      f(std::max(ps, from), std::min(pe, to), p.leaf);
    }
    return;
  }
  struct ByLen {
    std::uint64_t remaining;
    btree::FindResult find_node(std::span<const std::uint64_t> caches) {
      for (std::size_t i = 0; i < caches.size(); ++i) {
        if (remaining < caches[i]) return {i, true};
        remaining -= caches[i];
      }
      remaining += caches.back();
      return {caches.size() - 1, false};
    }
    btree::FindResult find_elem(const Insert& e) { return {remaining, remaining < e.len}; }
  };
  ByLen finder{from};
  std::optional<btree::QueryResult> q = large_->tree.query(finder);
  if (!q) return;
  std::uint64_t o = from - q->offset();
  for (auto it = large_->tree.iter_from(q->leaf()).begin(); it != large_->tree.iter().end(); ++it) {
    const std::uint64_t ps = o;
    const std::uint64_t pe = o + it->len;
    o = pe;
    if (ps >= to) break;
    if (pe <= from) continue;
    f(static_cast<std::uint32_t>(std::max<std::uint64_t>(ps, from)),
      static_cast<std::uint32_t>(std::min<std::uint64_t>(pe, to)), it->leaf);
  }
}

template <class F>
void IdToCursor::iter(IdSpan span, F&& f) const {
  std::int64_t lo = span.counter.lowest();
  std::int64_t hi = span.counter.highest() + 1;
  if (lo >= hi) return;
  auto it = map_.find(span.peer);
  if (it == map_.end()) return;
  const std::vector<Fragment>& arr = it->second;
  if (arr.empty()) return;
  const PeerID peer = span.peer;
  for (std::size_t i = find_fragment(arr, static_cast<Counter>(lo)); i < arr.size(); ++i) {
    const Fragment& fr = arr[i];
    const std::int64_t fc = fr.counter;
    if (fc >= hi) break;
    // The fragment's atoms [u, t) in the span, for a fragment of `len` atoms
    // that starts below `hi`: one kind test per fragment gives its length.
    const auto part = [&](std::int64_t len, auto&& g) {
      if (fc + len <= lo) return;
      g(static_cast<std::uint32_t>(std::max<std::int64_t>(lo - fc, 0)),
        static_cast<std::uint32_t>(std::min<std::int64_t>(hi - fc, len)));
    };
    if (const InsertSet* s = std::get_if<InsertSet>(&fr.cursor.v)) {
      part(s->rle_len(), [&](std::uint32_t u, std::uint32_t t) {
        s->iter_range(u, t, [&](std::uint32_t a, std::uint32_t b, LeafHandle leaf) {
          f(CursorSlice{CursorSlice::Insert{
              IdSpan(peer, fr.counter + static_cast<Counter>(a), fr.counter + static_cast<Counter>(b)), leaf}});
        });
      });
    } else if (const IdSpan* d = std::get_if<IdSpan>(&fr.cursor.v)) {
      part(static_cast<std::int64_t>(d->atom_len()), [&](std::uint32_t u, std::uint32_t t) {
        if (u < t) f(CursorSlice{CursorSlice::Delete{d->slice(u, t)}});
      });
    } else {
      const MoveCursor& m = std::get<MoveCursor>(fr.cursor.v);
      part(1, [&](std::uint32_t, std::uint32_t) { f(CursorSlice{CursorSlice::Move{m.from, ID(peer, fr.counter), m.to}}); });
    }
  }
}

}  // namespace mavo_internal::container::richtext::tracker::id_to_cursor
