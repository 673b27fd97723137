#include "mavo_internal/container/richtext/tracker.h"

#include <algorithm>

#include <boost/container/small_vector.hpp>

#include "base/panic.h"
#include "base/reuse.h"

namespace mavo_internal::container::richtext::tracker {

using btree::LeafHandle;
using fugue_span::FugueSpan;
using fugue_span::RichtextChunk;
using id_to_cursor::CursorSlice;
using mavo_common::CompactId;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::IdSpan;

namespace {

Counter sat(std::int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<Counter>(v);
}

IdSpan one(ID id) { return IdSpan(id.peer, id.counter, sat(std::int64_t{id.counter} + 1)); }

// The status changes a checkout keeps room for between checkouts.
constexpr std::size_t kKeptUpdates = 1024;
// Up to this many status changes a checkout before an op may be put off.
constexpr std::size_t kPendingUpdates = 32;
// How far start_at walks from one changed leaf to the next.
constexpr int kNearSteps = 4;

// Compares two right parents; an absent one lies after every leaf.
int compare_parents(const CrdtRope::Tree& t, const std::optional<LeafHandle>& a,
                    const std::optional<LeafHandle>& b) {
  if (!a && !b) return 0;
  if (!a) return 1;
  if (!b) return -1;
  if (*a == *b) return 0;
  auto c = t.compare_cursors(btree::Cursor{*a, 0}, btree::Cursor{*b, 0});
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

Tracker Tracker::new_with_unknown() {
  Tracker t;
  FugueSpan s;
  s.id = mavo_common::IdFull(fugue_span::kUnknownPeer, 0, 0);
  s.content = RichtextChunk::new_unknown(kUnknownPrefixLen);
  LeafHandle leaf = t.rope_.push(s);
  t.id_to_cursor_.insert_without_split(
      fugue_span::kUnknownPeer, 0,
      id_to_cursor::Cursor::insert(id_to_cursor::InsertSet(leaf, kUnknownPrefixLen)));
  return t;
}

void Tracker::raise(mavo_common::PeerID peer, std::int64_t end) {
  if (end <= 0) return;
  const Counter e = sat(end);
  raise_current(peer, e);
  raise_applied(peer, e);
}

void Tracker::raise_current(mavo_common::PeerID peer, Counter end) {
  if (const Counter* cur = current_of(peer); cur == nullptr || *cur < end) set_current(peer, end);
}

void Tracker::raise_applied(mavo_common::PeerID peer, Counter end) {
  // One lookup: the entry rises to end unless it is there already.
  const std::pair<mavo_common::PeerID, Counter> entry[] = {{peer, end}};
  applied_vv_.extend_to_include_vv(entry);
}

void Tracker::set_current(mavo_common::PeerID peer, Counter counter) {
  current_vv_.insert(peer, counter);
  for (auto& e : current_list_) {
    if (e.first == peer) {
      e.second = counter;
      return;
    }
  }
  current_list_.emplace_back(peer, counter);
}

const Counter* Tracker::current_of(mavo_common::PeerID peer) const {
  for (const auto& e : current_list_) {
    if (e.first == peer) return &e.second;
  }
  return nullptr;
}

Counter Tracker::current_clamped(mavo_common::PeerID peer) const {
  const Counter* c = current_of(peer);
  return c != nullptr && *c > 0 ? *c : 0;
}

bool Tracker::is_current(const version::VersionVector& vv) const {
  if (vv.len() != current_list_.size()) return false;
  for (const auto& [peer, c] : current_list_) {
    const Counter* o = vv.get(peer);
    if (o == nullptr || *o != c) return false;
  }
  return true;
}

void Tracker::set_versions(const version::VersionVector& applied, const version::VersionVector& current) {
  settle();
  applied_vv_ = applied;
  current_vv_ = current;
  current_list_.assign(current.begin(), current.end());
}

bool Tracker::future_at(const FugueSpan& s) const {
  if (s.status.future) return true;
  if (!pending_.active) return false;
  // The lowered peers' leaves are whole: one from an op past `before` is
  // future there.
  for (const Pending::Lowered& l : pending_.lowered) {
    if (s.id.peer == l.peer) return s.id.counter >= l.to;
  }
  return false;
}

std::optional<btree::Cursor> Tracker::start_at(std::size_t pos) const {
  if (!pending_.active) return rope_.query_prefer_left(static_cast<std::int64_t>(pos))->cursor;
  // The rope counts the changed leaves' atoms as of its own version: the
  // position moves by the change in front of it until the two agree, and
  // the atom it then names, outside those leaves, is the one at `before`.
  const CrdtRope::Tree& t = rope_.tree();
  boost::container::small_vector<std::int64_t, 16> in_front;
  for (std::size_t k = 0; k < pending_.shifts.size(); ++k) {
    const LeafHandle leaf = pending_.shifts[k].first;
    // The shifts are mostly keystrokes in a row: a leaf near the previous
    // one is counted from it, without a climb to the root.
    if (k > 0) {
      // A changed leaf holds max(d, 0) of the rope's atoms.
      const auto& [prev, d] = pending_.shifts[k - 1];
      std::int64_t between = 0;
      const auto add = [&](const crdt_rope::Cache& c) { between += c.len; };
      if (t.visit_caches_between_siblings(prev, leaf, add)) {
        in_front.push_back(in_front[k - 1] + std::max(d, 0) + between);
        continue;
      }
      if (t.visit_caches_between_siblings(leaf, prev, add)) {
        in_front.push_back(in_front[k - 1] - between - std::max(pending_.shifts[k].second, 0));
        continue;
      }
      std::int64_t n = in_front[k - 1] + std::max(d, 0);
      std::optional<LeafHandle> at = t.next_leaf(prev);
      for (int step = 1; step < kNearSteps && at && *at != leaf; ++step) {
        n += t.leaf_cache(*at).len;
        at = t.next_leaf(*at);
      }
      if (at && *at == leaf) {
        in_front.push_back(n);
        continue;
      }
    }
    std::int64_t n = 0;
    t.visit_previous_caches_upward(leaf, [&](const crdt_rope::Cache& c) { n += c.len; });
    in_front.push_back(n);
  }
  const auto p = static_cast<std::int64_t>(pos);
  std::int64_t q = p;
  for (int round = 0; round < 4; ++round) {
    if (q > rope_.len()) return std::nullopt;
    std::int64_t shift = 0;
    for (std::size_t k = 0; k < in_front.size(); ++k) {
      const std::int32_t d = pending_.shifts[k].second;
      const std::int64_t at = in_front[k];
      // A leaf the rope shows (d > 0) holds rope atoms at..at+d.
      if (d > 0 && at < q && q <= at + d) return std::nullopt;
      if ((d > 0 ? at + d : at) < q) shift += d;
    }
    if (p + shift == q) return rope_.query_prefer_left(q)->cursor;
    q = p + shift;
  }
  return std::nullopt;
}

std::optional<btree::InsertResult> Tracker::integrate(std::size_t pos, FugueSpan&& span) {
  if (rope_.empty()) {
    BASE_ASSERT(pos == 0, "assertion failed: an empty rope is inserted into at 0");
    if (pending_.active) return std::nullopt;
    return btree::InsertResult{rope_.push(std::move(span)), {}};
  }
  const CrdtRope::Tree& t = rope_.tree();
  const std::optional<btree::Cursor> found = start_at(pos);
  if (!found) return std::nullopt;
  const btree::Cursor start = *found;

  std::optional<CompactId> left;
  const FugueSpan& s0 = t.elem(start.leaf);
  if (start.offset > 0) {
    BASE_ASSERT(s0.rle_len() >= start.offset, "assertion failed: left_node.elem().rle_len() >= start.offset()");
    left = CompactId::new_(s0.id.peer, sat(std::int64_t{s0.id.counter} + static_cast<std::int64_t>(start.offset) - 1));
  } else if (std::optional<LeafHandle> p = t.prev_leaf(start.leaf)) {
    const FugueSpan& ps = t.elem(*p);
    BASE_ASSERT(ps.rle_len() > 0, "assertion failed: left_node.elem().rle_len() > 0");
    left = CompactId::new_(ps.id.peer, sat(std::int64_t{ps.id.counter} + static_cast<std::int64_t>(ps.rle_len()) - 1));
  }

  std::optional<CompactId> right;
  std::optional<LeafHandle> right_parent;
  boost::container::small_vector<LeafHandle, 4> between;
  std::optional<LeafHandle> leaf;
  if (start.offset >= s0.rle_len()) {
    leaf = t.next_leaf(start.leaf);
  } else if (future_at(s0)) {
    between.push_back(start.leaf);
    leaf = t.next_leaf(start.leaf);
  } else {
    right = CompactId::new_(s0.id.peer, sat(std::int64_t{s0.id.counter} + static_cast<std::int64_t>(start.offset)));
    if (start.offset > 0 || s0.origin_left == left) right_parent = start.leaf;
  }
  while (!right && leaf) {
    const FugueSpan& s = t.elem(*leaf);
    if (future_at(s)) {
      between.push_back(*leaf);
      leaf = t.next_leaf(*leaf);
      continue;
    }
    right = CompactId::new_(s.id.peer, s.id.counter);
    if (s.origin_left == left) right_parent = *leaf;
  }

  btree::Cursor cursor = start;
  if (!between.empty()) {
    bool scanning = false;
    boost::container::small_vector<IdSpan, 4> visited;
    auto in_visited = [&](const CompactId& c) {
      return std::any_of(visited.begin(), visited.end(), [&](const IdSpan& v) { return v.contains(c.to_id()); });
    };
    for (const LeafHandle leaf_o : between) {
      const FugueSpan& o = t.elem(leaf_o);
      const bool same_left = o.origin_left == left;
      if (!same_left && !(o.origin_left && in_visited(*o.origin_left))) break;
      visited.emplace_back(o.id.peer, o.id.counter, sat(std::int64_t{o.id.counter} + static_cast<std::int64_t>(o.rle_len())));
      if (same_left) {
        int cmp = 0;
        if (o.origin_right != right) {
          std::optional<LeafHandle> orp;
          if (o.origin_right) {
            std::optional<LeafHandle> l = id_to_cursor_.get_insert(o.origin_right->to_id());
            BASE_ASSERT(l.has_value(), "assertion failed: the right origin is in the id index");
            const FugueSpan& rs = t.elem(*l);
            BASE_ASSERT(rs.id.id() == o.origin_right->to_id(), "assertion failed: the right origin starts a span");
            if (rs.origin_left == left) orp = *l;
          }
          cmp = compare_parents(t, orp, right_parent);
        }
        if (cmp < 0) {
          scanning = true;
        } else if (cmp == 0 && o.id.peer > span.id.peer) {
          break;
        } else {
          scanning = false;
        }
      }
      if (!scanning) cursor = btree::Cursor{leaf_o, o.rle_len()};
    }
  }
  span.origin_left = left;
  span.origin_right = right;
  return rope_.insert_by_cursor(cursor, std::move(span));
}

bool Tracker::_insert_inner(std::size_t pos, RichtextChunk content, mavo_common::IdFull op_id,
                            bool update_versions) {
  // Against a pending checkout only one op, and one that raises the versions.
  if (pending_.active && (pending_.op_leaf || !update_versions)) settle();
  if (pos > static_cast<std::size_t>(std::max(len(), 0))) return false;
  FugueSpan span;
  span.id = op_id;
  if (op_id.peer != fugue_span::kUnknownPeer) span.real_id = CompactId::new_(op_id.peer, op_id.counter);
  span.content = content;
  const auto len = static_cast<std::uint32_t>(content.len());
  // The op is not in the rope's version: future there until settled.
  span.status.future = pending_.active;
  std::optional<btree::InsertResult> r = integrate(pos, std::move(span));
  if (!r) {
    // Not taken: the span is as it was.
    settle();
    span.status.future = false;
    r = integrate(pos, std::move(span));
  }
  id_to_cursor_.insert_leaf(op_id.peer, op_id.counter, r->leaf, len);
  update_insert_by_split_any(r->splits);
  const std::int64_t end = std::int64_t{op_id.counter} + len;
  if (pending_.active) {
    pending_.op_leaf = r->leaf;
    pending_.op_span = IdSpan(op_id.peer, op_id.counter, sat(end));
    pending_.len_delta += static_cast<std::int32_t>(len);
    if (end > 0) raise_applied(op_id.peer, sat(end));
  } else if (update_versions) {
    raise(op_id.peer, end);
  }
  return true;
}

bool Tracker::insert(mavo_common::IdFull op_id, std::size_t pos, RichtextChunk content) {
  if (applied_vv_.clamped(op_id.peer) > op_id.counter) {
    settle();
    const Counter cur = current_clamped(op_id.peer);
    if (!(cur > op_id.counter)) {
      std::vector<LeafUpdate> ups;
      forward(IdSpan(op_id.peer, cur, sat(std::int64_t{op_id.counter} + 1)), ups);
      batch_update(std::move(ups), false);
    }
    if (op_id.counter >= 0) {
      set_current(op_id.peer, std::max(current_clamped(op_id.peer), sat(std::int64_t{op_id.counter} + 1)));
    }
    return true;
  }
  return _insert_inner(pos, content, op_id, true);
}

bool Tracker::delete_(ID op_id, ID target_start, std::size_t pos, std::size_t len, bool reversed) {
  settle();
  const std::int64_t last = std::int64_t{op_id.counter} + static_cast<std::int64_t>(len) - 1;
  const Counter applied = applied_vv_.clamped(op_id.peer);
  const std::int64_t skip = std::int64_t{applied} - op_id.counter;
  Counter first_new = op_id.counter;
  if (skip > 0) {
    const Counter cur = current_clamped(op_id.peer);
    if (!(last >= 0 && cur > last)) {
      std::vector<LeafUpdate> ups;
      forward(IdSpan(op_id.peer, cur, sat(std::int64_t{op_id.counter} + static_cast<std::int64_t>(len))), ups);
      batch_update(std::move(ups), false);
    }
    if (last < applied) {
      if (last >= 0) {
        set_current(op_id.peer, std::max(current_clamped(op_id.peer), sat(last + 1)));
      }
      return true;
    }
    first_new = applied;
    len -= static_cast<std::size_t>(skip);
    if (!reversed) target_start.counter = sat(std::int64_t{target_start.counter} + skip);
  }
  if (static_cast<std::uint64_t>(pos) + len > static_cast<std::uint64_t>(std::max(rope_.len(), 0))) return false;
  std::vector<IdSpan> recorded;
  std::vector<LeafHandle> splits =
      rope_.delete_(target_start, pos, len, reversed, [&](const FugueSpan& s) {
        const auto n = static_cast<std::int64_t>(s.rle_len());
        IdSpan sp(s.id.peer, s.id.counter, sat(std::int64_t{s.id.counter} + n));
        if (reversed && n > 0) sp = IdSpan(s.id.peer, sat(std::int64_t{sp.counter.end} - 1), sat(std::int64_t{s.id.counter} - 1));
        recorded.push_back(sp);
      });
  std::int64_t n = first_new;
  for (const IdSpan& sp : recorded) {
    id_to_cursor_.insert(op_id.peer, sat(n), id_to_cursor::Cursor::delete_(sp));
    n += static_cast<std::int64_t>(sp.atom_len());
  }
  update_insert_by_split(splits);
  raise(op_id.peer, std::int64_t{first_new} + static_cast<std::int64_t>(len));
  return true;
}

bool Tracker::move_item(mavo_common::IdFull op_id, std::optional<ID> target, std::size_t from, std::size_t to) {
  settle();
  if (applied_vv_.clamped(op_id.peer) > op_id.counter) {
    std::vector<LeafUpdate> ups;
    forward(IdSpan(op_id.peer, current_clamped(op_id.peer), sat(std::int64_t{op_id.counter} + 1)), ups);
    batch_update(std::move(ups), false);
    if (op_id.counter >= 0) {
      set_current(op_id.peer, std::max(current_clamped(op_id.peer), sat(std::int64_t{op_id.counter} + 1)));
    }
    return true;
  }
  // `to` counts the sequence without the moved atom.
  const auto active = static_cast<std::size_t>(std::max(rope_.len(), 0));
  if (from >= active || to >= active) return false;
  std::optional<ID> deleted;
  const ID placeholder(0xFFFFFFFFFFFFFFFDull, 0);
  std::vector<LeafHandle> splits = rope_.delete_(target.value_or(placeholder), from, 1, false,
                                                 [&](const FugueSpan& s) { deleted = s.id.id(); });
  update_insert_by_split(splits);
  FugueSpan span;
  span.id = op_id;
  span.real_id = CompactId::new_(op_id.peer, op_id.counter);
  span.content = RichtextChunk::new_move_anchor();
  const btree::InsertResult r = *integrate(to, std::move(span));
  update_insert_by_split_any(r.splits);
  BASE_ASSERT(deleted.has_value(), "assertion failed: a move removes an atom");
  id_to_cursor_.insert(op_id.peer, op_id.counter, id_to_cursor::Cursor::move(r.leaf, *deleted));
  if (op_id.counter < INT32_MAX) raise(op_id.peer, std::int64_t{op_id.counter} + 1);
  return true;
}

namespace {

// The status changes of one op's removal of its targets (+1 forward,
// -1 retreat).
void expand_targets(const IdToCursor& index, IdSpan targets, std::int16_t d, std::vector<LeafUpdate>& out) {
  index.iter(targets, [&](const CursorSlice& cs) {
    if (const auto* i = std::get_if<CursorSlice::Insert>(&cs.v)) {
      out.push_back({i->leaf, i->id_span, d, std::nullopt});
    } else if (const auto* m = std::get_if<CursorSlice::Move>(&cs.v)) {
      out.push_back({m->to, one(m->op_id), d, std::nullopt});
    } else {
      base::panic("assertion failed: a deletion targets inserted atoms");
    }
  });
}

// The status changes that take back the ops of one peer.
void collect_retreat(const IdToCursor& index, IdSpan ops, std::vector<LeafUpdate>& updates) {
  index.iter(ops, [&](const CursorSlice& cs) {
    if (const auto* i = std::get_if<CursorSlice::Insert>(&cs.v)) {
      updates.push_back({i->leaf, i->id_span, 0, true});
    } else if (const auto* d = std::get_if<CursorSlice::Delete>(&cs.v)) {
      expand_targets(index, d->span, -1, updates);
    } else {
      const auto& m = std::get<CursorSlice::Move>(cs.v);
      const std::size_t before = updates.size();
      expand_targets(index, one(m.from), -1, updates);
      BASE_ASSERT(updates.size() > before, "assertion failed: visited");
      updates.push_back({m.to, one(m.op_id), 0, true});
    }
  });
}

}  // namespace

void Tracker::forward(IdSpan ops, std::vector<LeafUpdate>& updates) const {
  id_to_cursor_.iter(ops, [&](const CursorSlice& cs) {
    if (const auto* i = std::get_if<CursorSlice::Insert>(&cs.v)) {
      updates.push_back({i->leaf, i->id_span, 0, false});
    } else if (const auto* d = std::get_if<CursorSlice::Delete>(&cs.v)) {
      expand_targets(id_to_cursor_, d->span, 1, updates);
    } else {
      const auto& m = std::get<CursorSlice::Move>(cs.v);
      expand_targets(id_to_cursor_, one(m.from), 1, updates);
      updates.push_back({m.to, one(m.op_id), 0, false});
    }
  });
}

// In line in every caller: the catch-up's checkout pays for a call otherwise.
[[gnu::always_inline]] inline void Tracker::collect_checkout(const version::VersionVector& vv, bool keep_version, std::vector<LeafUpdate>& updates) {
  for (const auto& [peer, end] : current_list_) {
    const Counter target = vv.clamped(peer);
    if (target < end) collect_retreat(id_to_cursor_, IdSpan(peer, target, end), updates);
  }
  // Kept for a recorded checkout; otherwise the version becomes vv entry by
  // entry, in place.
  for (const auto& [peer, end] : vv) {
    const Counter* cur = current_of(peer);
    const Counter start = cur != nullptr && *cur > 0 ? *cur : 0;
    if (start < end) forward(IdSpan(peer, start, end), updates);
    // An entry that already reads `end` stays as it is.
    if (!keep_version && (cur == nullptr || *cur != end)) set_current(peer, end);
  }
  // Every peer of vv is current now: only a longer list has peers to drop.
  if (!keep_version) drop_peers_outside(vv);
}

void Tracker::_checkout(const version::VersionVector& vv, bool record_diff) {
  drop_pending();
  // Already there: nothing would retreat or move forward.
  if (!record_diff && is_current(vv)) return;
  move_to(vv, record_diff);
}

void Tracker::move_to(const version::VersionVector& vv, bool record_diff) {
  pending_.retreat_kept = false;
  if (record_diff) rope_.clear_diff_status();
  updates_.clear();
  collect_checkout(vv, record_diff, updates_);
  batch_update(updates_, record_diff);
  // A long walk's list is not held on to by a tracker that lives on.
  base::release_if_over(updates_, kKeptUpdates);
}

void Tracker::checkout_for_op(const version::VersionVector& vv) {
  // A put-off checkout leaves the rope a valid tracker at the current
  // version, the op it took future there.
  drop_pending();
  // Only when vv lowers current peers and raises none (the list, not the
  // map, is walked).
  pending_.settle_to.clear();
  boost::container::small_vector<Pending::Lowered, 2> lowered;
  std::size_t known = 0;
  for (const auto& [peer, end] : current_list_) {
    const Counter* o = vv.get(peer);
    known += o != nullptr ? 1 : 0;
    const Counter target = o != nullptr && *o > 0 ? *o : 0;
    if (target > end) {
      move_to(vv, false);
      return;
    }
    // Settling sets the entry as vv reads it, or drops a peer vv lacks.
    if (o == nullptr || *o != end) pending_.settle_to.emplace_back(peer, o != nullptr ? std::optional<Counter>(*o) : std::nullopt);
    if (target != end) lowered.push_back({peer, target, end});
  }
  if (known != vv.len()) {
    move_to(vv, false);
    return;
  }
  // The walk tells is_current's answer too: no entry differs and vv names
  // no other peer.
  if (pending_.settle_to.empty()) return;
  // Keystrokes against the same concurrent ops retreat the same ops again:
  // the last list serves while its leaves are as it found them.
  std::vector<LeafUpdate>& list = pending_.retreat;
  const bool kept = pending_.retreat_kept && lowered == pending_.lowered;
  pending_.retreat_kept = false;
  pending_.lowered = lowered;
  const auto collect = [&]() {
    list.clear();
    for (const Pending::Lowered& l : lowered) collect_retreat(id_to_cursor_, IdSpan(l.peer, l.to, l.from), list);
  };
  if (!kept) collect();
  // Put off only when every change turns a whole leaf: the retreat then
  // cuts nothing, and a leaf's id tells whether it is future at vv. On the
  // way, the active length at vv: each leaf's changes on a copy of its
  // status. Whole leaves of distinct ops: only a removal's change may
  // repeat a leaf. A leaf that is cut or joined holds other ids: a kept
  // list whose leaves all still hold their spans is the one the index
  // gives now.
  std::int32_t delta = 0;
  const auto whole_leaves = [&]() {
    // Read through locals: the shifts' stores could otherwise alias the list.
    const LeafUpdate* const ups = list.data();
    const std::size_t count = list.size();
    if (count > kPendingUpdates) return false;
    const bool removals = std::any_of(ups, ups + count, [](const LeafUpdate& u) { return u.delete_times_diff != 0; });
    delta = 0;
    pending_.shifts.clear();
    // The entries whose leaf an earlier one took in, one bit each.
    static_assert(kPendingUpdates <= 32);
    std::uint32_t taken = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const LeafHandle leaf = ups[i].leaf;
      const FugueSpan* s = rope_.tree().get_elem(leaf);
      const IdSpan& u = ups[i].id_span;
      if (s == nullptr) return false;
      const std::size_t len = s->rle_len();
      if (!(u.peer == s->id.peer && u.counter.lowest() == s->id.counter && u.atom_len() == len)) return false;
      if ((taken >> i & 1u) != 0) continue;
      fugue_span::Status st = s->status;
      const auto take = [&](const LeafUpdate& u) {
        if (u.set_future) st.future = *u.set_future;
        st.delete_times = static_cast<std::uint16_t>(st.delete_times + u.delete_times_diff);
      };
      take(ups[i]);
      // Entry i is its own leaf's first; only removals look further.
      for (std::size_t j = i + 1; removals && j < count; ++j) {
        if (ups[j].leaf != leaf) continue;
        taken |= 1u << j;
        take(ups[j]);
      }
      const auto n = static_cast<std::int32_t>(len);
      const std::int32_t d = (s->status.is_activated() ? n : 0) - (st.is_activated() ? n : 0);
      if (d != 0) pending_.shifts.emplace_back(leaf, d);
      delta -= d;
    }
    return true;
  };
  bool whole = whole_leaves();
  if (!whole && kept) {
    collect();
    whole = whole_leaves();
  }
  if (!whole) {
    batch_update(list, false);
    become(vv);
    base::release_if_over(list, kKeptUpdates);
    return;
  }
  pending_.len_delta = delta;
  pending_.op_leaf.reset();
  pending_.active = true;
  pending_.retreat_kept = true;
}

void Tracker::settle() {
  if (!pending_.active) return;
  pending_.active = false;
  // The list takes the op and the rope moves: it is read anew next time.
  pending_.retreat_kept = false;
  std::vector<LeafUpdate>& list = pending_.retreat;
  if (pending_.op_leaf) list.push_back({*pending_.op_leaf, pending_.op_span, 0, false});
  batch_update(list, false);
  base::release_if_over(list, kKeptUpdates);
  // Every peer of `before` is current: its entries are set in place.
  bool drops = false;
  for (const auto& [peer, c] : pending_.settle_to) {
    if (c) {
      set_current(peer, *c);
    } else {
      drops = true;
    }
  }
  if (drops) {
    drop_peers_if([&](mavo_common::PeerID peer) {
      return std::any_of(pending_.settle_to.begin(), pending_.settle_to.end(),
                         [&](const auto& e) { return e.first == peer && !e.second; });
    });
  }
  if (pending_.op_leaf && pending_.op_span.counter.end > 0) {
    raise_current(pending_.op_span.peer, pending_.op_span.counter.end);
  }
}

void Tracker::become(const version::VersionVector& vv) {
  for (const auto& [peer, end] : vv) {
    const Counter* cur = current_of(peer);
    if (cur == nullptr || *cur != end) set_current(peer, end);
  }
  drop_peers_outside(vv);
}

void Tracker::drop_peers_outside(const version::VersionVector& vv) {
  // Every peer of vv is current: only a longer list has peers to drop.
  if (current_list_.size() != vv.len()) {
    drop_peers_if([&](mavo_common::PeerID peer) { return vv.get(peer) == nullptr; });
  }
}

void Tracker::batch_update(const std::vector<LeafUpdate>& updates, bool on_diff_status) {
  settle();
  if (updates.empty()) return;
  const std::vector<LeafHandle>& created = rope_.update(updates, on_diff_status);
  update_insert_by_split(created);
}

void Tracker::update_insert_by_split(std::span<const LeafHandle> leaves) {
  if (leaves.empty()) return;
  auto span_of = [&](LeafHandle h) {
    const FugueSpan& s = rope_.span(h);
    return IdSpan(s.id.peer, s.id.counter, sat(std::int64_t{s.id.counter} + static_cast<std::int64_t>(s.rle_len())));
  };
  if (leaves.size() == 1) {
    id_to_cursor_.update_insert(span_of(leaves[0]), leaves[0]);
    return;
  }
  std::vector<std::pair<IdSpan, LeafHandle>> list;
  list.reserve(leaves.size());
  for (LeafHandle h : leaves) list.emplace_back(span_of(h), h);
  id_to_cursor_.update_insert_batch(std::move(list));
}

std::vector<CrdtRopeDelta> Tracker::diff(const version::VersionVector& from, const version::VersionVector& to) {
  _checkout(from, false);
  _checkout(to, true);
  return rope_.get_diff();
}

bool Tracker::only_op_ahead(const version::VersionVector& to) const {
  const IdSpan& op = pending_.op_span;
  // A longer op has more than one index entry, and more than one update.
  if (op.atom_len() > IdToCursor::kMaxFragment) return false;
  const Counter* at = current_of(op.peer);
  if ((at != nullptr && *at > 0 ? *at : 0) != op.counter.start) return false;
  if (to.len() != current_list_.size() + (at == nullptr ? 1 : 0)) return false;
  for (const auto& [peer, c] : current_list_) {
    const Counter* t = to.get(peer);
    if (t == nullptr || *t != (peer == op.peer ? op.counter.end : c)) return false;
  }
  if (at != nullptr) return true;
  const Counter* t = to.get(op.peer);
  return t != nullptr && *t == op.counter.end;
}

const std::vector<CrdtRopeDelta>& Tracker::diff_to(const version::VersionVector& from, const version::VersionVector& to) {
  // An op integrated against a put-off checkout is still future in the rope.
  const bool op_pending = pending_.active && pending_.op_leaf;
  drop_pending();
  diff_items_.clear();
  base::release_if_over(diff_items_, kKeptUpdates);
  // The checkouts to `from` and, recorded, to `to` in one rope pass: both
  // lists are read from the index before either cuts a leaf, and each piece
  // takes the first list's changes before the recorded ones, so the spans
  // end as the two checkouts in turn would leave them.
  updates_.clear();
  if (!is_current(from)) collect_checkout(from, false, updates_);
  rope_.clear_diff_status();
  diff_updates_.clear();
  // The second list is read before the version moves on: it becomes `to`
  // on the way. Mostly `to` only adds that op: its leaf is the list.
  if (op_pending && updates_.empty() && only_op_ahead(to)) {
    set_current(pending_.op_span.peer, pending_.op_span.counter.end);
    diff_updates_.push_back({*pending_.op_leaf, pending_.op_span, 0, false});
  } else {
    collect_checkout(to, false, diff_updates_);
  }
  // Mostly one op that turns one whole leaf.
  if (updates_.empty() && diff_updates_.size() == 1) {
    if (rope_.take_leaf_diff(diff_updates_.front(), diff_items_)) return diff_items_;
  }
  if (!updates_.empty() || !diff_updates_.empty()) {
    update_insert_by_split(rope_.update_both(updates_, diff_updates_));
  }
  base::release_if_over(updates_, kKeptUpdates);
  base::release_if_over(diff_updates_, kKeptUpdates);
  rope_.take_diff(diff_items_);
  return diff_items_;
}

std::vector<ID> Tracker::visible_ids() const {
  std::vector<ID> out;
  for (const FugueSpan& s : rope_.tree().iter()) {
    if (!s.is_activated()) continue;
    for (std::size_t k = 0; k < s.rle_len(); ++k) out.push_back(s.id_at(k));
  }
  return out;
}

}  // namespace mavo_internal::container::richtext::tracker
