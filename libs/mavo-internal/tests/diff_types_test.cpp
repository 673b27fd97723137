// Emptiness of user-facing diffs and owning copies of internal batches.
#include <gtest/gtest.h>

#include "mavo_internal/event/diff.h"

namespace {

using namespace mavo_internal;
using namespace mavo_internal::event;

TEST(Diff, Emptiness) {
  // Negative zero compares equal to zero, so it counts as no change.
  EXPECT_TRUE(Diff::Counter(-0.0).is_empty());
  EXPECT_FALSE(Diff::Counter(0.5).is_empty());
  // NaN is unequal to everything, zero included, so it counts as a change.
  EXPECT_FALSE(Diff::Counter(std::nan("")).is_empty());
  EXPECT_TRUE(Diff::Unknown().is_empty());
  TextDiff retain_only;
  retain_only.push_retain(10, TextMeta());
  // A retain without attributes alters no text, yet the diff is not empty: having an item is what
  // counts.
  EXPECT_FALSE(Diff::Text(retain_only).is_empty());
  EXPECT_TRUE(Diff::Text({}).is_empty());
  delta::ResolvedMapDelta del;
  // An entry without a value is still an entry, so a removed key makes the map diff non-empty.
  del.updated.insert_or_assign("k", delta::ResolvedMapValue{std::nullopt, {}});
  EXPECT_FALSE(Diff::Map(del).is_empty());
  EXPECT_TRUE(Diff::Tree({}).is_empty());
}

TEST(InternalDocDiff, IntoOwnedCopiesBorrowedParts) {
  std::vector<InternalContainerDiff> records(1);
  records[0].idx = ContainerIdx::from_raw(3);
  records[0].diff = InternalDiff::Counter(2);
  records[0].mode = DiffMode::Checkout;
  const Frontiers version = Frontiers(mavo_common::ID(1, 2));
  InternalDocDiff batch;
  batch.origin = "o";
  batch.trigger = EventTrigger::Checkout;
  // Borrowing only refers to records and version, so both must outlive the batch until into_owned
  // has copied them.
  batch.diffs = MaybeOwned<std::vector<InternalContainerDiff>>::borrowed(records);
  batch.version = MaybeOwned<Frontiers>::borrowed(version);
  ASSERT_TRUE(batch.diffs.is_borrowed());
  auto owned = std::move(batch).into_owned();
  // Emptying the source before the checks makes them prove that the copy stands on its own.
  records.clear();
  EXPECT_FALSE(owned.diffs.is_borrowed());
  EXPECT_FALSE(owned.version.is_borrowed());
  ASSERT_EQ(owned.diffs->size(), 1u);
  EXPECT_EQ((*owned.diffs)[0].idx, ContainerIdx::from_raw(3));
  EXPECT_EQ((*owned.diffs)[0].diff.as_internal()->as_counter(), std::optional<double>(2));
  EXPECT_EQ((*owned.diffs)[0].mode, DiffMode::Checkout);
  EXPECT_EQ(*owned.version, version);
  EXPECT_EQ(owned.origin.as_str(), "o");
  EXPECT_EQ(owned.trigger, EventTrigger::Checkout);
  // Converting a batch that already owns its parts must keep them.
  auto again = std::move(owned).into_owned();
  EXPECT_EQ(again.diffs->size(), 1u);
}

}  // namespace
