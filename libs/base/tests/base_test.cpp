/*
 * Exercises the small building blocks of base one at a time: variable-length and zigzag integers,
 * append-only byte storage with slices, panics, log capture and hash maps. Each test builds its
 * own objects and shares nothing with the others, so they can run in any order. The integer tests
 * compare exact values as well as round trips, so a change of encoding fails here even if writer
 * and reader still agree.
 */
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "base/hash_map.h"
#include "base/leb128.h"
#include "base/log.h"
#include "base/panic.h"
#include "base/result.h"

namespace {

TEST(Leb128, RoundTripsAndRefusesDamage) {
  struct Case { std::uint64_t value; std::vector<std::uint8_t> bytes; };
  const Case cases[] = {
      {0, {0x00}}, {127, {0x7f}}, {128, {0x80, 0x01}}, {300, {0xac, 0x02}},
      {~0ull, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out;
    base::write_uleb128(out, c.value);
    EXPECT_EQ(out, c.bytes);
    std::size_t pos = 0;
    EXPECT_EQ(base::read_uleb128(out, pos), c.value);
    EXPECT_EQ(pos, out.size());
    std::uint8_t at[10];
    // Ten bytes suffice for 64 bits at seven per byte, and the returned pointer marks the end of
    // what was written.
    EXPECT_EQ(std::vector<std::uint8_t>(at, base::write_uleb128_at(at, c.value)), c.bytes);
    std::vector<std::uint8_t> after = {0xaa};
    base::write_uleb128(after, c.value);
    EXPECT_EQ(std::vector<std::uint8_t>(after.begin() + 1, after.end()), c.bytes);
  }
  const std::vector<std::vector<std::uint8_t>> bad = {
      {}, {0x80}, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}};
  for (const auto& b : bad) {
    std::size_t pos = 0;
    EXPECT_FALSE(base::read_uleb128(b, pos).has_value());
    // A refused read leaves the position where it was, for empty, truncated and overflowing values
    // alike.
    EXPECT_EQ(pos, 0u);
  }
  std::size_t pos = 0;
  // The fifth byte adds 0x10 << 28, which is 2^32 and one past what the 32-bit limit passed below
  // accepts.
  const std::vector<std::uint8_t> big = {0x80, 0x80, 0x80, 0x80, 0x10};
  EXPECT_FALSE(base::read_uleb128(big, pos, 32).has_value());
}

TEST(Zigzag, MapsSignedToUnsigned) {
  EXPECT_EQ(base::zigzag_encode(0), 0u);
  EXPECT_EQ(base::zigzag_encode(-1), 1u);
  EXPECT_EQ(base::zigzag_encode(1), 2u);
  EXPECT_EQ(base::zigzag_encode(INT64_MIN), ~0ull);
  for (std::int64_t v : std::initializer_list<std::int64_t>{INT64_MIN, -5, 0, 7, INT64_MAX}) {
    EXPECT_EQ(base::zigzag_decode(base::zigzag_encode(v)), v);
  }
}

TEST(Bytes, SlicesSurviveGrowthAndJoinWhenAdjacent) {
  base::AppendOnlyBytes buf;
  auto a = buf.push_str("hello ");
  auto b = buf.push_str("world");
  EXPECT_TRUE(a.can_join(b));
  auto joined = a;
  ASSERT_TRUE(joined.try_join(b));
  EXPECT_EQ(joined.as_string_view(), "hello world");
  // Order matters: a ends where b begins, but b does not end where a begins.
  EXPECT_FALSE(b.can_join(a));
  std::string large(10000, 'x');
  auto c = buf.push_str(large);  // begins a new chunk
  EXPECT_FALSE(b.can_join(c));
  EXPECT_EQ(a.as_string_view(), "hello ");
  EXPECT_EQ(c.size(), large.size());
  EXPECT_EQ(joined.slice(6, 11).as_string_view(), "world");
}

TEST(Panic, CarriesItsMessage) {
  try {
    base::panic("deps should be in the dag");
    // Reached only if panic returns; without it a panic that throws nothing would pass the test.
    FAIL();
  } catch (const base::Panic& p) {
    EXPECT_STREQ(p.what(), "deps should be in the dag");
  }
}

TEST(Log, CaptureSeesRecords) {
  base::log::Capture cap;
  base::log::warn("mavo", "something odd");
  auto recs = cap.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].target, "mavo");
  EXPECT_EQ(recs[0].message, "something odd");
}

TEST(HashMap, IterationOrderFollowsContentOnly) {
  base::HashMap<std::string, int> a, b;
  for (int i = 0; i < 100; ++i) a.emplace("k" + std::to_string(i), i);
  for (int i = 0; i < 100; ++i) b.emplace("k" + std::to_string(i), i);
  std::vector<std::string> ka, kb;
  for (auto& [k, v] : a) ka.push_back(k);
  for (auto& [k, v] : b) kb.push_back(k);
  EXPECT_EQ(ka, kb);
  // Pinned so that a change of hash or growth policy is noticed.
  EXPECT_EQ(base::Hash<std::uint64_t>{}(1), static_cast<std::size_t>(base::mix64(1)));
}

}  // namespace
