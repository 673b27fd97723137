#include <gtest/gtest.h>

#include "mavo_internal/mavo/commit_options.h"
#include "mavo_internal/oplog.h"
#include "model_notes/history.h"
#include "model_notes/page_doc.h"

namespace model_notes::history {
namespace {

using mavo::MavoValue;

// One change of `ops` operations by `peer` at `seconds`.
void change(mavo::MavoDoc& doc, std::uint64_t peer, std::int64_t seconds, int ops = 1) {
  ASSERT_TRUE(doc.set_peer_id(peer));
  auto m = *doc.get_map("m");
  for (int i = 0; i < ops; ++i) ASSERT_TRUE(m.insert("k" + std::to_string(i), MavoValue::from(seconds)));
  mavo_internal::CommitOptions o;
  o.timestamp = seconds;
  o.immediate_renew = true;
  (void)doc.inner().commit_with(std::move(o));
}

mavo::MavoDoc genesis_doc() {
  mavo::MavoDoc d;
  d.start_auto_commit();
  // Every change of these tests stays a change of its own.
  d.inner().inner()->config.set_merge_interval(0);
  EXPECT_TRUE(d.import(page_genesis()));
  return d;
}

// The same history in a new document: its next local change never merges
// into an imported one, so a change dated before its predecessor can be made.
mavo::MavoDoc handoff(mavo::MavoDoc& from) {
  mavo::MavoDoc d;
  d.start_auto_commit();
  d.inner().inner()->config.set_merge_interval(0);
  EXPECT_TRUE(d.import(*from.export_(mavo::ExportMode::updates(mavo::VersionVector()))));
  return d;
}

TEST(ChangeGroups, GroupingRules) {
  auto d = genesis_doc();
  EXPECT_TRUE(change_groups(d, 60).empty());

  change(d, 5, 100, 12);
  change(d, 5, 155);
  change(d, 5, 216);      // 61 s after: new group
  auto e = handoff(d);
  change(e, 6, 217);      // another peer
  change(e, 5, 218);      // and back: a group of its own within the window
  auto g = change_groups(e, 60);
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(g[0].peer, "5");
  EXPECT_EQ(g[0].start, 100000);
  EXPECT_EQ(g[0].end, 155000);
  EXPECT_EQ(g[0].ops, 13u);
  EXPECT_EQ(g[1].start, 216000);
  EXPECT_EQ(g[2].peer, "6");
  EXPECT_EQ(g[3].peer, "5");
  // Every group's version holds the genesis.
  for (const auto& grp : g) {
    auto f = frontiers_from_strings(grp.frontiers);
    ASSERT_TRUE(f);
    auto fork = e.fork_at(*f);
    ASSERT_TRUE(fork);
    EXPECT_TRUE(fork->get_map("doc")->handler().get_("children").value().has_value());
  }
  EXPECT_EQ(frontiers_to_strings(e.oplog_frontiers()), g.back().frontiers);
}

TEST(ChangeGroups, ConcurrentEqualLamportByUnsignedPeer) {
  auto a = genesis_doc();
  auto b = genesis_doc();
  change(a, 9223372036854775809ull, 10);
  change(b, 3, 10);
  ASSERT_TRUE(a.import(*b.export_(mavo::ExportMode::updates(mavo::VersionVector()))));
  auto g = change_groups(a, 60);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].peer, "3");
  EXPECT_EQ(g[1].peer, "9223372036854775809");
  // The heads after each group, as the engine's own conversion of that
  // version gives them: peer 3's change alone, then both concurrent heads.
  auto& dag = (*a.inner().inner()->oplog->lock())->dag();
  mavo::VersionVector first;
  first.insert(0, *a.oplog_vv().get(0));
  first.insert(3, 1);
  EXPECT_EQ(*frontiers_from_strings(g[0].frontiers), *dag.try_vv_to_frontiers(first));
  EXPECT_EQ(*frontiers_from_strings(g[1].frontiers), a.oplog_frontiers());
  EXPECT_EQ(g[1].frontiers.size(), 2u);
}

TEST(ChangeGroups, ExtremeTimesSaturate) {
  // The engine keeps a document's stamps non-decreasing, so a far-future
  // stamp is followed by equal ones; seconds × 1000 saturates.
  auto d = genesis_doc();
  change(d, 5, INT64_MAX / 10);
  change(d, 6, 1);
  auto g = change_groups(d, UINT64_MAX);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].start, INT64_MAX);
  EXPECT_EQ(g[1].start, INT64_MAX);
}

TEST(FrontierTexts, RoundTripAndFaults) {
  auto empty = frontiers_from_strings({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->is_empty());
  auto bad = frontiers_from_strings({"3@4", "x"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "invalid content: bad op id x");
  auto d = genesis_doc();
  change(d, 5, 1);
  auto texts = frontiers_to_strings(d.oplog_frontiers());
  EXPECT_EQ(texts, std::vector<std::string>{"0@5"});
  EXPECT_EQ(*frontiers_from_strings(texts), d.oplog_frontiers());
}

}  // namespace
}  // namespace model_notes::history
