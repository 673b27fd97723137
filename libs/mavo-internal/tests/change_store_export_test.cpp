// Update exports write their blocks straight from the stored changes. They
// must write exactly what the general route writes: the pieces inserted into
// a fresh in-memory store, whose blocks are then encoded in key order.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "base/leb128.h"
#include "change_store_fixture.h"
#include "mavo_internal/encoding/owned_value.h"
#include "mavo_internal/oplog/change_store.h"
#include "mavo_internal/oplog/change_store/block_encode.h"

namespace {

using namespace change_store_test;
using mavo_common::Counter;
using mavo_common::IdLp;
using mavo_common::IdSpan;
using mavo_common::MavoValue;
using mavo_common::PeerID;
using mavo_common::TreeID;
using mavo_fractional_index::FractionalIndex;
using mavo_internal::container::tree::TreeOp;
using mavo_internal::oplog::change_store::ChangeStore;
using mavo_internal::version::Frontiers;
using mavo_internal::version::ImVersionVector;
using mavo_internal::version::VersionVector;
namespace ev = mavo_internal::encoding::value;
namespace oc = mavo_internal::op::content;
using Bytes = std::vector<std::uint8_t>;

// ---- The general route, kept as the reference ----

void insert_slices(const ChangeStore& src, ChangeStore& tmp, PeerID peer, Counter s, Counter e, Counter from,
                   Counter to) {
  // The lookup takes the changes that touch s..e whole, so the first and last may reach outside
  // it; the cut below uses from and to, which callers may set apart from s and e.
  auto refs = src.try_iter_changes(IdSpan(peer, s, e));
  ASSERT_TRUE(refs.has_value());
  for (const auto& r : *refs) {
    const Change& c = *r;
    const auto len = static_cast<std::int64_t>(c.atom_len());
    // Cut points are offsets within the change, computed in 64 bits and clamped to its length: a
    // change at counter 10 with 5 atoms, cut to 12..14, gives a = 2 and b = 4.
    const auto a = std::clamp<std::int64_t>(std::int64_t{from} - c.id.counter, 0, len);
    const auto b = std::clamp<std::int64_t>(std::int64_t{to} - c.id.counter, 0, len);
    // Equal offsets mean that nothing of the change lies between from and to, so no empty change
    // is inserted.
    if (a != b) {
      // The two flags ask for no splitting and for the merge rule of imported changes; nullptr
      // means that no rollback is recorded.
      tmp.insert_change_inner(c.slice(static_cast<std::size_t>(a), static_cast<std::size_t>(b)), false, false,
                              nullptr);
    }
  }
}

// Builds one store with what each peer has in latest beyond start, then encodes it. Peers that
// latest lacks are skipped, even if start names them.
Bytes reference_from(const ChangeStore& src, const VersionVector& start, const ImVersionVector& shallow,
                     const VersionVector& latest) {
  // The arena is shared because the ops refer to containers and text in it, and the merge interval
  // because it decides which pieces join.
  ChangeStore tmp = ChangeStore::new_mem(src.arena(), src.merge_interval());
  for (const auto& [peer, e] : latest) {
    Counter s = std::max<Counter>(start.clamped(peer), 0);
    if (s >= e) continue;
    // The shallow version raises only where the lookup begins; the cut still uses start. With
    // start 3, shallow 5 and end 9, a change covering 4 to 8 goes in whole.
    s = std::max(s, shallow.clamped(peer));
    if (s >= e) continue;
    insert_slices(src, tmp, peer, s, e, start.clamped(peer), e);
  }
  Bytes out;
  encode_blocks_in_store(std::move(tmp), src.arena(), out);
  return out;
}

Bytes reference_in_range(const ChangeStore& src, const std::vector<IdSpan>& spans) {
  std::map<PeerID, std::vector<std::pair<std::int64_t, std::int64_t>>> by_peer;
  for (const IdSpan& sp : spans) {
    std::int64_t s = sp.counter.start;
    std::int64_t e = sp.counter.end;
    // A reversed span includes its start and excludes its end: 5 to 2 covers 5, 4 and 3, so it
    // becomes 3..6. The pair is built before either variable is assigned, and 64 bits leave room
    // for the + 1.
    if (e < s) std::tie(s, e) = std::make_pair(e + 1, s + 1);
    s = std::max<std::int64_t>(s, 0);
    // Spans that are empty, or that end at or below 0, are dropped. The cap brings back an end
    // that the reversal pushed past the largest 32-bit counter.
    if (s < e) by_peer[sp.peer].emplace_back(s, std::min<std::int64_t>(e, 2147483647));
  }
  // Batch k holds the k-th merged range of each peer that has one. If peer 10 has 0..3 and 7..9
  // and peer 17 has 2..5, batch 0 gets 0..3 and 2..5, and batch 1 gets 7..9.
  std::vector<std::vector<std::pair<PeerID, std::pair<std::int64_t, std::int64_t>>>> batches;
  for (auto& [peer, pairs] : by_peer) {
    std::sort(pairs.begin(), pairs.end());
    std::vector<std::pair<std::int64_t, std::int64_t>> merged;
    for (const auto& p : pairs) {
      // Ranges that merely touch are merged too: 0..3 and 3..5 become 0..5. The maximum keeps a
      // nested range from shortening the outer one.
      if (!merged.empty() && p.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, p.second);
      } else {
        merged.push_back(p);
      }
    }
    for (std::size_t k = 0; k < merged.size(); ++k) {
      if (batches.size() <= k) batches.emplace_back();
      batches[k].emplace_back(peer, merged[k]);
    }
  }
  Bytes out;
  for (const auto& batch : batches) {
    // Each batch gets a fresh store, so that two separate ranges of one peer are not put in the
    // same store. The batches' bytes follow each other in out.
    ChangeStore tmp = ChangeStore::new_mem(src.arena(), src.merge_interval());
    for (const auto& [peer, r] : batch) {
      const auto s = static_cast<Counter>(r.first);
      const auto e = static_cast<Counter>(r.second);
      insert_slices(src, tmp, peer, s, e, s, e);
    }
    encode_blocks_in_store(std::move(tmp), src.arena(), out);
  }
  return out;
}

// Where two byte strings first differ, for a readable failure.
std::string first_difference(const Bytes& a, const Bytes& b) {
  // If one string is a prefix of the other, the reported position is the length of the shorter
  // one.
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == a.size() && i == b.size()) return "equal";
  return fmt::format("{} and {} bytes, first difference at {}", a.size(), b.size(), i);
}

// ---- Random histories ----

// Several peers whose changes depend on each other, on containers of every
// kind (root and created ones, one of a kind this version does not know),
// with ops and values of every kind. The store is built with a merge
// interval of its own, so that some consecutive changes stay apart in it
// that a fresh store joins, and some big changes span several blocks.
struct RandomHistory {
  // All random choices draw from this one engine, so adding or removing a draw changes the rest of
  // the history for a given seed.
  std::mt19937 rng;
  Builder b;
  std::shared_ptr<std::atomic<std::int64_t>> interval = std::make_shared<std::atomic<std::int64_t>>(0);
  // Built from b.arena and interval, so both must be declared before it.
  ChangeStore store = ChangeStore::new_mem(b.arena, interval);
  std::vector<PeerID> peers;
  std::vector<ContainerIdx> containers;
  // For each peer, the counter just past its last change, which is where its next change starts.
  VersionVector vv;
  std::map<PeerID, std::uint32_t> next_lamport;

  explicit RandomHistory(unsigned seed) : rng(seed) {
    const std::int64_t intervals[] = {-1, 0, 1000};
    // Set before the first change is added, so the whole history is stored under one interval.
    interval->store(intervals[rng() % 3]);
    const int n = 1 + static_cast<int>(rng() % 4);
    // The peers are 10, 17 and 24, and the fourth is 2^64 - 2, so that a very large id takes part
    // in the key order as well.
    for (int i = 0; i < n; ++i) peers.push_back(i == 3 ? ~PeerID{0} - 1 : PeerID(10 + i * 7));
    const ContainerType kinds[] = {ContainerType::Text,        ContainerType::Map,  ContainerType::List,
                                   ContainerType::MovableList, ContainerType::Tree, ContainerType::Counter};
    for (const auto& k : kinds) containers.push_back(b.root(fmt::format("r{}", k.type_code()).c_str(), k));
    for (const auto& k : kinds) {
      // All the created containers share one ID and differ by type alone. The ID need not belong
      // to an op that creates a container.
      containers.push_back(*b.arena.register_container(ContainerID::new_normal(ID(peers.back(), 3), k)));
    }
    containers.push_back(*b.arena.register_container(ContainerID::new_root("future", ContainerType::Unknown(9))));
    const int changes = 20 + static_cast<int>(rng() % 60);
    for (int i = 0; i < changes; ++i) add_change();
  }

  // Gives 0 to n - 1; n must not be 0.
  std::size_t pick(std::size_t n) { return rng() % n; }

  MavoValue value(int depth = 0) {
    // From depth 2 on, just the six plain cases are drawn, which ends the recursion through lists
    // and maps.
    switch (pick(depth > 1 ? 6 : 9)) {
      case 0: return MavoValue();
      case 1: return MavoValue::from(pick(2) == 0);
      case 2: return MavoValue::from(static_cast<std::int64_t>(rng()) - 100000);
      case 3: return MavoValue::from(pick(2) ? 2.5 : -0.0);
      case 4: return MavoValue::from(std::string(pick(4), 'v'));
      case 5: return MavoValue::from(std::vector<std::uint8_t>(pick(3), 7));
      case 6: return MavoValue::from(mavo_common::MavoListValue::from({value(depth + 1), value(depth + 1)}));
      case 7: {
        mavo_common::value::MavoMap m;
        m.emplace(fmt::format("k{}", pick(3)), value(depth + 1));
        m.emplace("z", value(depth + 1));
        return MavoValue::from(mavo_common::MavoMapValue::from(std::move(m)));
      }
      default: return MavoValue::from(ContainerID::new_normal(ID(peers[pick(peers.size())], 1), ContainerType::List));
    }
  }

  std::string text() {
    // The pieces hold characters of one to four UTF-8 bytes, so that byte lengths and character
    // counts differ.
    static const char* const pieces[] = {"a", "bc", "\xc3\xa9", "\xe6\xbc\xa2", "\xf0\x9f\x98\x80", " "};
    std::string s;
    // One text in twelve has 1500 pieces, about 3250 bytes on average, so that big changes and
    // full blocks occur.
    const std::size_t n = pick(12) == 0 ? 1500 : 1 + pick(6);
    for (std::size_t i = 0; i < n; ++i) s += pieces[pick(6)];
    return s;
  }

  FractionalIndex position() {
    std::vector<std::uint8_t> bytes(1 + pick(3));
    for (auto& x : bytes) x = static_cast<std::uint8_t>(0x10 + pick(0xe0));
    return FractionalIndex::from_bytes(std::move(bytes));
  }

  IdLp elem() { return IdLp(peers[pick(peers.size())], static_cast<std::uint32_t>(pick(50))); }

  // Makes one op at counter ctr on a random container, with content that fits its kind. Positions,
  // targets and ids are arbitrary, since the ops are stored and encoded here but not applied to a
  // document.
  Op op(std::int32_t ctr) {
    const ContainerIdx c = containers[pick(containers.size())];
    auto list_op = [&](mavo_internal::container::list::InnerListOp o) { return Op(ctr, c, std::move(o)); };
    const ContainerType kind = b.arena.get_container_id(c)->container_type();
    const ID some = ID(peers[pick(peers.size())], static_cast<Counter>(pick(40)));
    if (kind == ContainerType::Text) {
      switch (pick(4)) {
        case 0: return b.text_delete(c, ctr, static_cast<std::int64_t>(pick(20)),
                                     pick(2) ? 1 + static_cast<std::int64_t>(pick(5))
                                             : -1 - static_cast<std::int64_t>(pick(5)),
                                     some);
        // The start is 0 to 4 and the end 5 to 9, so the styled range is not empty. Starts and
        // ends are drawn independently and need not pair up.
        case 1: return list_op(lo::StyleStart{static_cast<std::uint32_t>(pick(5)), 5 + static_cast<std::uint32_t>(pick(5)),
                                              pick(2) ? "bold" : "link", value(),
                                              mavo_internal::container::richtext::TextStyleInfoFlag(
                                                  static_cast<std::uint8_t>(pick(2) ? 0x02 : 0x84))});
        case 2: return list_op(lo::StyleEnd{});
        default: return b.text_insert(c, ctr, static_cast<std::uint32_t>(pick(30)), text());
      }
    }
    if (kind == ContainerType::List || kind == ContainerType::MovableList) {
      // A plain list draws 0 or 1, a delete or an insert; moves and sets are for movable lists.
      // Case 1 falls to the default.
      switch (pick(kind == ContainerType::MovableList ? 4 : 2)) {
        case 0: return b.text_delete(c, ctr, static_cast<std::int64_t>(pick(9)), 1 + static_cast<std::int64_t>(pick(3)),
                                     some);
        case 2: return list_op(lo::Move{static_cast<std::uint32_t>(pick(9)), elem(), static_cast<std::uint32_t>(pick(9))});
        case 3: return list_op(lo::Set{elem(), value()});
        default: {
          std::vector<MavoValue> vs;
          for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i) vs.push_back(value());
          return b.list_insert(c, ctr, pick(10), std::move(vs));
        }
      }
    }
    if (kind == ContainerType::Map) {
      const char* keys[] = {"a", "title", "\xc3\xa9t\xc3\xa9", "k0"};
      // One time in four there is no value, so that map ops without one are encoded too.
      return b.map_set(c, ctr, keys[pick(4)], pick(4) ? std::optional<MavoValue>(value()) : std::nullopt);
    }
    if (kind == ContainerType::Tree) {
      const TreeID target(peers[pick(peers.size())], static_cast<Counter>(pick(20)));
      switch (pick(3)) {
        case 0: return b.tree(c, ctr, TreeOp::delete_(target));
        case 1: return b.tree(c, ctr, TreeOp::move(target, std::nullopt, position()));
        default: return b.tree(c, ctr, TreeOp::create(target, TreeID(peers[0], 0), position()));
      }
    }
    if (kind == ContainerType::Counter) {
      const double xs[] = {5.0, 5.5, 134217728.0, -3.0, std::nan("")};
      return b.counter_op(c, ctr, xs[pick(5)]);
    }
    // Reached just by the container of unknown kind, as the kinds above have all returned.
    ev::OwnedValue vs[] = {ev::OwnedValue{ev::I64{-4}}, ev::OwnedValue{ev::Str{std::make_shared<const std::string>("u")}},
                           ev::OwnedValue{ev::OwnedFutureValue{0x15, std::make_shared<const Bytes>(Bytes{1, 2})}}};
    return Op(ctr, c, oc::FutureInnerContent{oc::UnknownContent{static_cast<std::int32_t>(pick(7)) - 3, vs[pick(3)]}});
  }

  // Where a peer's last change stopped typing, to continue it.
  struct Typing {
    ContainerIdx text;
    std::uint32_t pos;
    std::int64_t timestamp;
  };
  // Has an entry for a peer only while its last change ends in a text insert.
  std::map<PeerID, Typing> typing;

  // A change typing on where the peer's last one stopped: a fresh store
  // joins it to that change, op into op, even past the block's size bound.
  bool continue_typing(PeerID peer) {
    auto it = typing.find(peer);
    // Without an entry nothing is drawn; with one, the peer types on three times in five.
    if (it == typing.end() || pick(5) < 2) return false;
    const Counter start = vv.clamped(peer);
    const std::string s = text();
    Typing& t = it->second;
    // The change follows on in counter and lamport, depends on the peer's previous atom alone and
    // repeats its timestamp, so that neither a gap nor the interval keeps it apart.
    Change c = change(ID(peer, start), next_lamport[peer], Frontiers(ID(peer, start - 1)),
                      {b.text_insert(t.text, start, t.pos, s)}, t.timestamp);
    // Must come before finish, which erases the map entry that t refers to and moves the change
    // away.
    t.pos += static_cast<std::uint32_t>(c.atom_len());
    finish(std::move(c));
    return true;
  }

  // Records where the peer's next change begins, then stores the change. The move comes last
  // because the steps before it read the change and its last op.
  void finish(Change c) {
    const PeerID peer = c.id.peer;
    next_lamport[peer] = c.lamport + static_cast<std::uint32_t>(c.atom_len());
    vv.insert(peer, c.id.counter + static_cast<Counter>(c.atom_len()));
    typing.erase(peer);
    const Op& last = c.ops.back();
    if (auto* l = last.content.get_if<mavo_internal::container::list::InnerListOp>()) {
      if (auto* t = l->get_if<lo::InsertText>()) {
        typing[peer] = Typing{last.container, t->pos + t->unicode_len, c.timestamp};
      }
    }
    // Splitting and the local merge rule are chosen at random, so the stored blocks vary in ways
    // the export must not show.
    store.insert_change_inner(std::move(c), pick(2) == 0, pick(2) == 0, nullptr);
  }

  void add_change() {
    const PeerID peer = peers[pick(peers.size())];
    if (continue_typing(peer)) return;
    const Counter start = vv.clamped(peer);
    Frontiers deps;
    // One time in five the dependency on the peer's own previous atom is left out.
    if (start > 0 && pick(5) != 0) deps.push(ID(peer, start - 1));
    for (PeerID other : peers) {
      if (other != peer && vv.clamped(other) > 0 && pick(3) == 0) {
        // Picks an atom the other peer already has; the check above keeps pick from getting 0.
        deps.push(ID(other, static_cast<Counter>(pick(static_cast<std::size_t>(vv.clamped(other))))));
      }
    }
    std::vector<Op> ops;
    std::int32_t ctr = start;
    for (std::size_t i = 0, n = 1 + (pick(8) == 0 ? 40 : pick(4)); i < n; ++i) {
      ops.push_back(op(ctr));
      // Counters run on without gaps: after a text of 3 characters at counter 7, the next op
      // starts at 10.
      ctr += static_cast<std::int32_t>(ops.back().atom_len());
    }
    std::uint32_t& lamport = next_lamport[peer];
    // Takes the highest next lamport of all peers, so the change comes after everything so far:
    // with 5 for this peer and 9 for another, it starts at 9.
    for (const auto& [p, l] : next_lamport) lamport = std::max(lamport, l);
    const char* msgs[] = {nullptr, nullptr, "m", "note"};
    finish(change(ID(peer, start), lamport, deps, std::move(ops), static_cast<std::int64_t>(pick(3)),
                  msgs[pick(4)]));
  }

  IdSpan span() {
    // Peer 99 has no changes, so some spans find nothing.
    const PeerID peer = pick(9) == 0 ? PeerID(99) : peers[pick(peers.size())];
    const auto end = static_cast<std::int64_t>(vv.clamped(peer));
    // Gives -6 to end + 5. Both bounds are drawn this way, so spans can be reversed, empty or
    // partly outside the history.
    auto at = [&] { return static_cast<Counter>(static_cast<std::int64_t>(pick(end + 12)) - 6); };
    return IdSpan(peer, at(), at());
  }
};

// Spans of one peer or several, merged, apart (several batches), reversed,
// cut inside changes, across block bounds, below 0 and past the end.
TEST(ChangeStoreExport, InRangeWritesTheBytesOfTheGeneralRoute) {
  for (unsigned seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE(seed);
    RandomHistory h(seed);
    for (int round = 0; round < 12; ++round) {
      std::vector<IdSpan> spans;
      for (std::size_t i = 0, n = 1 + h.pick(4); i < n; ++i) spans.push_back(h.span());
      if (round == 0) {
        // The first round also asks for each peer's full history, so every change is exported at
        // least once per seed.
        for (PeerID p : h.peers) spans.push_back(IdSpan(p, 0, h.vv.clamped(p)));
      }
      Bytes direct;
      ASSERT_TRUE(h.store.export_blocks_in_range(spans, direct).has_value());
      const Bytes reference = reference_in_range(h.store, spans);
      ASSERT_TRUE(direct == reference) << first_difference(direct, reference);
    }
  }
}

TEST(ChangeStoreExport, FromVersionWritesTheBytesOfTheGeneralRoute) {
  for (unsigned seed = 100; seed < 140; ++seed) {
    SCOPED_TRACE(seed);
    RandomHistory h(seed);
    for (int round = 0; round < 8; ++round) {
      VersionVector start;
      VersionVector shallow;
      for (PeerID p : h.peers) {
        const auto end = static_cast<std::size_t>(h.vv.clamped(p));
        // Round 0 leaves start empty and exports everything. Later starts go up to one past the
        // peer's end, where nothing is left to write.
        if (round > 0 && h.pick(3)) start.insert(p, static_cast<Counter>(h.pick(end + 2)));
        if (round > 4 && h.pick(2)) shallow.insert(p, static_cast<Counter>(h.pick(end + 1)));
      }
      if (!shallow.is_empty()) {
        // Below a shallow start the lookups begin there; keep the start at
        // or above it, as the op log's callers do.
        for (const auto& [p, c] : shallow) {
          if (start.clamped(p) < c) start.insert(p, c);
        }
      }
      const ImVersionVector sh = ImVersionVector::from_vv(shallow);
      Bytes direct;
      ASSERT_TRUE(h.store.export_blocks_from(start, sh, h.vv, direct).has_value());
      const Bytes reference = reference_from(h.store, start, sh, h.vv);
      ASSERT_TRUE(direct == reference) << first_difference(direct, reference);
    }
  }
}

// A store that keeps changes apart (a negative merge interval) puts typing
// that would overflow a block into a block of its own; a fresh store joins
// it to the op before it, past the bound. Spans from the start, cut inside
// the first change, and from its last atom.
TEST(ChangeStoreExport, TypingPastTheBlockBoundJoinsTheOpBeforeIt) {
  Builder b;
  // At -1 even changes with equal timestamps stay apart, though the second text runs on from the
  // first.
  ChangeStore store = ChangeStore::new_mem(b.arena, std::make_shared<std::atomic<std::int64_t>>(-1));
  const ContainerIdx t = b.root("t", ContainerType::Text);
  store.insert_change_inner(change(ID(1, 0), 0, {}, {b.text_insert(t, 0, 0, std::string(4090, 'a'))}, 5), false,
                            true, nullptr);
  store.insert_change_inner(
      change(ID(1, 4090), 4090, Frontiers(ID(1, 4089)), {b.text_insert(t, 4090, 4090, "bc")}, 5), false, true,
      nullptr);
  // Confirms the setup: had the two changes shared a block, the case would not be tested.
  ASSERT_EQ(store.inner().lock()->mem_parsed_kv.size(), 2u);
  // The texts have 4090 and 2 characters, so the end is 4092. The last span keeps one 'a' before
  // "bc", 3 atoms in all.
  for (const IdSpan& span : {IdSpan(1, 0, 4092), IdSpan(1, 1, 4092), IdSpan(1, 4089, 4092)}) {
    SCOPED_TRACE(span.counter.start);
    Bytes direct;
    ASSERT_TRUE(store.export_blocks_in_range({span}, direct).has_value());
    const Bytes reference = reference_in_range(store, {span});
    ASSERT_TRUE(direct == reference) << first_difference(direct, reference);
    std::size_t pos = 0;
    const auto n = base::read_uleb128(direct, pos);
    ASSERT_TRUE(n.has_value());
    // The output is a length followed by that many bytes of block, so reaching the end exactly
    // shows that there is a single block.
    EXPECT_EQ(pos + *n, direct.size());
    auto changes = mavo_internal::oplog::change_store::block_encode::decode_block(
        std::span<const std::uint8_t>(direct).subspan(pos), b.arena, nullptr);
    ASSERT_TRUE(changes.has_value());
    ASSERT_EQ(changes->size(), 1u);
    // One change with one op shows that the two inserts were joined, not just placed in the same
    // block.
    EXPECT_EQ(changes->front().ops.size(), 1u);
  }
}

}  // namespace
