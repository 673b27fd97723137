#include <functional>

#include <gtest/gtest.h>

#include "change_store_fixture.h"
#include "mavo_internal/oplog/change_store.h"

namespace {

using namespace change_store_test;
using mavo_internal::oplog::change_store::ChangeStore;
using mavo_internal::oplog::change_store::ChangeStoreRollback;
using mavo_internal::version::Frontiers;
using mavo_internal::version::VersionVector;

struct StoreFixture : ::testing::Test {
  Builder b;
  std::shared_ptr<std::atomic<std::int64_t>> interval = std::make_shared<std::atomic<std::int64_t>>(1000);
  ChangeStore store = ChangeStore::new_mem(b.arena, interval);
  ContainerIdx text = b.root("t", ContainerType::Text);

  Change typed(std::uint64_t peer, std::int32_t ctr, std::uint32_t pos, const std::string& s, std::int64_t ts,
               const char* msg = nullptr) {
    Frontiers deps = ctr > 0 ? Frontiers(ID(peer, ctr - 1)) : Frontiers();
    return change(ID(peer, ctr), static_cast<std::uint32_t>(ctr), deps, {b.text_insert(text, ctr, pos, s)}, ts, msg);
  }
  std::vector<std::pair<ID, std::size_t>> blocks() {
    std::vector<std::pair<ID, std::size_t>> out;
    auto inner = store.inner().lock();
    for (const auto& [k, v] : inner->mem_parsed_kv) out.emplace_back(k, v->len_changes());
    return out;
  }
  std::vector<std::uint8_t> exported() {
    VersionVector vv;
    auto inner = store.inner().lock();
    std::vector<std::uint8_t> out;
    for (const auto& [k, blk] : inner->mem_parsed_kv) {
      out.push_back(0xee);
      for (const auto& c : *blk->content.changes) {
        auto d = describe(c, b.arena);
        out.insert(out.end(), d.begin(), d.end());
      }
    }
    return out;
  }
};

TEST_F(StoreFixture, LocalChangesWithinTheIntervalMerge) {
  store.insert_change_inner(typed(1, 0, 0, "ab", 0), true, true, nullptr);
  store.insert_change_inner(typed(1, 2, 2, "c", 1), true, true, nullptr);
  ASSERT_EQ(blocks(), (std::vector<std::pair<ID, std::size_t>>{{ID(1, 0), 1}}));
  auto c = store.get_change(ID(1, 2));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ((*c)->atom_len(), 3u);
  EXPECT_EQ((*c)->ops.size(), 1u);  // the text ops merged too
  // Imported: merged only when not later than the previous change.
  store.insert_change_inner(typed(1, 3, 3, "d", 5), true, false, nullptr);
  store.insert_change_inner(typed(1, 4, 4, "e", 5), true, false, nullptr);
  store.insert_change_inner(typed(1, 5, 5, "f", 5, "other"), true, false, nullptr);
  EXPECT_EQ(blocks(), (std::vector<std::pair<ID, std::size_t>>{{ID(1, 0), 3}}));
  auto inner = store.inner().lock();
  const auto& blk = inner->mem_parsed_kv.begin()->second;
  EXPECT_EQ(blk->counter_range, (std::pair<std::int32_t, std::int32_t>{0, 6}));
  EXPECT_EQ(blk->lamport_range, (std::pair<std::uint32_t, std::uint32_t>{0, 6}));
  EXPECT_FALSE(blk->flushed);
}

// A change that continues the last one joins it; its op joins the last op
// only where the two run on, whatever kind of op it is.
TEST_F(StoreFixture, AContinuingOpJoinsTheLastOpOnlyWhereItRunsOn) {
  const ContainerIdx list = b.root("l", ContainerType::List);
  // Text whose bytes sit in a buffer of their own, as an import decodes it.
  auto own_buffer_text = [&](std::int32_t counter, std::uint32_t pos, std::string_view s) {
    return Op(counter, text,
              mavo_internal::container::list::InnerListOp(lo::InsertText{
                  base::BytesSlice::from_string(s), static_cast<std::uint32_t>(s.size()), pos}));
  };
  struct Case {
    const char* name;
    std::function<Op()> first;
    std::function<Op()> second;
    std::size_t ops;
  };
  const Case cases[] = {
      {"typed on", [&] { return b.text_insert(text, 0, 0, "ab"); }, [&] { return b.text_insert(text, 2, 2, "c"); }, 1},
      {"typed elsewhere", [&] { return b.text_insert(text, 0, 0, "ab"); },
       [&] { return b.text_insert(text, 2, 0, "c"); }, 2},
      {"text in a buffer of its own", [&] { return b.text_insert(text, 0, 0, "ab"); },
       [&] { return own_buffer_text(2, 2, "c"); }, 2},
      {"forward deletes", [&] { return b.text_delete(text, 0, 3, 1, ID(2, 0)); },
       [&] { return b.text_delete(text, 1, 3, 1, ID(2, 1)); }, 1},
      {"a delete after an insert", [&] { return b.text_insert(text, 0, 0, "ab"); },
       [&] { return b.text_delete(text, 2, 0, 1, ID(1, 0)); }, 2},
      {"list inserts run on", [&] { return b.list_insert(list, 0, 0, {mavo_common::MavoValue::from(1.0)}); },
       [&] { return b.list_insert(list, 1, 1, {mavo_common::MavoValue::from(2.0)}); }, 1},
      {"list insert elsewhere", [&] { return b.list_insert(list, 0, 0, {mavo_common::MavoValue::from(1.0)}); },
       [&] { return b.list_insert(list, 1, 0, {mavo_common::MavoValue::from(2.0)}); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChangeStore s = ChangeStore::new_mem(b.arena, interval);
    Op first = c.first();
    const std::int32_t next = first.ctr_end();
    s.insert_change_inner(change(ID(1, 0), 0, Frontiers(), {std::move(first)}, 0), true, true, nullptr);
    s.insert_change_inner(change(ID(1, next), static_cast<std::uint32_t>(next), Frontiers(ID(1, next - 1)),
                                 {c.second()}, 1),
                          true, true, nullptr);
    auto got = s.get_change(ID(1, 0));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ((*got)->ops.size(), c.ops);
    EXPECT_EQ((*got)->ctr_end(), c.second().ctr_end());
  }
}

TEST_F(StoreFixture, BlockBudgetDecidesAppendOrNewBlock) {
  // 4 (one dependency) + 1000 bytes per change: four changes reach 4016.
  for (int i = 0; i < 5; ++i) {
    store.insert_change_inner(typed(1, i * 1000, 0, std::string(1000, 'a' + i), i * 10, i % 2 ? "x" : "y"), true,
                              false, nullptr);
  }
  EXPECT_EQ(blocks(), (std::vector<std::pair<ID, std::size_t>>{{ID(1, 0), 4}, {ID(1, 4000), 1}}));
}

// A span cut out of one block of three changes: each bound found from the
// block's first or last change or by a search.
TEST_F(StoreFixture, SpanWithinABlockTakesTheChangesItTouches) {
  store.insert_change_inner(typed(1, 0, 0, "ab", 0, "x"), true, false, nullptr);
  store.insert_change_inner(typed(1, 2, 2, "cd", 0, "y"), true, false, nullptr);
  store.insert_change_inner(typed(1, 4, 4, "ef", 0, "z"), true, false, nullptr);
  ASSERT_EQ(blocks(), (std::vector<std::pair<ID, std::size_t>>{{ID(1, 0), 3}}));
  const struct {
    std::int32_t s, e;
    std::vector<std::int32_t> counters;
  } cases[] = {
      {0, 6, {0, 2, 4}}, {5, 6, {4}}, {4, 6, {4}}, {5, 9, {4}}, {0, 1, {0}},
      {1, 9, {0, 2, 4}}, {2, 4, {2}}, {3, 5, {2, 4}}, {6, 9, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::int32_t> got;
    for (const auto& r : store.iter_changes(mavo_common::IdSpan(1, c.s, c.e))) got.push_back(r->id.counter);
    EXPECT_EQ(got, c.counters) << c.s << ".." << c.e;
  }
}

// A change goes to its peer's last block whether or not another peer's
// block sorts after it; a peer without blocks starts one.
TEST_F(StoreFixture, ChangeFindsItsPeersBlockAmongOthers) {
  store.insert_change_inner(typed(1, 0, 0, "a", 0), true, true, nullptr);
  store.insert_change_inner(typed(2, 0, 0, "b", 0), true, true, nullptr);
  store.insert_change_inner(typed(1, 1, 1, "c", 0), true, true, nullptr);  // peer 2's block is after
  store.insert_change_inner(typed(2, 1, 1, "d", 0), true, true, nullptr);  // its own block is the last
  store.insert_change_inner(typed(3, 0, 0, "e", 0), true, true, nullptr);  // the last block is another peer's
  EXPECT_EQ(blocks(), (std::vector<std::pair<ID, std::size_t>>{{ID(1, 0), 1}, {ID(2, 0), 1}, {ID(3, 0), 1}}));
  for (const auto& [id, len] : std::vector<std::pair<ID, std::size_t>>{{ID(1, 1), 2}, {ID(2, 1), 2}, {ID(3, 0), 1}}) {
    auto c = store.get_change(id);
    ASSERT_TRUE(c.has_value()) << id.to_string();
    EXPECT_EQ((*c)->atom_len(), len) << id.to_string();
  }
}

// Pieces of a split change are inserted one by one; a piece whose one op
// continues the last stored op merges back (the merge rule allows it past the
// budget), pieces that cannot merge start blocks of their own.
TEST_F(StoreFixture, LargeChangesSplitIntoPieces) {
  store.insert_change_inner(change(ID(11, 0), 0, {}, {b.text_insert(text, 0, 0, std::string(10000, 'a'))}), true,
                            false, nullptr);
  EXPECT_EQ(blocks(), (std::vector<std::pair<ID, std::size_t>>{{ID(11, 0), 1}}));
  EXPECT_EQ(store.get_change(ID(11, 9999)).value()->atom_len(), 10000u);

  std::vector<Op> ops;
  for (int i = 0; i < 3; ++i) ops.push_back(b.text_insert(text, i * 3000, static_cast<std::uint32_t>(i), std::string(3000, 'x')));
  store.insert_change_inner(change(ID(12, 0), 0, {}, std::move(ops)), true, false, nullptr);
  auto refs = store.iter_changes(mavo_common::IdSpan(12, 0, 9000));
  ASSERT_EQ(refs.size(), 3u);
  for (std::size_t i = 0; i < refs.size(); ++i) {
    EXPECT_EQ(refs[i]->atom_len(), 3000u);
    if (i > 0) {
      EXPECT_TRUE(refs[i]->deps == Frontiers(ID(12, refs[i]->id.counter - 1)));
    }
  }
  EXPECT_EQ(blocks().size(), 4u);
}

TEST_F(StoreFixture, UnsplitLargeChangeGetsABlockOfItsOwn) {
  store.insert_change_inner(typed(1, 0, 0, "a", 0), true, false, nullptr);
  store.insert_change_inner(typed(1, 1, 1, std::string(5000, 'b'), 99), false, false, nullptr);
  EXPECT_EQ(blocks(), (std::vector<std::pair<ID, std::size_t>>{{ID(1, 0), 1}, {ID(1, 1), 1}}));
}

TEST_F(StoreFixture, RollbackRestoresBlocksExactly) {
  store.insert_change_inner(typed(1, 0, 0, "ab", 0), true, false, nullptr);
  store.insert_change_inner(typed(1, 2, 2, "cd", 100), true, false, nullptr);
  const auto before = exported();
  ChangeStoreRollback rb;
  VersionVector vv;
  vv.insert(1, 4);
  rb.vv_before = std::make_shared<const VersionVector>(vv);
  // Merged into the last op, appended, and a new peer.
  store.insert_change_inner(typed(1, 4, 4, "e", 100), true, false, &rb);
  store.insert_change_inner(typed(1, 5, 5, "f", 200), true, false, &rb);
  store.insert_change_inner(typed(2, 0, 0, "z", 0), true, false, &rb);
  EXPECT_EQ(rb.touched_blocks.size(), 1u);
  EXPECT_NE(exported(), before);
  {
    auto inner = store.inner().lock();
    ChangeStore::rollback_changes_in(b.arena, *inner, std::move(rb));
    const auto& blk = inner->mem_parsed_kv.at(ID(1, 0));
    EXPECT_EQ(blk->counter_range.second, 4);
    EXPECT_EQ(blk->lamport_range.second, 4u);
  }
  EXPECT_EQ(exported(), before);
}

// A rollback takes a block that was appended to after being flushed out of
// memory; range reads must find it in the stored bytes again.
TEST_F(StoreFixture, RolledBackFlushedBlockIsReadFromTheStore) {
  store.insert_change_inner(typed(1, 0, 0, "ab", 0), true, false, nullptr);
  VersionVector vv;
  vv.insert(1, 2);
  store.flush_and_compact(vv, Frontiers(ID(1, 1)));
  ChangeStoreRollback rb;
  rb.vv_before = std::make_shared<const VersionVector>(vv);
  store.insert_change_inner(typed(1, 2, 2, "cd", 100), true, false, &rb);
  {
    auto inner = store.inner().lock();
    ChangeStore::rollback_changes_in(b.arena, *inner, std::move(rb));
    EXPECT_TRUE(inner->mem_parsed_kv.empty());
  }
  const auto changes = store.iter_changes(mavo_common::IdSpan(1, 0, 4));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]->id, ID(1, 0));
  EXPECT_EQ(changes[0]->atom_len(), 2u);
}

}  // namespace
