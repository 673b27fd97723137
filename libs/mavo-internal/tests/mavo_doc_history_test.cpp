#include <gtest/gtest.h>

#include "doc_fixture.h"

namespace {

using namespace doc_fixture;

TEST(MavoDocHistory, AncestorsNewestFirst) {
  MavoDoc a = started(1);
  MavoDoc b = started(2);
  set(a, "x", MavoValue::from(1));
  a.commit_then_renew();
  ASSERT_TRUE(b.import(updates(a)));
  // Concurrent changes with the same lamport: the greater peer first.
  set(a, "y", MavoValue::from(2));
  a.commit_with(CommitOptions().with_commit_msg("a2"));
  set(b, "z", MavoValue::from(3));
  b.commit_with(CommitOptions().with_commit_msg("b1"));
  ASSERT_TRUE(a.import(updates(b, a.oplog_vv())));
  set(a, "w", MavoValue::from(4));
  a.commit_then_renew();
  std::vector<std::string> seen;
  auto visit = [&](const mavo_internal::change_meta::ChangeMeta& m) {
    seen.push_back(m.id.to_string());
    return true;
  };
  ASSERT_TRUE(a.travel_change_ancestors(a.oplog_frontiers().to_vec(), visit));
  EXPECT_EQ(seen, (std::vector<std::string>{"2@1", "0@2", "1@1", "0@1"}));
  // Stopping at once sees only the target.
  seen.clear();
  ASSERT_TRUE(a.travel_change_ancestors({ID(1, 2)}, [&](const auto& m) {
    seen.push_back(m.id.to_string());
    return false;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"2@1"}));
  seen.clear();
  auto unknown = a.travel_change_ancestors({ID(1, 3)}, visit);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, mavo_internal::TravelError::Kind::UnknownTarget);
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(a.inner()->txn->lock()->has_value());
}

TEST(MavoDocHistory, DiffEventsBetweenVersions) {
  MavoDoc a = started(1);
  set(a, "x", MavoValue::from(1));
  a.commit_then_renew();
  const Frontiers v1 = a.oplog_frontiers();
  type(a, 0, "hi");
  a.commit_then_renew();
  const Frontiers v2 = a.oplog_frontiers();
  const std::string now = value(a);
  EventLog log(a);
  auto same = a.diff_events(v1, v1, false);
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->empty());
  auto forward = a.diff_events(v1, v2, false);
  ASSERT_TRUE(forward) << forward.error().to_string();
  ASSERT_EQ(forward->size(), 1u);
  ASSERT_EQ((*forward)[0].diffs.size(), 1u);
  EXPECT_EQ((*forward)[0].diffs[0].id.to_string(), ContainerID::new_root("t", ContainerType::Text).to_string());
  EXPECT_EQ(value(a), now);
  EXPECT_FALSE(a.is_detached());
  EXPECT_TRUE(a.inner()->txn->lock()->has_value());
  EXPECT_TRUE(log.events.empty());
  auto unknown = a.diff_events(Frontiers(ID(1, 50)), v2, false);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "The given ID (50@1) is not contained by the doc");
  // Recording is on again afterwards.
  set(a, "y", MavoValue::from(2));
  a.commit_then_renew();
  EXPECT_EQ(log.events.size(), 1u);
}

TEST(MavoDocHistory, ExportCommitsFirstAndLeavesTheDocument) {
  MavoDoc a = started(1);
  set(a, "x", MavoValue::from(1));
  const Bytes u = updates(a);
  EXPECT_EQ(a.oplog_vv().clamped(1), 1);
  EXPECT_TRUE(a.inner()->txn->lock()->has_value());
  MavoDoc b = started(2);
  ASSERT_TRUE(b.import(u));
  EXPECT_EQ(value(b), value(a));
  EXPECT_EQ(snapshot(a), snapshot(a));
}

}  // namespace
