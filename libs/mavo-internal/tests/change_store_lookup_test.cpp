/*
 * Builds in-memory change stores with synthetic histories and checks what comes back through
 * lookup, export and import, then runs random changes through the block codec. History does the
 * setup: fill inserts changes and keeps vv and frontiers in step with them, and the tests pass
 * those two to the encoding and flushing calls. Two tests write into the key-value store beneath a
 * ChangeStore, which works only after flush_and_compact has put the blocks there. The last test
 * needs no store and calls encode_block and decode_block directly.
 */
#include <gtest/gtest.h>

#include <random>

#include "base/log.h"
#include "change_store_fixture.h"
#include "mavo_internal/oplog/change_store.h"
#include "mavo_internal/oplog/change_store/block_encode.h"

namespace {

using namespace change_store_test;
using mavo_internal::oplog::change_store::ChangeStore;
using mavo_internal::version::Frontiers;
using mavo_internal::version::VersionVector;

// A store together with the version that describes its content. Each peer may be filled once only,
// because fill starts at counter 0 every time.
struct History {
  Builder b;
  // Must stay below b: members are initialized in declaration order, and the store is built on b's
  // arena.
  ChangeStore store = ChangeStore::new_mem(b.arena, std::make_shared<std::atomic<std::int64_t>>(0));
  ContainerIdx text = b.root("t", ContainerType::Text);
  VersionVector vv;
  Frontiers frontiers;

  // Changes of 100 characters each, lamports jumping by 1000 after each block
  // of 40 changes, unmergeable (each with its own message).
  void fill(std::uint64_t peer, int n) {
    // Each change depends on the last character of the one before it, so a peer's history is a
    // single chain. Change 39 has counter 3900 and lamport 3900; change 40 has counter 4000 but
    // lamport 5000, so lamports 4000 to 4999 belong to no change.
    for (int i = 0; i < n; ++i) {
      const std::int32_t ctr = i * 100;
      Frontiers deps = i ? Frontiers(ID(peer, ctr - 1)) : Frontiers();
      store.insert_change_inner(change(ID(peer, ctr), static_cast<std::uint32_t>(ctr + (i / 40) * 1000), deps,
                                       {b.text_insert(text, ctr, static_cast<std::uint32_t>(ctr), std::string(100, 'a'))},
                                       i, i % 2 ? "odd" : "even"),
                                true, false, nullptr);
    }
    // The version vector holds an exclusive end while the frontier names the last ID itself: three
    // changes give 300 and counter 299.
    vv.insert(peer, n * 100);
    frontiers.push(ID(peer, n * 100 - 1));
  }
};

TEST(ChangeStoreLookup, ColdAndWarmAfterImport) {
  History h;
  h.fill(1, 100);
  h.fill(2, 3);
  auto bytes = h.store.encode_all(h.vv, h.frontiers);

  Builder fresh;
  ChangeStore store = ChangeStore::new_mem(fresh.arena, std::make_shared<std::atomic<std::int64_t>>(0));
  auto r = store.import_all(bytes);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_TRUE(r->vv == h.vv);
  // Importing leaves block bodies undecoded, so the first pass of lookups below has to parse them
  // on demand.
  EXPECT_TRUE(store.may_have_unparsed_bodies());
  EXPECT_EQ(store.change_num(), 103u);

  struct Case {
    ID id;
    bool found;
    std::int32_t change_start;
  };
  // An ID anywhere inside a change finds the whole change: 5050 lies in 5000 to 5099. Counter
  // 10000 is one past peer 1's last character, and peer 3 has no changes at all.
  const Case cases[] = {{ID(1, 0), true, 0}, {ID(1, 5050), true, 5000}, {ID(1, 9999), true, 9900},
                        {ID(1, 10000), false, 0}, {ID(3, 0), false, 0}, {ID(2, 250), true, 200}};
  for (int pass = 0; pass < 2; ++pass) {  // cold, then from memory
    for (const auto& c : cases) {
      auto ref = store.get_change(c.id);
      ASSERT_EQ(ref.has_value(), c.found) << c.id.to_string();
      if (c.found) {
        EXPECT_EQ((*ref)->id.counter, c.change_start);
      }
    }
  }
  // By lamport: inside a change, in a jump between changes, before the first.
  struct LpCase {
    std::uint32_t lamport;
    std::optional<std::int32_t> change_start;
  };
  // The lookup returns the last change that starts at or before the lamport. 4500 falls in the gap
  // and goes back to change 3900, 5001 is the second character of the change with counter 4000,
  // and 99999 lies past the end and gives the last change.
  const LpCase lps[] = {{50, 0}, {3950, 3900}, {4500, 3900}, {5001, 4000}, {99999, 9900}};
  for (const auto& c : lps) {
    auto ref = store.get_change_by_lamport_lte(mavo_common::IdLp(1, c.lamport));
    ASSERT_EQ(ref.has_value(), c.change_start.has_value()) << c.lamport;
    if (ref) {
      EXPECT_EQ((*ref)->id.counter, *c.change_start) << c.lamport;
    }
  }
  // A peer without changes gives no result; the search must not slip over to another peer's
  // blocks.
  EXPECT_FALSE(store.get_change_by_lamport_lte(mavo_common::IdLp(5, 10)).has_value());
  // Exported again, the imported store gives the same bytes.
  EXPECT_EQ(store.encode_all(r->vv, r->frontiers), bytes);
}

TEST(ChangeStoreLookup, ImportRefusesBrokenMeta) {
  History h;
  h.fill(1, 3);
  auto good = h.store.encode_all(h.vv, h.frontiers);
  // A version that promises more than the blocks hold.
  History liar;
  // The blocks hold counters 0 to 299, so an end of 301 promises two more than the last counter,
  // which is one character too many.
  liar.fill(1, 3);
  VersionVector more = liar.vv;
  more.insert(1, 301);
  // Flushing comes first, so that the blocks and the true version are in the key-value store
  // before the version entry is replaced.
  liar.store.flush_and_compact(liar.vv, liar.frontiers);
  {
    // The inner scope gives the lock back before the export below takes it again.
    auto kv = liar.store.external_kv()->lock();
    auto v = more.encode();
    (*kv)->set(std::vector<std::uint8_t>{'v', 'v'}, base::BytesSlice::from_bytes(v));
  }
  // Exports from the key-value store itself, which carries the altered entry along. Going through
  // encode_all would mean handing over a version again.
  auto bad = (*liar.store.external_kv()->lock())->export_all();
  ASSERT_TRUE(bad.has_value());
  Builder fresh;
  ChangeStore store = ChangeStore::new_mem(fresh.arena, std::make_shared<std::atomic<std::int64_t>>(0));
  auto r = store.import_all(*bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), mavo_common::error::MavoError::DecodeDataCorruptionError());
}

TEST(ChangeStoreLookup, DamagedBlockIsRecordedAndExportsFail) {
  History h;
  h.fill(1, 3);
  // Until this flush the block need not exist as stored bytes, and the edit below needs them.
  h.store.flush_and_compact(h.vv, h.frontiers);
  {
    // Keep the header, break the body.
    auto kv = h.store.external_kv()->lock();
    // A block is stored under the ID of its first change, and the three changes here share the
    // block that starts at counter 0.
    const auto key = ID(1, 0).to_bytes();
    auto v = (*kv)->get(key);
    ASSERT_TRUE(v.has_value() && v->has_value());
    std::vector<std::uint8_t> bytes((*v)->bytes().begin(), (*v)->bytes().end());
    bytes.back() = 0xff;  // the last inserted character is no longer UTF-8
    (*kv)->set(key, base::BytesSlice::from_bytes(bytes));
    auto inner = h.store.inner().lock();
    // A parsed copy left in memory would answer the lookup, and the damaged bytes would never be
    // read.
    inner->mem_parsed_kv.clear();
    inner->stored_blocks_in_memory = false;  // emptied by hand: read the stored blocks again
  }
  base::log::Capture logs;
  // The lookup itself reports only that nothing was found; the reason is kept in the store and
  // read through corrupt_block_error.
  EXPECT_FALSE(h.store.get_change(ID(1, 0)).has_value());
  auto e = h.store.corrupt_block_error();
  ASSERT_TRUE(e.has_value());
  // rfind with position 0 tests for a prefix, which leaves the parser's own detail after the colon
  // free to change.
  EXPECT_EQ(e->to_string().rfind("Decode error: (cannot parse change block 0@1: ", 0), 0u) << e->to_string();
  std::vector<std::uint8_t> out;
  auto ex = h.store.export_blocks_from(VersionVector(), {}, h.vv, out);
  EXPECT_FALSE(ex.has_value());
  // A failed export must not leave a partial body in the caller's buffer.
  EXPECT_TRUE(out.empty());
  // A change continuing the damaged block starts a block of its own.
  ASSERT_TRUE(h.store.try_ensure_id_lte(ID(1, 2147483647)).has_value());
  h.store.insert_change_inner(change(ID(1, 300), 300, Frontiers(ID(1, 299)), {h.b.text_insert(h.text, 300, 300, "z")}),
                              true, false, nullptr);
  auto inner = h.store.inner().lock();
  // Both keys are present: the damaged block keeps its place under counter 0, and the new change
  // was not appended to it.
  EXPECT_EQ(inner->mem_parsed_kv.count(ID(1, 300)), 1u);
  EXPECT_EQ(inner->mem_parsed_kv.count(ID(1, 0)), 1u);
}

TEST(ChangeStoreLookup, UpdateExportsRoundTrip) {
  History h;
  h.fill(1, 50);
  h.fill(2, 2);
  std::vector<std::uint8_t> body;
  VersionVector from;
  // Counter 1050 lies in the middle of the change covering 1000 to 1099, so the export has to cut
  // that change.
  from.insert(1, 1050);
  ASSERT_TRUE(h.store.export_blocks_from(from, {}, h.vv, body).has_value());
  // Decode the body: length-prefixed blocks in key order.
  std::size_t pos = 0;
  std::vector<ID> firsts;
  std::size_t atoms = 0;
  while (pos < body.size()) {
    // read_uleb128 moves pos past the length prefix, so the block starts at pos, and adding n
    // afterwards reaches the next prefix.
    auto n = base::read_uleb128(body, pos);
    ASSERT_TRUE(n.has_value());
    std::span<const std::uint8_t> block(body.data() + pos, static_cast<std::size_t>(*n));
    pos += static_cast<std::size_t>(*n);
    auto changes = mavo_internal::oplog::change_store::block_encode::decode_block(block, h.b.arena, nullptr);
    ASSERT_TRUE(changes.has_value());
    firsts.push_back(changes->front().id);
    for (const auto& c : *changes) atoms += c.atom_len();
  }
  ASSERT_FALSE(firsts.empty());
  EXPECT_EQ(firsts.front(), ID(1, 1050));
  // Peer 1 contributes 5000 - 1050 = 3950 characters and peer 2, absent from the starting version,
  // all of its 200.
  EXPECT_EQ(atoms, 5000u - 1050u + 200u);

  std::vector<std::uint8_t> ranges;
  // A reversed span: it starts at 5 and runs down to 2, which is excluded. It covers 5, 4 and 3,
  // so the exported change starts at 3 and has length 3.
  ASSERT_TRUE(h.store.export_blocks_in_range({mavo_common::IdSpan(1, 5, 2)}, ranges).has_value());
  pos = 0;
  auto n = base::read_uleb128(ranges, pos);
  ASSERT_TRUE(n.has_value());
  auto changes = mavo_internal::oplog::change_store::block_encode::decode_block(
      std::span<const std::uint8_t>(ranges.data() + pos, static_cast<std::size_t>(*n)), h.b.arena, nullptr);
  ASSERT_TRUE(changes.has_value());
  EXPECT_EQ(changes->front().id, ID(1, 3));
  EXPECT_EQ(changes->front().atom_len(), 3u);
}

// Random change sets survive encoding and decoding op for op.
TEST(BlockEncodeProperty, RandomChangesRoundTrip) {
  // The fixed seed gives the same generator output on every run, so a failing round can be
  // reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    Builder b;
    auto t = b.root("t", ContainerType::Text);
    auto m = b.root("m", ContainerType::Map);
    auto l = b.root("l", ContainerType::List);
    std::vector<Change> changes;
    std::int32_t ctr = static_cast<std::int32_t>(rng() % 100);
    std::uint32_t lamport = rng() % 1000;
    const int n = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) {
      std::vector<Op> ops;
      // k may be 0. Such a change has no ops and takes no counters, so the next change starts at
      // the same counter.
      const int k = static_cast<int>(rng() % 4);
      std::int32_t c = ctr;
      for (int j = 0; j < k; ++j) {
        switch (rng() % 4) {
          case 0: {
            std::string s(1 + rng() % 5, static_cast<char>('a' + rng() % 26));
            ops.push_back(b.text_insert(t, c, rng() % 50, s));
            c += static_cast<std::int32_t>(s.size());
            break;
          }
          case 1:
            ops.push_back(b.text_delete(t, c, rng() % 50, (rng() % 2 ? 1 : -1) * static_cast<std::int64_t>(1 + rng() % 4),
                                        ID(rng() % 3, static_cast<std::int32_t>(rng() % 40))));
            // The length was drawn inside the call above, so it is read back from the op. The sign
            // only gives the direction; a span of -3 still uses three counters.
            c += static_cast<std::int32_t>(std::abs(ops.back().content.get_if<mavo_internal::container::list::InnerListOp>()
                                                         ->get_if<lo::Delete>()->span.span.signed_len));
            break;
          case 2:
            ops.push_back(b.map_set(m, c, rng() % 2 ? "a" : "bb", rng() % 3 ? std::optional(mavo_common::MavoValue::from(static_cast<std::int64_t>(rng()))) : std::nullopt));
            c += 1;
            break;
          default: {
            std::vector<mavo_common::MavoValue> vs(1 + rng() % 3, mavo_common::MavoValue::from("v"));
            // Taken before the vector is moved into the op, after which its size can no longer be
            // relied on.
            const auto len = static_cast<std::int32_t>(vs.size());
            ops.push_back(b.list_insert(l, c, rng() % 10, std::move(vs)));
            c += len;
          }
        }
      }
      Frontiers deps;
      // Later changes always follow their predecessor, while the first does so only half of the
      // time.
      if (i > 0 || rng() % 2) deps.push(ID(1, ctr - 1 < 0 ? 0 : ctr - 1));
      if (rng() % 2) deps.push(ID(2 + rng() % 3, static_cast<std::int32_t>(rng() % 100)));
      // Counter 0 has no predecessor, and the clamp above would have made the change depend on
      // itself. This also drops a dependency on another peer.
      if (ctr == 0) deps = Frontiers();
      // Timestamps run from -100 to 4899, so negative values are encoded too.
      changes.push_back(change(ID(1, ctr), lamport, deps, std::move(ops), static_cast<std::int64_t>(rng() % 5000) - 100,
                               rng() % 3 ? nullptr : "msg"));
      // The lamport grows by at least the length of the change, plus a gap of 0 to 2, so ranges
      // never overlap but need not touch.
      lamport += static_cast<std::uint32_t>(c - ctr) + rng() % 3;
      ctr = c;
    }
    auto bytes = mavo_internal::oplog::change_store::block_encode::encode_block(changes, b.arena);
    auto back = mavo_internal::oplog::change_store::block_encode::decode_block(bytes, b.arena, nullptr);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    ASSERT_EQ(back->size(), changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
      EXPECT_EQ(describe((*back)[i], b.arena), describe(changes[i], b.arena)) << round;
    }
  }
}

}  // namespace
