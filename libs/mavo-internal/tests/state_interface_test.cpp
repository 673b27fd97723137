// The State sum, its kind numbering, empty states by index, counters and
// unknown containers.
#include <gtest/gtest.h>

#include "base/panic.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/state/counter_state.h"
#include "mavo_internal/state/map_state.h"
#include "mavo_internal/state/state.h"

namespace {

using namespace mavo_internal;
using namespace mavo_internal::state;
using mavo_common::ContainerType;

// Returned by value, because the Configure it is read from is a temporary that ends with this
// statement.
SharedStyleConfig style() { return configure::Configure().text_style_config; }

TEST(StateKind, OneConversionEachWay) {
  struct Case {
    ContainerType type;
    StateKind kind;
    // Written out as numbers, so that renumbering the types fails here even if both enums change
    // together.
    std::uint8_t type_code;
  };
  const Case cases[] = {
      {ContainerType::List, StateKind::List, 1},
      {ContainerType::MovableList, StateKind::MovableList, 4},
      {ContainerType::Map, StateKind::Map, 0},
      {ContainerType::Text, StateKind::Richtext, 2},
      {ContainerType::Tree, StateKind::Tree, 3},
      {ContainerType::Counter, StateKind::Counter, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(state_kind_of(c.type), c.kind) << c.type.to_string();
    EXPECT_EQ(container_type_of(c.kind), std::optional<ContainerType>(c.type));
    EXPECT_EQ(c.type.type_code(), c.type_code);
    // Index 3 is arbitrary but not zero, so a state that lost its index would be noticed below.
    const auto idx = ContainerIdx::from_index_and_type(3, c.type);
    auto s = create_state_(idx, style(), 7);
    EXPECT_EQ(s.kind(), c.kind);
    EXPECT_EQ(s.container_idx(), idx);
    EXPECT_EQ(s.container_type(), c.type);
  }
  // This direction loses the code: 9 becomes plain Unknown, and from there no container type can
  // be given back.
  EXPECT_EQ(state_kind_of(ContainerType::Unknown(9)), StateKind::Unknown);
  EXPECT_EQ(container_type_of(StateKind::Unknown), std::nullopt);
}

TEST(CreateState, UnknownCodesAndBit31GiveTheStandIn) {
  // The type code sits in bits 27 to 30 above the index. Codes 6 and 15 lie past the highest known
  // one, 5. The values with bit 31 set are unknown whatever the other bits say: 0x80000002 would
  // otherwise be a Map with index 2, and 16 + 3 would be a Tree with index 1.
  for (std::uint32_t raw : {6u << 27 | 4u, 15u << 27, 0x80000000u | 2u, 0xFFFFFFFFu,
                            (16u + 3u) << 27 | 1u}) {
    const auto idx = ContainerIdx::from_raw(raw);
    auto s = create_state_(idx, style(), 0);
    EXPECT_EQ(s.kind(), StateKind::Unknown) << raw;
    EXPECT_EQ(s.container_idx(), idx);
    // An unknown state does not call itself empty, although its value is null.
    EXPECT_FALSE(s.is_state_empty());
    EXPECT_EQ(*s.get_value(), MavoValue());
    SharedArena arena;
    auto d = s.apply_diff_and_convert(InternalDiff::Unknown(), {arena, DiffMode::Import});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->kind(), Diff::Kind::Unknown);
    // A diff of a known kind cannot be applied to an unknown state and panics instead of returning
    // an error.
    EXPECT_THROW((void)s.apply_diff(InternalDiff::Counter(1), {arena, DiffMode::Import}),
                 base::Panic);
  }
}

TEST(CreateState, NewStatesAreEmptyButCountersAreNot) {
  for (auto t : {ContainerType::Map, ContainerType::List, ContainerType::MovableList,
                 ContainerType::Text, ContainerType::Tree}) {
    EXPECT_TRUE(create_state_(ContainerIdx::from_index_and_type(0, t), style(), 0).is_state_empty())
        << t.to_string();
  }
  auto c = create_state_(ContainerIdx::from_index_and_type(0, ContainerType::Counter), style(), 0);
  // A new counter already holds the value 0.0 and counts as not empty.
  EXPECT_FALSE(c.is_state_empty());
  EXPECT_EQ(c.as_counter()->value(), 0.0);
  EXPECT_EQ(c.as_map(), nullptr);
}

TEST(CounterState, AppliesIncrementsAndReportsThem) {
  SharedArena arena;
  auto s = State(CounterState(ContainerIdx::from_index_and_type(0, ContainerType::Counter)));
  for (int i = 0; i < 2; ++i) {
    auto d = s.apply_diff_and_convert(InternalDiff::Counter(2.5), {arena, DiffMode::Import});
    ASSERT_TRUE(d);
    // The converted diff is the increment, not the total: 2.5 in both rounds, while the value
    // reaches 5.0.
    EXPECT_EQ(d->as_counter(), std::optional<double>(2.5));
  }
  EXPECT_EQ(s.as_counter()->value(), 5.0);
  ASSERT_TRUE(s.apply_diff(InternalDiff::Counter(-1.0), {arena, DiffMode::Import}));
  // Here the diff describes the whole state as if built from zero: 5.0 - 1.0 gives 4.0.
  EXPECT_EQ(s.to_diff(arena)->as_counter(), std::optional<double>(4.0));
  EXPECT_EQ(*s.get_value(), MavoValue::from(4.0));
  try {
    (void)s.apply_diff(InternalDiff::Map({}), {arena, DiffMode::Import});
    // Reached only when no panic came; it records the failure and returns, so the catch below does
    // not hide it.
    FAIL();
  } catch (const base::Panic& p) {
    EXPECT_STREQ(p.what(), "internal error: entered unreachable code");
  }
  auto copy = s.clone();
  ASSERT_TRUE(s.apply_diff(InternalDiff::Counter(1.0), {arena, DiffMode::Import}));
  // The clone shares nothing that changes: s moves on to 5.0 and the copy stays at 4.0.
  EXPECT_EQ(copy.as_counter()->value(), 4.0);
}

TEST(CounterState, Payload) {
  const ContainerIdx idx = ContainerIdx::from_index_and_type(0, ContainerType::Counter);
  configure::Configure cfg;
  const StateSnapshotDecodeContext ctx{cfg, 1};
  // The double 1.0, bits 0x3FF0000000000000, in little-endian order.
  const std::vector<std::uint8_t> one = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  auto v = CounterState::decode_value(one);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->first, MavoValue::from(1.0));
  EXPECT_EQ(CounterState::decode_snapshot_fast(idx, *v, ctx)->value(), 1.0);
  // An empty payload is accepted and reads as zero.
  EXPECT_EQ(CounterState::decode_value({})->first, MavoValue::from(0.0));
  // Four bytes are too short for a double and nine are one too many.
  for (std::size_t n : {4u, 9u}) {
    std::vector<std::uint8_t> bad(n, 0);
    EXPECT_EQ(CounterState::decode_value(bad).error().to_string(),
              MavoError::DecodeError("Decode counter value failed").to_string());
  }
  // A byte left over after the value passes the first step, so the second one has to refuse it.
  const std::uint8_t extra[] = {1};
  EXPECT_FALSE(CounterState::decode_snapshot_fast(idx, {MavoValue::from(1.0), extra}, ctx));
  std::vector<std::uint8_t> out;
  // Compared as bytes because -0.0 == 0.0 holds; the sign bit has to survive in the last byte.
  CounterState(idx, -0.0).encode_snapshot_fast(out);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0x80}));
  static_assert(FastStateSnapshot<CounterState>);
  static_assert(FastStateSnapshot<MapState>);
}

}  // namespace
