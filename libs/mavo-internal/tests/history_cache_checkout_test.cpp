/*
 * Two fixtures test the history caches for maps and for movable lists directly, with no op log
 * around them. Ops go into a fake op store, and the map writes, moves and sets also go into the
 * cache under test. The cache picks the winning entry at a version, and the value of an ordinary
 * op is then read back through the store. Queries therefore take the store as an argument, and an
 * op that is missing from it shows up in the answer.
 */
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mavo_internal/container/list/list_op.h"
#include "mavo_internal/container/map/map_content.h"
#include "mavo_internal/history_cache/checkout_cache.h"

namespace {

using mavo_common::ContainerType;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::IdFull;
using mavo_common::IdLp;
using mavo_common::InternalString;
using mavo_common::Lamport;
using mavo_common::MavoValue;
using mavo_internal::ContainerIdx;
using mavo_internal::container::list::InnerListOp;
using mavo_internal::container::map::MapSet;
using mavo_internal::op::Op;
using mavo_internal::op::RichOp;
using mavo_internal::op::ValueSlice;
using mavo_internal::version::VersionVector;
using namespace mavo_internal::history_cache;
namespace lo = mavo_internal::container::list::list_op;

const ContainerIdx kMap = ContainerIdx::from_index_and_type(1, ContainerType::Map);
const ContainerIdx kList = ContainerIdx::from_index_and_type(2, ContainerType::MovableList);

// Stored ops by id, one op per counter run.
class FakeHistory : public StoredHistory {
 public:
  // The key is the first counter of the run, so a second store with the same peer and first
  // counter replaces the earlier op.
  void store(mavo_common::PeerID peer, Lamport lamport, Op op) {
    ops_[ID(peer, op.counter)] = StoredOp{std::move(op), lamport};
  }
  // Hides one single id from op_at, and with it from get_lamport_at. Other counters of the same
  // run stay readable, and idlp_to_id does not look at this list.
  void lose(ID id) { lost_.push_back(id); }
  base::Result<std::optional<StoredOp>, MavoError> op_at(ID id) const override {
    for (const ID& l : lost_) {
      if (l == id) return std::optional<StoredOp>();
    }
    // Ids must sort by peer and then counter for this to work. upper_bound finds the first run
    // that starts after the id, so the run before it is the only one that can cover it. With one
    // run at counters 0..2 of peer 1, counter 1 steps back to that run, while counter 3 reaches it
    // too but is refused, because ctr_end is 3.
    auto it = ops_.upper_bound(id);
    if (it == ops_.begin()) return std::optional<StoredOp>();
    --it;
    if (it->first.peer != id.peer || it->second.op.ctr_end() <= id.counter) return std::optional<StoredOp>();
    return std::optional<StoredOp>(it->second);
  }
  std::optional<Lamport> get_lamport_at(ID id) const override {
    // op_at returns no error in this class, so the result is dereferenced unchecked. Lamports rise
    // by one per counter inside a run: counter 2 of a run stored at counter 0 with lamport 10
    // gives 12.
    auto op = op_at(id);
    if (!*op) return std::nullopt;
    return (*op)->op_lamport + static_cast<Lamport>(id.counter - (*op)->op.counter);
  }
  std::optional<ID> idlp_to_id(IdLp e) const override {
    // The map is sorted by id and not by lamport, so every run is tried. For peer 1 and lamport
    // 11, the run with lamports 10..12 at counter 0 matches and gives counter 1.
    for (const auto& [id, s] : ops_) {
      if (id.peer == e.peer && s.op_lamport <= e.lamport &&
          e.lamport < s.op_lamport + static_cast<Lamport>(s.op.atom_len())) {
        return ID(id.peer, id.counter + static_cast<Counter>(e.lamport - s.op_lamport));
      }
    }
    return std::nullopt;
  }

 private:
  std::map<ID, StoredOp> ops_;
  std::vector<ID> lost_;
};

class MapCache : public testing::Test {
 protected:
  // A write by `peer` at `counter` with lamport `lamport`; none deletes.
  void write(mavo_common::PeerID peer, Counter counter, Lamport lamport, const char* key,
             std::optional<int> value) {
    Op op(counter, kMap, MapSet{key, value ? std::optional<MavoValue>(MavoValue::from(*value)) : std::nullopt});
    history.store(peer, lamport, op);
    cache.insert(RichOp(op, peer, lamport, 0, 0, 1));
  }
  auto changed(const VersionVector& from, const VersionVector& to, std::vector<InternalString> keys) {
    // An error fails the EXPECT and is then turned into an empty list, so the caller's check on
    // the size stops the test before it reads an element.
    auto r = cache.changed_winners_for_keys(kMap, from, to, std::move(keys), history);
    EXPECT_TRUE(r.has_value());
    using Out = std::decay_t<decltype(*r)>;
    return r ? *r : Out{};
  }
  // Counters are exclusive ends: {1, 4} means that counters 0..3 of peer 1 are known.
  static VersionVector vv(std::initializer_list<std::pair<mavo_common::PeerID, Counter>> l) {
    VersionVector v;
    for (auto [p, c] : l) v.insert(p, c);
    return v;
  }
  FakeHistory history;
  MapHistoryCache cache;
};

// The older version covers counter 0 and the newer one counters 0..3. "old" has the same winner in
// both, so it is left out, as are the two keys that nobody wrote. "new" appears with counter 1,
// and "gone" ends with the delete at counter 3.
TEST_F(MapCache, ChangedWinnersBetweenVersions) {
  write(1, 0, 0, "old", 1);
  write(1, 1, 1, "new", 2);
  write(1, 2, 2, "gone", 3);
  write(1, 3, 3, "gone", std::nullopt);
  write(1, 4, 4, "back", 4);
  // Versions: from = {1: 3}, to = {1: 4} for the first three keys.
  auto out = changed(vv({{1, 1}}), vv({{1, 4}}), {"old", "new", "gone", "never", "nobody"});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].first.as_str(), "new");
  EXPECT_EQ(out[0].second->value, MavoValue::from(2));
  EXPECT_EQ(out[1].first.as_str(), "gone");
  ASSERT_TRUE(out[1].second.has_value());
  EXPECT_FALSE(out[1].second->value.has_value());  // the winner is a deletion
  // Back in history: the key has no visible write any more.
  auto back = changed(vv({{1, 5}}), vv({{1, 4}}), {"back"});
  // The write at counter 4 is inside {1: 5} but outside {1: 4}. The key is still reported, with no
  // winner at all, which differs from a delete: that is a winner without a value.
  ASSERT_EQ(back.size(), 1u);
  EXPECT_FALSE(back[0].second.has_value());
}

// Both writes of "k" have lamport 5, so the peer decides and peer 2 wins.
TEST_F(MapCache, ConcurrentWritesGreaterPeerWinsAndShallowRootIsAlwaysVisible) {
  write(1, 0, 5, "k", 1);
  write(2, 0, 5, "k", 2);
  const auto idx = *cache.key_index("k");
  const auto* w = cache.latest_entry_at_vv(kMap, idx, vv({{1, 1}, {2, 1}}));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->peer, 2u);

  // MapValue takes the value, then the lamport, then the peer.
  cache.record_shallow_root_state_entry(kMap, "s", MapValue{MavoValue::from(9), 3, 7});
  const auto sidx = *cache.key_index("s");
  const auto* s = cache.latest_entry_at_vv(kMap, sidx, VersionVector());
  ASSERT_NE(s, nullptr);
  // The fake history holds no op for this entry, so the value has to come from the cache itself.
  EXPECT_EQ(cache.entry_info(*s, history)->value, MavoValue::from(9));
  EXPECT_EQ(cache.latest_entry_at_vv(kMap, idx, VersionVector()), nullptr);
}

// The root entry comes first and has lamport 5 and peer 1, like the two writes after it. Neither
// write replaces it or adds an entry. It also stays visible at the empty version, where an
// ordinary write would not be.
TEST_F(MapCache, FirstOfEqualEntriesStays) {
  cache.record_shallow_root_state_entry(kMap, "k", MapValue{MavoValue::from(9), 5, 1});
  write(1, 0, 5, "k", 1);  // same container, key, lamport and peer
  write(1, 0, 5, "k", 1);
  EXPECT_EQ(cache.len(), 1u);
  const auto* e = cache.latest_entry_at_vv(kMap, *cache.key_index("k"), VersionVector());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(cache.entry_info(*e, history)->value, MavoValue::from(9));
}

// The op is lost after the cache has recorded it, so the winner is known but its value cannot be
// read. The query has to fail as a whole, since leaving the key out would look like an unchanged
// key.
TEST_F(MapCache, UnreadableWinnerIsAnErrorNotAStop) {
  write(1, 0, 0, "k", 1);
  history.lose(ID(1, 0));
  auto r = cache.changed_winners_for_keys(kMap, VersionVector(), vv({{1, 1}}), {"k"}, history);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "Decode error: (history of 0@1 is not stored)");
}

class MovableListCache : public testing::Test {
 protected:
  // The insert goes into the store alone. The cache knows nothing of these elements until they are
  // moved or set, and must find their first position and value through the history.
  void SetUp() override {
    // Peer 1 inserts three values at counters 0..2, lamports 10..12.
    history.store(1, 10,
                  Op(0, kList, InnerListOp(lo::Insert{ValueSlice::new_({MavoValue::from("a"), MavoValue::from("b"), MavoValue::from("c")}), 0})));
  }
  // An element is named by the peer and lamport of the insert that created it, not by its place in
  // the list.
  void move(mavo_common::PeerID peer, Counter counter, Lamport lamport, IdLp elem) {
    Op op(counter, kList, InnerListOp(lo::Move{0, elem, 1}));
    history.store(peer, lamport, op);
    cache.insert(RichOp(op, peer, lamport, 0, 0, 1));
  }
  void set(mavo_common::PeerID peer, Counter counter, Lamport lamport, IdLp elem, int v) {
    Op op(counter, kList, InnerListOp(lo::Set{elem, MavoValue::from(v)}));
    history.store(peer, lamport, op);
    cache.insert(RichOp(op, peer, lamport, 0, 0, 1));
  }
  // A zero q means that there is no second peer in the version.
  static VersionVector vv(mavo_common::PeerID p, Counter c, mavo_common::PeerID q = 0, Counter d = 0) {
    VersionVector v;
    v.insert(p, c);
    if (q) v.insert(q, d);
    return v;
  }
  FakeHistory history;
  MovableListHistoryCache cache;
};

TEST_F(MovableListCache, NeverMovedOrSetComesFromTheInsert) {
  // Lamport 11 is one past the insert's first lamport 10, so this is the element created at
  // counter 1.
  const IdLp b(1, 11);
  auto pos = cache.last_pos(b, vv(1, 3), UINT32_MAX, history);
  EXPECT_EQ(**pos, IdFull(1, 11, 1));
  auto val = cache.last_value(b, vv(1, 3), UINT32_MAX, history);
  EXPECT_EQ((*val)->first, MavoValue::from("b"));  // offset 1 inside the insert
  EXPECT_EQ((*val)->second, b);
  // Not created yet at the version.
  EXPECT_FALSE(cache.last_pos(b, vv(1, 1), UINT32_MAX, history)->has_value());
  // {1: 1} covers counter 0 alone, and b was created at counter 1.
  EXPECT_FALSE(cache.last_value(b, vv(1, 1), UINT32_MAX, history)->has_value());
}

TEST_F(MovableListCache, LatestVisibleMoveAndSet) {
  const IdLp a(1, 10);
  move(2, 0, 20, a);
  set(2, 1, 21, a, 7);
  move(3, 0, 30, a);
  // {1: 3, 2: 2} does not include peer 3, so its move at lamport 30 is passed over and the move at
  // 20 wins. The next query sees peer 3 in place of peer 2 and gets 30.
  EXPECT_EQ(**cache.last_pos(a, vv(1, 3, 2, 2), UINT32_MAX, history), IdFull(2, 20, 0));
  EXPECT_EQ(**cache.last_pos(a, vv(1, 3, 3, 1), UINT32_MAX, history), IdFull(3, 30, 0));
  auto v = cache.last_value(a, vv(1, 3, 2, 2), UINT32_MAX, history);
  EXPECT_EQ((*v)->first, MavoValue::from(7));
  // The id returned with a value is that of the set op, lamport 21, and not that of the element.
  EXPECT_EQ((*v)->second, IdLp(2, 21));
  // Shallow-root values are visible at every version.
  cache.record_shallow_root_element(IdLp(9, 1), IdFull(9, 2, 5), MavoValue::from(42));
  auto r = cache.last_value(IdLp(9, 1), VersionVector(), UINT32_MAX, history);
  EXPECT_EQ((*r)->first, MavoValue::from(42));
  // Here too the element's lamport 1 differs from the lamport 2 of its recorded value, and the
  // second is returned.
  EXPECT_EQ((*r)->second, IdLp(9, 2));
}

}  // namespace
