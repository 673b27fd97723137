// A valid exported history with one stored entry damaged (bits flipped, a
// peer of a header's peer table changed, a dependency changed, a block moved
// under another key) and the sorted table rebuilt with valid checksums:
// loading it, every version conversion and every export end in a result or
// the corruption error, never a stop.
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/panic.h"
#include "change_store_fixture.h"
#include "history_store_edit.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/dag/dag_utils.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/oplog/change_store/block_encode.h"

namespace {

using change_store_test::Builder;
using change_store_test::change;
using history_store_edit::Entries;
using history_store_edit::entries_of;
using history_store_edit::store_of;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_common::PeerID;
using mavo_common::error::MavoError;
using mavo_internal::Change;
using mavo_internal::SharedArena;
using mavo_internal::oplog::ChangeStore;
using mavo_internal::oplog::OpLog;
using mavo_internal::version::Frontiers;
using mavo_internal::version::VersionVector;
namespace be = mavo_internal::oplog::change_store::block_encode;

// These are the peers the exported history holds. The damage step also names peers 4 to 10, which
// have no change in it.
constexpr PeerID kPeers[] = {1, 2, 3};

// Members are built in the order they are declared, so the arena and the configuration exist
// before the log that is made from them.
struct Doc {
  SharedArena arena;
  mavo_internal::configure::Configure config;
  OpLog log{arena, config};
};

// Three peers taking turns, each change depending on the one before; the
// texts are long enough for every peer to need several blocks.
std::vector<std::uint8_t> valid_export() {
  Doc d;
  Builder b{d.arena};
  const auto t = b.root("t", ContainerType::Text);
  const auto m = b.root("m", ContainerType::Map);
  std::uint32_t text_len = 0;
  for (int i = 0; i < 45; ++i) {
    const PeerID p = kPeers[i % 3];
    const ID id = d.log.next_id(p);
    const Frontiers deps = d.log.dag().frontiers();
    // Depending on the current heads and taking the next lamport after them makes the history one
    // chain across the three peers.
    const auto lamport = d.log.dag().frontiers_to_next_lamport(deps);
    std::vector<mavo_internal::op::Op> ops;
    // Lengths cycle through 500, 600, 700 and 800 letters, so the changes differ in size.
    const std::string s(500 + 100 * (i % 4), static_cast<char>('a' + i % 26));
    // The text goes in at the middle of what is there already: round 1 finds 500 letters and
    // inserts at 250.
    ops.push_back(b.text_insert(t, id.counter, text_len / 2, s));
    // A text insert uses one counter per letter, so the map op starts right after it. In round 0
    // the text takes counters 0 to 499 and the map op 500, and the change is 501 counters long.
    ops.push_back(b.map_set(m, id.counter + static_cast<std::int32_t>(s.size()), "k",
                            mavo_common::MavoValue::from(i)));
    text_len += static_cast<std::uint32_t>(s.size());
    d.log.insert_new_change(change(id, lamport, deps, std::move(ops), 1000 + i), false);
  }
  auto store = d.log.change_store();
  auto bytes = store.encode_all(d.log.dag().vv(), d.log.dag().frontiers());
  return std::vector<std::uint8_t>(bytes.bytes().begin(), bytes.bytes().end());
}

// Blocks are told from the other entries by their 12-byte keys. "vv" and "fr" have two-byte keys,
// so damage leaves the stored version and heads as they were.
std::vector<std::size_t> block_entries(const Entries& e) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < e.size(); ++i) {
    if (e[i].first.size() == 12) out.push_back(i);
  }
  return out;
}

// Damages one block entry; answers what was done, for the failure message.
std::string damage(Entries& entries, std::mt19937_64& rng) {
  // There must be at least one block, since pick takes a remainder by its argument. The test
  // asserts this before its first round.
  const auto blocks = block_entries(entries);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::size_t at = blocks[pick(blocks.size())];
  auto& value = entries[at].second;
  // About half the draws name a peer of the history, the rest one from 4 to 10 that it does not
  // know.
  const PeerID other = rng() % 2 ? kPeers[pick(3)] : static_cast<PeerID>(rng() % 7 + 4);
  switch (pick(4)) {
    case 0: {
      // One to three flips are drawn independently, so two may hit the same bit and cancel out.
      const std::size_t flips = 1 + pick(3);
      for (std::size_t i = 0; i < flips; ++i) value[pick(value.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
      return "bit flips in entry " + std::to_string(at);
    }
    case 1: {
      auto rec = be::read_encoded_block(value);
      if (!rec || rec->header.empty()) return "nothing";
      // The header is a view into the entry's own bytes, so the pointer difference is its offset,
      // and writes through that offset change the stored block.
      const std::size_t header = static_cast<std::size_t>(rec->header.data() - value.data());
      const std::size_t peers = value[header];  // small tables: one LEB128 byte
      // The last table slot ends at header + 1 + 8 * peers, so this bound keeps the eight writes
      // below inside the entry.
      if (peers == 0 || peers > 16 || header + 1 + 8 * peers > value.size()) return "nothing";
      const std::size_t slot = header + 1 + 8 * pick(peers);
      // Peer ids are stored low byte first: peer 5 is written as 05 followed by seven zero bytes.
      for (int i = 0; i < 8; ++i) value[slot + i] = static_cast<std::uint8_t>(other >> (8 * i));
      return "peer table of entry " + std::to_string(at) + " names " + std::to_string(other);
    }
    case 2: {
      SharedArena arena;
      // Decoding and encoding again with the same arena yields a well-formed block whose one
      // oddity is the dependency, so the fault gets past the block's framing.
      auto changes = be::decode_block(value, arena, nullptr);
      if (!changes) return "nothing";
      Change& c = (*changes)[pick(changes->size())];
      // The cast comes before the subtraction to keep it signed. Counters run from -20 to 379, so
      // negative ones are tried too.
      const auto counter = static_cast<std::int32_t>(rng() % 400) - 20;
      c.deps = Frontiers(ID(other, counter));
      value = be::encode_block(*changes, arena);
      return "dependency of entry " + std::to_string(at) + " is " + ID(other, counter).to_string();
    }
    default: {
      // The key stays and the value is replaced. Source and target may be the same entry, and then
      // the round runs on undamaged data.
      const std::size_t from = blocks[pick(blocks.size())];
      value = entries[from].second;
      return "entry " + std::to_string(at) + " holds the block of entry " + std::to_string(from);
    }
  }
}

void expect_corruption(const MavoError& e, const std::string& what) {
  EXPECT_TRUE(e.kind() == MavoError::Kind::DecodeDataCorruptionError || e.kind() == MavoError::Kind::DecodeError)
      << what << ": " << e.to_string();
}

template <class R>
void expect_result_or_corruption(const R& r, const std::string& what) {
  // A success is accepted whatever its value, because some damage still leaves a readable history.
  if (!r) expect_corruption(r.error(), what);
}

// Every conversion and export on the loaded history.
void exercise(const std::vector<std::uint8_t>& bytes, const std::string& what) {
  Doc d;
  auto loaded = d.log.decode_change_store(base::BytesSlice::from_bytes(bytes));
  // A load that refuses the store ends the round here, as there is no history to call into.
  if (!loaded) {
    expect_corruption(loaded.error(), what);
    return;
  }
  const auto& dag = d.log.dag();
  const VersionVector vv = dag.vv();
  const Frontiers f = dag.frontiers();
  expect_result_or_corruption(dag.try_frontiers_to_vv(f), what);
  expect_result_or_corruption(dag.try_vv_to_frontiers(vv), what);
  expect_result_or_corruption(mavo_internal::version::try_shrink_frontiers(f, dag), what);
  expect_result_or_corruption(dag.try_import_deps_before_shallow_root(f), what);
  VersionVector half;
  std::vector<mavo_common::IdSpan> spans;
  for (const auto& [peer, end] : vv) {
    // Without counters there is no last id: end - 1 would be negative.
    if (end <= 0) continue;
    // The two cuts differ on purpose of range: for end 501, half stops at counter 250 while the
    // span covers 167 up to 501.
    half.insert(peer, end / 2);
    spans.emplace_back(peer, end / 3, end);
    for (const ID id : {ID(peer, 0), ID(peer, end / 2), ID(peer, end - 1)}) {
      expect_result_or_corruption(dag.try_get(id), what);
      expect_result_or_corruption(dag.try_get_lamport(id), what);
      expect_result_or_corruption(dag.try_travel_ancestors(id, [](const auto&) { return true; }), what);
      expect_result_or_corruption(d.log.try_get_change_at(id), what);
    }
  }
  expect_result_or_corruption(dag.try_frontiers_to_vv(Frontiers(ID(kPeers[0], vv.clamped(kPeers[0]) / 2))), what);
  const auto& store = d.log.change_store();
  expect_result_or_corruption(store.export_from(VersionVector(), Frontiers(), vv, f), what);
  // The partial export and the meet search need heads that match half, so they run when this
  // conversion gives some.
  if (auto hf = dag.try_vv_to_frontiers(half)) {
    expect_result_or_corruption(store.export_from(half, *hf, vv, f), what);
    expect_result_or_corruption(mavo_internal::dag::DagUtils::try_find_meet_and_mode(dag, *hf, f), what);
  }
  std::vector<std::uint8_t> out;
  expect_result_or_corruption(store.export_blocks_from(VersionVector(), {}, vv, out), what);
  expect_result_or_corruption(store.export_blocks_from(half, {}, vv, out), what);
  expect_result_or_corruption(store.export_blocks_in_range(spans, out), what);
  expect_result_or_corruption(d.log.fork_changes_up_to(f), what);
  auto copy = store;
  (void)copy.encode_all(vv, f);
}

TEST(DamagedHistoryProperty, EveryCallEndsInAResultOrTheCorruptionError) {
  const auto good = valid_export();
  const Entries entries = entries_of(good);
  // Seven or more blocks among three peers means some peer has at least three, so there are blocks
  // that are not a peer's last one.
  ASSERT_GT(block_entries(entries).size(), 6u);
  {
    SCOPED_TRACE("undamaged");
    exercise(store_of(entries), "undamaged");
  }
  // The seed is fixed and the draws use plain remainders, not library distributions, so a round
  // number in a failure message leads back to the same damage.
  std::mt19937_64 rng(20261219);
  for (int round = 0; round < 120; ++round) {
    // Each round damages a fresh copy, so faults do not pile up from one round to the next.
    Entries damaged = entries;
    const std::string what = "round " + std::to_string(round) + ": " + damage(damaged, rng);
    SCOPED_TRACE(what);
    try {
      exercise(store_of(damaged), what);
    } catch (const base::Panic& p) {
      ADD_FAILURE() << what << " stopped: " << p.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << what << " threw: " << e.what();
    }
  }
}

}  // namespace
