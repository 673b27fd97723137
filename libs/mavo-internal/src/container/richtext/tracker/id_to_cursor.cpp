/*
 * Maps op ids to the tracker leaves that hold them. Each peer has a vector of fragments in
 * ascending counter order, and a fragment's cursor is an insert set, an id span or a move. New
 * fragments go on at the end, lookups pick a fragment by counter and then a run by offset, and
 * updates point ranges of ids at another leaf without changing any length. The search relies on
 * that ascending order, so whoever appends must keep it.
 */
#include "mavo_internal/container/richtext/tracker/id_to_cursor.h"

#include <algorithm>

#include "base/panic.h"

namespace mavo_internal::container::richtext::tracker::id_to_cursor {

namespace insert_set {

namespace {
// Walks down the tree by summed length, using up `remaining` on the way, so each query needs a
// fresh value. With caches {4, 3} and remaining 5, the first child takes 4 and the search enters
// the second with 1 left.
struct ByLen {
  std::uint64_t remaining;
  btree::FindResult find_node(std::span<const std::uint64_t> caches) {
    for (std::size_t i = 0; i < caches.size(); ++i) {
      if (remaining < caches[i]) return {i, true};
      remaining -= caches[i];
    }
    // Past the end: the last child's length is added back so that `remaining` counts from that
    // child's start. Caches {4, 3} and remaining 7 end at the second child with 3, marked as not
    // found.
    remaining += caches.back();
    return {caches.size() - 1, false};
  }
  btree::FindResult find_elem(const Insert& e) { return {remaining, remaining < e.len}; }
};
}  // namespace

std::optional<LeafHandle> InsertSet::get(std::uint32_t offset) const {
  if (!large_) {
    std::uint32_t sum = 0;
    for (const Insert& p : set_) {
      sum += p.len;
      // The strict comparison gives a boundary offset to the run that starts there: with lengths
      // {2, 3}, offset 2 falls in the second run.
      if (sum > offset) return p.leaf;
    }
    return std::nullopt;
  }
  ByLen f{offset};
  std::optional<btree::QueryResult> q = large_->tree.query(f);
  if (!q || !q->found) return std::nullopt;
  return large_->tree.elem(q->leaf()).leaf;
}

// Moves the runs into a tree. From then on `large_` being set decides which form is read, so the
// small vector is emptied.
void InsertSet::to_large() {
  auto l = std::make_unique<LargeInsertSet>();
  l->tree = btree::BTree<InsertSetBTreeTrait>::from_elems(std::vector<Insert>(set_.begin(), set_.end()));
  l->len = len_;
  large_ = std::move(l);
  set_.clear();
  set_.shrink_to_fit();
}

// Points offsets [from, to) at `leaf`, keeping the total length. The small form is rebuilt run by
// run: setting 1..3 of a single run A of 5 to B gives A1, B2, A2.
void InsertSet::update(std::uint32_t from, std::uint32_t to, LeafHandle leaf) {
  BASE_ASSERT(from <= to, "assertion failed: from <= to");
  BASE_ASSERT(to <= rle_len(), "assertion failed: to <= self.rle_len()");
  if (from == to) return;
  if (!large_ && set_.size() >= kLargeAt) to_large();
  if (!large_) {
    Small out;
    // A range inside one run turns it into three, so at most two runs are added.
    out.reserve(set_.size() + 2);
    std::uint32_t o = 0;
    for (const Insert& p : set_) {
      const std::uint32_t ps = o;
      const std::uint32_t pe = o + p.len;
      o = pe;
      if (pe <= from) {
        out.push_back(p);
        continue;
      }
      if (ps >= to) {
        out.push_back(p);
        continue;
      }
      if (ps < from) out.push_back({p.leaf, from - ps});
      // Only the run that holds `from` writes the new run; later overlapped runs add at most their
      // tail. Runs A2, B3 with 1..4 set to C become A1, C3, B1.
      if (ps <= from) out.push_back({leaf, to - from});
      if (pe > to) out.push_back({p.leaf, pe - to});
    }
    set_ = std::move(out);
    return;
  }
  auto& tree = large_->tree;
  ByLen fs{from};
  btree::Cursor start = tree.query(fs)->cursor;
  btree::Cursor end;
  // No element holds the offset equal to the total length, so the tree's end cursor closes the
  // range instead of a query.
  if (to == large_->len) {
    end = *tree.end_cursor();
  } else {
    ByLen fe{to};
    end = tree.query(fe)->cursor;
  }
  tree.update(start, end, [leaf](Insert& e) { e.leaf = leaf; });
}

// Writes one slot per id, so `slots` must have room for rle_len() entries.
void InsertSet::expand_into(std::span<LeafHandle> slots) const {
  std::size_t k = 0;
  iter_range(0, rle_len(), [&](std::uint32_t a, std::uint32_t b, LeafHandle leaf) {
    for (std::uint32_t i = a; i < b; ++i) slots[k++] = leaf;
  });
}

// Counterpart of expand_into: packs equal neighbours back into runs, so A, A, B becomes A2, B1.
// The slots must number rle_len(), because the old length is kept. The result is in small form,
// whatever its run count.
void InsertSet::assign_from_slots(std::span<const LeafHandle> slots) {
  Small out;
  for (const LeafHandle& h : slots) {
    if (!out.empty() && out.back().leaf == h) {
      ++out.back().len;
    } else {
      out.push_back({h, 1});
    }
  }
  const std::uint32_t n = rle_len();
  large_.reset();
  set_ = std::move(out);
  len_ = n;
}

}  // namespace insert_set

namespace {
// Fragments find_fragment tries from the end before it searches.
constexpr std::size_t kNearFragments = 4;
}  // namespace

std::uint32_t Cursor::rle_len() const {
  if (const InsertSet* s = std::get_if<InsertSet>(&v)) return s->rle_len();
  if (const IdSpan* d = std::get_if<IdSpan>(&v)) return static_cast<std::uint32_t>(d->atom_len());
  return 1;
}

// An insert set takes in only a small one-atom insert, and id spans join when they are mergeable.
// A move never joins anything.
bool Cursor::can_merge(const Cursor& next) const {
  if (const InsertSet* a = std::get_if<InsertSet>(&v)) {
    const InsertSet* b = std::get_if<InsertSet>(&next.v);
    if (!b || b->is_large() || b->rle_len() != 1) return false;
    return a->extends_with(b->small().front().leaf);
  }
  if (const IdSpan* a = std::get_if<IdSpan>(&v)) {
    const IdSpan* b = std::get_if<IdSpan>(&next.v);
    return b && a->is_mergable(*b);
  }
  return false;
}

// Call only after can_merge has agreed: std::get throws when the two kinds differ, and the leaf of
// `next` is not compared again here.
void Cursor::merge_right(const Cursor& next) {
  if (InsertSet* a = std::get_if<InsertSet>(&v)) {
    const InsertSet& b = std::get<InsertSet>(next.v);
    BASE_ASSERT(b.rle_len() == 1, "assertion failed: b.len == 1");
    a->extend_by_one();
    return;
  }
  std::get<IdSpan>(v).merge(std::get<IdSpan>(next.v));
}

// Gives the index of the last fragment that starts at or before `counter`. It gives 0 also when
// there is none or `arr` is empty, so callers check for that themselves. With starts {0, 10, 20,
// 30, 40, 50} and counter 15, the four near ones all start later and the search over {0, 10}
// yields 1.
std::size_t IdToCursor::find_fragment(const std::vector<Fragment>& arr, Counter counter) {
  // Checkouts mostly walk the latest ops: the last few fragments need no
  // search.
  const std::size_t n = arr.size();
  const std::size_t near = std::min(n, kNearFragments);
  for (std::size_t k = 1; k <= near; ++k) {
    if (arr[n - k].counter <= counter) return n - k;
  }
  auto it = std::upper_bound(arr.begin(), arr.end() - static_cast<std::ptrdiff_t>(near), counter,
                             [](Counter c, const Fragment& f) { return c < f.counter; });
  if (it == arr.begin()) return 0;
  return static_cast<std::size_t>(it - arr.begin()) - 1;
}

void IdToCursor::insert(PeerID peer, Counter counter, Cursor cursor) {
  std::vector<Fragment>& arr = map_[peer];
  if (!arr.empty()) {
    Fragment& last = arr.back();
    if (may_join(last, last.cursor.rle_len(), counter, cursor.rle_len()) && last.cursor.can_merge(cursor)) {
      last.cursor.merge_right(cursor);
      return;
    }
  }
  if (InsertSet* s = std::get_if<InsertSet>(&cursor.v); s && s->rle_len() > kMaxFragment) {
    // Every piece below is built from one leaf, so a set with several runs could not be cut this
    // way.
    BASE_ASSERT(!s->is_large() && s->small().size() == 1, "assertion failed: set.set.len() == 1");
    const LeafHandle leaf = s->small().front().leaf;
    std::uint32_t left = s->rle_len();
    Counter c = counter;
    // A length of 2 * kMaxFragment + 1 becomes two full fragments and one of length 1, each
    // starting where the one before ends.
    while (left > 0) {
      const std::uint32_t n = std::min(left, kMaxFragment);
      arr.emplace_back(c, Cursor::insert(InsertSet(leaf, n)));
      c += static_cast<Counter>(n);
      left -= n;
    }
    return;
  }
  arr.emplace_back(counter, std::move(cursor));
}

// Does the work of insert for a plain run without building a Cursor first; runs above kMaxFragment
// go through insert, which cuts them.
void IdToCursor::insert_leaf(PeerID peer, Counter counter, LeafHandle leaf, std::uint32_t len) {
  if (len > kMaxFragment) {
    insert(peer, counter, Cursor::insert(InsertSet(leaf, len)));
    return;
  }
  std::vector<Fragment>& arr = map_[peer];
  // As insert's merge: only a one-atom insert joins the last fragment.
  if (len == 1 && !arr.empty()) {
    Fragment& last = arr.back();
    InsertSet* s = std::get_if<InsertSet>(&last.cursor.v);
    if (s != nullptr && s->extends_with(leaf) && may_join(last, s->rle_len(), counter, 1)) {
      s->extend_by_one();
      return;
    }
  }
  arr.emplace_back(counter, leaf, len);
}

// Appends the cursor whole, neither joined nor cut, so a fragment made here may be longer than
// kMaxFragment.
void IdToCursor::insert_without_split(PeerID peer, Counter counter, Cursor cursor) {
  map_[peer].emplace_back(counter, std::move(cursor));
}

std::optional<LeafHandle> IdToCursor::get_insert(ID id) const {
  auto it = map_.find(id.peer);
  if (it == map_.end() || it->second.empty()) return std::nullopt;
  const std::vector<Fragment>& arr = it->second;
  const std::size_t i = find_fragment(arr, id.counter);
  const Fragment& f = arr[i];
  // find_fragment answers 0 even for a counter below the first fragment, which would make the
  // offset negative.
  BASE_ASSERT(f.counter <= id.counter, "assertion failed: id is not before the peer's first fragment");
  const std::int64_t offset = static_cast<std::int64_t>(id.counter) - f.counter;
  // The id lies in a gap after this fragment or past the peer's last one.
  if (offset >= f.cursor.rle_len()) return std::nullopt;
  if (const InsertSet* s = std::get_if<InsertSet>(&f.cursor.v)) {
    return s->get(static_cast<std::uint32_t>(offset));
  }
  if (const MoveCursor* m = std::get_if<MoveCursor>(&f.cursor.v)) return m->to;
  base::panic("internal error: get_insert on Delete");
}

// Calls g(index, fragment, from, to) for each fragment the span overlaps, with offsets relative to
// that fragment. Fragments 0..10 and 10..15 with span 8..12 give (0, 8, 10) and then (1, 0, 2).
template <class G>
void IdToCursor::walk_span(std::vector<Fragment>& arr, IdSpan span, G&& g) {
  const std::int64_t end = span.counter.end;
  std::int64_t cur = span.counter.start;
  for (std::size_t i = find_fragment(arr, span.counter.start); i < arr.size() && cur < end; ++i) {
    Fragment& f = arr[i];
    const std::int64_t flen = f.cursor.rle_len();
    // A gap between fragments stops the walk early, and the assertion after the loop then fails.
    if (cur >= f.counter + flen || cur < f.counter) break;
    const auto from = static_cast<std::uint32_t>(cur - f.counter);
    const auto to = static_cast<std::uint32_t>(std::min<std::int64_t>(flen, end - f.counter));
    g(i, f, from, to);
    cur = f.counter + static_cast<std::int64_t>(to);
  }
  BASE_ASSERT(cur >= end, "assertion failed: the span is covered by insert fragments");
}

void IdToCursor::update_insert(IdSpan span, LeafHandle leaf) {
  if (span.is_empty()) return;
  auto it = map_.find(span.peer);
  BASE_ASSERT(it != map_.end(), "assertion failed: the peer has fragments");
  walk_span(it.value(), span, [&](std::size_t, Fragment& f, std::uint32_t from, std::uint32_t to) {
    InsertSet* s = std::get_if<InsertSet>(&f.cursor.v);
    if (!s) {
      if (std::holds_alternative<MoveCursor>(f.cursor.v)) {
        base::panic("internal error: entered unreachable code: update_insert on Move");
      }
      base::panic("internal error: entered unreachable code: update_insert on Delete");
    }
    s->update(from, to, leaf);
  });
}

// Groups the changes by peer and then by fragment, so that a fragment with many changes is
// rewritten once. Both sorts are stable: where ranges overlap, the later list entry wins, as if
// update_insert had run for each in turn.
void IdToCursor::update_insert_batch(std::vector<std::pair<IdSpan, LeafHandle>> list) {
  if (list.empty()) return;
  if (list.size() == 1) {
    update_insert(list[0].first, list[0].second);
    return;
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.first.peer < b.first.peer; });
  std::size_t i = 0;
  std::vector<std::pair<std::size_t, Triple>> touched;
  while (i < list.size()) {
    std::size_t j = i;
    const PeerID peer = list[i].first.peer;
    while (j < list.size() && list[j].first.peer == peer) ++j;
    auto it = map_.find(peer);
    BASE_ASSERT(it != map_.end(), "assertion failed: the peer has fragments");
    std::vector<Fragment>& arr = it.value();
    touched.clear();
    for (std::size_t k = i; k < j; ++k) {
      if (list[k].first.is_empty()) continue;
      const LeafHandle leaf = list[k].second;
      walk_span(arr, list[k].first, [&](std::size_t fi, Fragment&, std::uint32_t from, std::uint32_t to) {
        touched.push_back({fi, Triple{from, to, leaf}});
      });
    }
    std::stable_sort(touched.begin(), touched.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t a = 0;
    while (a < touched.size()) {
      std::size_t b = a;
      while (b < touched.size() && touched[b].first == touched[a].first) ++b;
      Fragment& f = arr[touched[a].first];
      InsertSet* s = std::get_if<InsertSet>(&f.cursor.v);
      if (!s) base::panic("internal error: entered unreachable code: update_insert_many on Move");
      // A lone change gains nothing from slots, and a set above kMaxFragment would outgrow their
      // inline storage, so both use update.
      if (b - a == 1 || s->rle_len() > kMaxFragment) {
        for (std::size_t k = a; k < b; ++k) s->update(touched[k].second.from, touched[k].second.to, touched[k].second.leaf);
      } else {
        boost::container::small_vector<LeafHandle, kMaxFragment> slots(s->rle_len());
        s->expand_into(std::span<LeafHandle>(slots.data(), slots.size()));
        for (std::size_t k = a; k < b; ++k) {
          // Later changes overwrite earlier ones: 0..4 to A and then 2..6 to B leave A2, B4.
          for (std::uint32_t x = touched[k].second.from; x < touched[k].second.to; ++x) slots[x] = touched[k].second.leaf;
        }
        s->assign_from_slots(std::span<const LeafHandle>(slots.data(), slots.size()));
      }
      a = b;
    }
    i = j;
  }
}

}  // namespace mavo_internal::container::richtext::tracker::id_to_cursor
