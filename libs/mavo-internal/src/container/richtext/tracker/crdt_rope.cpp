#include "mavo_internal/container/richtext/tracker/crdt_rope.h"

#include <algorithm>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "base/panic.h"
#include "base/reuse.h"

namespace mavo_internal::container::richtext::tracker::crdt_rope {

namespace {

constexpr mavo_common::Counter kMaxCounter = INT32_MAX;
// The range list a checkout keeps room for between checkouts.
constexpr std::size_t kKeptRanges = 1024;
// Up to this many records a diff visits their leaves one by one; more are
// found by walking the tree.
constexpr std::size_t kFewRecords = 8;

mavo_common::Counter add_sat(mavo_common::Counter c, std::size_t n) {
  const std::int64_t r = static_cast<std::int64_t>(c) + static_cast<std::int64_t>(n);
  return r >= kMaxCounter ? kMaxCounter : static_cast<mavo_common::Counter>(r);
}

}  // namespace

btree::FindResult ActiveLenQueryPreferLeft::find_node(std::span<const Cache> caches) {
  if (remaining <= total && 2 * remaining > total) {
    // Edits are mostly near the end. The answer is the same first child
    // whose caches up to it sum to `remaining`: `through` is that sum.
    std::size_t i = caches.size() - 1;
    std::int64_t through = total;
    while (i > 0 && through - caches[i].len >= remaining) through -= caches[i--].len;
    remaining -= through - caches[i].len;
    total = caches[i].len;
    return {i, true};
  }
  for (std::size_t i = 0; i < caches.size(); ++i) {
    if (remaining <= caches[i].len) {
      total = caches[i].len;
      return {i, true};
    }
    remaining -= caches[i].len;
  }
  remaining += caches.back().len;
  total = caches.back().len;
  return {caches.size() - 1, false};
}

btree::FindResult ActiveLenQueryPreferLeft::find_elem(const FugueSpan& e) {
  if (e.is_activated()) {
    return {static_cast<btree::Offset>(std::max<std::int64_t>(remaining, 0)),
            remaining < static_cast<std::int64_t>(e.rle_len())};
  }
  return {0, remaining == 0};
}

btree::FindResult ActiveLenQueryPreferRight::find_node(std::span<const Cache> caches) {
  for (std::size_t i = 0; i < caches.size(); ++i) {
    if (remaining < caches[i].len) return {i, true};
    remaining -= caches[i].len;
  }
  remaining += caches.back().len;
  return {caches.size() - 1, false};
}

btree::FindResult ActiveLenQueryPreferRight::find_elem(const FugueSpan& e) {
  const bool found = e.is_activated() ? remaining < static_cast<std::int64_t>(e.rle_len()) : remaining == 0;
  return {static_cast<btree::Offset>(std::max<std::int64_t>(remaining, 0)), found};
}

std::optional<btree::QueryResult> CrdtRope::query_prefer_left(std::int64_t pos) const {
  ActiveLenQueryPreferLeft f{pos, tree_.root_cache().len};
  return tree_.query(f);
}

std::optional<btree::QueryResult> CrdtRope::query_prefer_right(std::int64_t pos) const {
  ActiveLenQueryPreferRight f{pos};
  return tree_.query(f);
}

std::vector<LeafHandle> CrdtRope::delete_(mavo_common::ID target_start, std::size_t pos,
                                         std::size_t len, bool reversed, const Notify& notify) {
  std::vector<LeafHandle> out;
  if (len == 0) return out;
  if (reversed && len > 1) {
    for (std::size_t k = len; k-- > 0;) {
      mavo_common::ID t(target_start.peer, add_sat(target_start.counter, k));
      std::vector<LeafHandle> h = delete_(t, pos + k, 1, false, notify);
      out.insert(out.end(), h.begin(), h.end());
    }
    return out;
  }
  std::optional<btree::QueryResult> start = query_prefer_right(static_cast<std::int64_t>(pos));
  BASE_ASSERT(start.has_value(), "assertion failed: the rope has a root");
  const FugueSpan& first = tree_.elem(start->leaf());
  btree::Cursor end;
  if (start->offset() + len <= first.rle_len()) {
    BASE_ASSERT(first.is_activated(), "assertion failed: elem.is_activated()");
    end = btree::Cursor{start->leaf(), start->offset() + len};
  } else {
    std::optional<btree::QueryResult> e = query_prefer_left(static_cast<std::int64_t>(pos + len));
    end = e->cursor;
  }
  mavo_common::ID target = target_start;
  btree::SplitLeaves splits = tree_.update(start->cursor, end, [&](FugueSpan& s) {
    if (!s.is_activated()) return;
    notify(s);
    s.status.delete_times = 1;
    if (!s.real_id) s.real_id = mavo_common::CompactId::new_(target.peer, target.counter);
    target.counter = add_sat(target.counter, s.rle_len());
  });
  out.insert(out.end(), splits.begin(), splits.end());
  return out;
}

btree::RangeUpdate<CrdtRope::UpdatePayload> CrdtRope::range_of(const LeafUpdate& u, bool on_diff_status) const {
  const FugueSpan& s = tree_.elem(u.leaf);
  const std::int64_t low = u.id_span.counter.lowest();
  const std::int64_t n = static_cast<std::int64_t>(u.id_span.atom_len());
  const std::int64_t c = s.id.counter;
  const std::int64_t len = static_cast<std::int64_t>(s.rle_len());
  auto clamp = [&](std::int64_t x) { return static_cast<btree::Offset>(std::clamp<std::int64_t>(x, 0, len)); };
  return {u.leaf, clamp(low - c), clamp(low - c + n), UpdatePayload{u.delete_times_diff, u.set_future, on_diff_status}};
}

void CrdtRope::apply_payload(FugueSpan& piece, const UpdatePayload& p) {
  fugue_span::Status* st = &piece.status;
  if (p.on_diff_status) {
    if (!piece.diff_status) piece.diff_status = piece.status;
    st = &*piece.diff_status;
  }
  if (p.set_future) st->future = *p.set_future;
  st->delete_times = static_cast<std::uint16_t>(st->delete_times + p.delete_times_diff);
}

void CrdtRope::push_ranges(const std::vector<LeafUpdate>& updates, bool on_diff_status) {
  for (const LeafUpdate& u : updates) ranges_.push_back(range_of(u, on_diff_status));
}

const std::vector<LeafHandle>& CrdtRope::apply_ranges() {
  tree_.update_ranges_into(ranges_, apply_payload, created_);
  base::release_if_over(ranges_, kKeptRanges);
  return created_;
}

const std::vector<LeafHandle>& CrdtRope::update(const std::vector<LeafUpdate>& updates, bool on_diff_status) {
  // Both lists keep their storage between checkouts.
  ranges_.clear();
  created_.clear();
  ranges_.reserve(updates.size());
  push_ranges(updates, on_diff_status);
  return apply_ranges();
}

const std::vector<LeafHandle>& CrdtRope::update_both(const std::vector<LeafUpdate>& status,
                                                     const std::vector<LeafUpdate>& diff) {
  ranges_.clear();
  created_.clear();
  ranges_.reserve(status.size() + diff.size());
  // The ranges are measured on the leaves as they are now; the tree cuts
  // each leaf once at every bound and, its sort being stable, gives each
  // piece the status changes before the recorded ones.
  push_ranges(status, false);
  push_ranges(diff, true);
  const std::vector<LeafHandle>& created = apply_ranges();
  // The records are on the diff's leaves and the pieces cut from them.
  recorded_.clear();
  if (diff.size() + created.size() <= kFewRecords) {
    auto note = [&](LeafHandle h) {
      if (tree_.elem(h).diff_status && std::find(recorded_.begin(), recorded_.end(), h) == recorded_.end()) {
        recorded_.push_back(h);
      }
    };
    for (const LeafUpdate& u : diff) note(u.leaf);
    for (LeafHandle h : created) note(h);
  }
  return created;
}

bool CrdtRope::records_known() const {
  // Each counted leaf holds a record and is named once: as many as the
  // tree holds means these are all of them.
  std::uint32_t n = 0;
  for (LeafHandle h : recorded_) {
    const FugueSpan* s = tree_.get_elem(h);
    if (s == nullptr || !s->diff_status) return false;
    ++n;
  }
  return n == tree_.root_cache().changed_num;
}

void CrdtRope::clear_diff_status() {
  if (records_known()) {
    for (LeafHandle h : recorded_) tree_.update_leaf(h, [](FugueSpan& s) { s.diff_status.reset(); });
  } else {
    tree_.update_filtered([](const Cache& c) { return c.changed_num > 0; },
                          [](FugueSpan& s) { s.diff_status.reset(); });
  }
  recorded_.clear();
}

namespace {

// get_diff's walk: the items of the leaves the filter lets through, in
// document order, with the active length of the subtrees it skips.
class DiffItems {
 public:
  explicit DiffItems(std::vector<CrdtRopeDelta>& out) : out_(out) {}

  bool enter(const Cache& c) {
    if (c.changed_num > 0) return true;
    pos_ += static_cast<std::size_t>(c.len);
    return false;
  }

  void leaf(const FugueSpan& s) {
    const std::size_t index = pos_;
    const bool active = s.status.is_activated();
    if (active) pos_ += s.rle_len();
    if (s.diff_status) item(index, active, s);
  }

  // The item of a span with a record that stands after `index` atoms active
  // at the old status, at which the span was active or not; spans come in
  // document order.
  void item(std::size_t index, bool old_active, const FugueSpan& s) {
    const bool new_active = s.diff_status->is_activated();
    if (!old_active && new_active) {
      BASE_ASSERT(s.real_id.has_value(), "assertion failed: a newly visible span has a real id");
      if (index > last_) {
        out_.push_back({CrdtRopeDelta::Retain{index - last_}});
        last_ = index;
      }
      std::optional<mavo_common::Lamport> lp;
      if (s.id.peer != fugue_span::kUnknownPeer) lp = s.id.lamport;
      out_.push_back({CrdtRopeDelta::Insert{s.content, s.real_id->to_id(), lp}});
    } else if (old_active && !new_active) {
      if (index > last_) out_.push_back({CrdtRopeDelta::Retain{index - last_}});
      out_.push_back({CrdtRopeDelta::Delete{s.rle_len()}});
      last_ = index + s.rle_len();
    }
  }

 private:
  std::vector<CrdtRopeDelta>& out_;
  std::size_t pos_ = 0;
  std::size_t last_ = 0;
};

}  // namespace

std::vector<CrdtRopeDelta> CrdtRope::get_diff() const {
  std::vector<CrdtRopeDelta> out;
  DiffItems items(out);
  tree_.visit_filtered([&](const Cache& c) { return items.enter(c); },
                       [&](LeafHandle, const FugueSpan& s) { items.leaf(s); });
  return out;
}

bool CrdtRope::take_leaf_diff(const LeafUpdate& u, std::vector<CrdtRopeDelta>& out) {
  // A record elsewhere would give more items and move this one's position.
  if (tree_.root_cache().changed_num != 0) return false;
  const btree::RangeUpdate<UpdatePayload> r = range_of(u, true);
  const btree::Offset len = tree_.elem(u.leaf).rle_len();
  if (r.start != 0 || r.end != len || len == 0) return false;
  std::size_t index = 0;
  bool was_active = false;
  tree_.update_leaf_visiting_previous(
      u.leaf,
      [&](FugueSpan& s) {
        was_active = s.status.is_activated();
        apply_payload(s, r.value);
        s.status = *s.diff_status;
      },
      [&](const Cache& c) { index += static_cast<std::size_t>(c.len); });
  recorded_.assign(1, u.leaf);
  DiffItems(out).item(index, was_active, tree_.elem(u.leaf));
  return true;
}

void CrdtRope::take_diff(std::vector<CrdtRopeDelta>& out) {
  DiffItems items(out);
  if (records_known()) {
    // Few leaves: each one's position is the active length before it, and
    // each gives at most a retain and one more item.
    for (std::size_t k = 1; k < recorded_.size(); ++k) {
      for (std::size_t m = k; m > 0 && tree_.compare_cursors(btree::Cursor{recorded_[m], 0},
                                                             btree::Cursor{recorded_[m - 1], 0}) < 0;
           --m) {
        std::swap(recorded_[m], recorded_[m - 1]);
      }
    }
    // From the last leaf back, one climb reads a leaf's position and takes
    // its new status up: no position still to read lies after it.
    boost::container::small_vector<std::pair<std::size_t, bool>, kFewRecords> at(recorded_.size());
    for (std::size_t k = recorded_.size(); k-- > 0;) {
      std::size_t& index = at[k].first;
      bool& was_active = at[k].second;
      tree_.update_leaf_visiting_previous(
          recorded_[k],
          [&](FugueSpan& s) {
            was_active = s.status.is_activated();
            s.status = *s.diff_status;
          },
          [&](const Cache& c) { index += static_cast<std::size_t>(c.len); });
    }
    for (std::size_t k = 0; k < recorded_.size(); ++k) items.item(at[k].first, at[k].second, tree_.elem(recorded_[k]));
    return;
  }
  // One walk reads each item and then makes its recorded status current.
  tree_.update_filtered([&](const Cache& c) { return items.enter(c); },
                        [&](FugueSpan& s) {
                          items.leaf(s);
                          if (s.diff_status) s.status = *s.diff_status;
                        });
}

}  // namespace mavo_internal::container::richtext::tracker::crdt_rope
