/*
 * Pins the compact record format byte by byte and checks that its reader refuses malformed input
 * with the right kind of error. Scalars, strings and lists are compared with literal bytes, then
 * extremes go out and back, then a table of damaged records is read, and the last tests cover the
 * nesting limit and a user type. A change that alters the bytes fails here even if writer and
 * reader still agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/compact.h"

namespace base::compact {
namespace {

using Bytes = std::vector<std::uint8_t>;

template <class T>
Bytes encode(const T& v) {
  return to_bytes(v);
}

TEST(CompactRecord, ScalarGoldenBytes) {
  EXPECT_EQ(encode<std::uint8_t>(200), (Bytes{200}));
  EXPECT_EQ(encode(true), (Bytes{1}));
  EXPECT_EQ(encode<std::uint32_t>(300), (Bytes{0xac, 0x02}));
  EXPECT_EQ(encode<std::uint32_t>(0xffffffffu), (Bytes{0xff, 0xff, 0xff, 0xff, 0x0f}));
  EXPECT_EQ(encode<std::uint64_t>(~0ull),
            (Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}));
  // Zigzag: 0, -1, 1, -2, 2 become 0, 1, 2, 3, 4.
  EXPECT_EQ(encode<std::int32_t>(0), (Bytes{0}));
  EXPECT_EQ(encode<std::int32_t>(-1), (Bytes{1}));
  EXPECT_EQ(encode<std::int32_t>(1), (Bytes{2}));
  EXPECT_EQ(encode<std::int64_t>(-2), (Bytes{3}));
  // Zigzag turns the minimum into 2^32 - 1, hence the same bytes as 0xffffffff above.
  EXPECT_EQ(encode<std::int32_t>(std::numeric_limits<std::int32_t>::min()),
            (Bytes{0xff, 0xff, 0xff, 0xff, 0x0f}));
  // Eight bytes, least significant first: 1.0 is 0x3ff0000000000000.
  EXPECT_EQ(encode<double>(1.0), (Bytes{0, 0, 0, 0, 0, 0, 0xf0, 0x3f}));
  EXPECT_EQ(encode(std::string("ab")), (Bytes{2, 'a', 'b'}));
  EXPECT_EQ(encode(std::optional<std::uint32_t>()), (Bytes{0}));
  EXPECT_EQ(encode(std::optional<std::uint32_t>(5)), (Bytes{1, 5}));
  EXPECT_EQ(encode(std::vector<std::int32_t>{-1, 1}), (Bytes{2, 1, 2}));
  // i128: zigzag over 128 bits, up to 19 bytes.
  const int128 min128 = -(static_cast<int128>(1) << 126) * 2;
  const Bytes b = encode(min128);
  EXPECT_EQ(b.size(), 19u);
  // Eighteen bytes carry 126 bits, and the top two bits of the all-ones zigzag value make the last
  // byte 3.
  EXPECT_EQ(b.back(), 0x03);
}

TEST(CompactRecord, RoundTripsExtremes) {
  const std::int64_t i64s[] = {0, -1, 1, std::numeric_limits<std::int64_t>::min(),
                               std::numeric_limits<std::int64_t>::max()};
  for (auto v : i64s) EXPECT_EQ(from_bytes<std::int64_t>(encode(v)), v);
  const int128 max128 = ~static_cast<uint128>(0) >> 1;
  for (int128 v : {static_cast<int128>(0), max128, -max128 - 1}) {
    EXPECT_TRUE(from_bytes<int128>(encode(v)) == v);
  }
  const double nan_bits = std::numeric_limits<double>::quiet_NaN();
  // NaN is unequal to itself, so a comparison with the input could not pass.
  EXPECT_TRUE(std::isnan(*from_bytes<double>(encode(nan_bits))));
  EXPECT_EQ(from_bytes<double>(encode(-0.0)).value(), 0.0);
  // Absent and empty strings must stay distinct.
  const std::vector<std::optional<std::string>> list = {std::nullopt, "x", ""};
  EXPECT_EQ(from_bytes<std::vector<std::optional<std::string>>>(encode(list)), list);
}

TEST(CompactRecord, ReaderRefusals) {
  struct Case {
    const char* name;
    Bytes bytes;
    // Reads one value and reduces the result to bool, so readers of different types fit one table;
    // only the error kind matters.
    Result<bool, Error> (*read)(Reader&);
    Error::Kind kind;
  };
  const Case cases[] = {
      {"bool 2", {2}, [](Reader& r) { return r.read_bool(); }, Error::Kind::InvalidBool},
      {"option tag 2", {2, 0},
       [](Reader& r) -> Result<bool, Error> { return read<std::optional<std::uint8_t>>(r).map([](auto) { return true; }); },
       Error::Kind::InvalidOptionTag},
      {"u32 fifth byte 16", {0xff, 0xff, 0xff, 0xff, 0x10},
       [](Reader& r) -> Result<bool, Error> { return r.read_u32().map([](auto) { return true; }); },
       Error::Kind::VarintOverflow},
      {"u32 six bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
       [](Reader& r) -> Result<bool, Error> { return r.read_u32().map([](auto) { return true; }); },
       Error::Kind::VarintOverflow},
      {"u64 tenth byte 2", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02},
       [](Reader& r) -> Result<bool, Error> { return r.read_u64().map([](auto) { return true; }); },
       Error::Kind::VarintOverflow},
      {"truncated varint", {0x80},
       [](Reader& r) -> Result<bool, Error> { return r.read_u64().map([](auto) { return true; }); },
       Error::Kind::UnexpectedEnd},
      {"empty", {},
       [](Reader& r) -> Result<bool, Error> { return r.read_u8().map([](auto) { return true; }); },
       Error::Kind::UnexpectedEnd},
      {"short double", {1, 2, 3},
       [](Reader& r) -> Result<bool, Error> { return r.read_f64().map([](auto) { return true; }); },
       Error::Kind::UnexpectedEnd},
      {"bad utf8", {2, 0xc3, 0x28},
       [](Reader& r) -> Result<bool, Error> { return r.read_str().map([](auto) { return true; }); },
       Error::Kind::InvalidUtf8},
      // A huge count is refused before anything is reserved.
      {"list count beyond input", {0xff, 0xff, 0xff, 0xff, 0x0f, 1},
       [](Reader& r) -> Result<bool, Error> { return read<std::vector<std::uint32_t>>(r).map([](auto) { return true; }); },
       Error::Kind::LengthTooLarge},
      {"string length beyond input", {5, 'a'},
       [](Reader& r) -> Result<bool, Error> { return r.read_str().map([](auto) { return true; }); },
       Error::Kind::LengthTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(c.bytes);
    const auto res = c.read(r);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().kind(), c.kind);
  }
}

TEST(CompactRecord, NestingIsBounded) {
  Bytes none;
  Reader r(none);
  // Each guard holds one level while it lives, so they are kept in a vector to reach the limit.
  std::vector<DepthGuard> guards;
  for (std::size_t i = 0; i < kMaxNestingDepth; ++i) {
    auto g = r.nest();
    ASSERT_TRUE(g.has_value());
    guards.push_back(std::move(*g));
  }
  auto over = r.nest();
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind(), Error::Kind::TooDeep);
  guards.pop_back();
  // Dropping one guard frees one level; the guard made here is a temporary and gives its level
  // back at the end of the statement.
  EXPECT_TRUE(r.nest().has_value());
  guards.clear();
  // Zero only if the refused attempt and the moved-from guards left the count alone.
  EXPECT_EQ(r.depth(), 0u);
}

// A type of our own that takes part through its members.
struct Point {
  std::int32_t x = 0;
  std::string label;
  void encode_compact(Writer& w) const {
    // Fields carry no names or tags, so decode_compact must read them in this same order.
    w.write_i32(x);
    w.write_str(label);
  }
  static Result<Point, Error> decode_compact(Reader& r) {
    BASE_TRY(x, r.read_i32());
    BASE_TRY(label, r.read_str());
    // The label is copied into a string of its own, so the Point does not depend on the reader's
    // input.
    return Point{x, std::string(label)};
  }
  friend bool operator==(const Point&, const Point&) = default;
};

TEST(CompactRecord, OwnTypesThroughMembers) {
  const std::vector<Point> pts = {{-1, "a"}, {2, ""}};
  const Bytes b = encode(pts);
  // Count 2, then zigzag -1 and "a" with its length, then zigzag 2 and an empty string.
  EXPECT_EQ(b, (Bytes{2, 1, 1, 'a', 4, 0}));
  EXPECT_EQ(from_bytes<std::vector<Point>>(b), pts);
}

}  // namespace
}  // namespace base::compact
