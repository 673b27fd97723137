/*
 * Pins the byte format of the column encodings and checks that decoders refuse damaged or
 * oversized input with exact messages. The golden tests compare encoder output with literal bytes
 * and then decode it; the random test at the end covers shapes the tables miss. The decode
 * functions take a row limit, while the take functions read a given number of values and hand back
 * the rest, so sections can be chained. The row table tests put encoded columns behind length
 * prefixes and read them back through a compact reader.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

#include "base/columnar.h"

namespace base::columnar {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kRows = 1 << 20;

// A signed, zigzag-coded count opens each group: positive for a run, followed by one value,
// negative for a literal, followed by that many values. So {5, 5, 5} is 0x06 (count 3) then 0x05,
// and {1, 2, 3} is 0x05 (count -3) then the three values.
struct RleCase {
  const char* name;
  std::vector<std::uint32_t> values;
  Bytes bytes;
};

TEST(ColumnStrategies, RunLengthGolden) {
  const RleCase cases[] = {
      {"run of three", {5, 5, 5}, {0x06, 0x05}},
      {"literal of three", {1, 2, 3}, {0x05, 0x01, 0x02, 0x03}},
      {"single", {7}, {0x01, 0x07}},
      {"literal, run, literal", {1, 2, 2, 3}, {0x01, 0x01, 0x04, 0x02, 0x01, 0x03}},
      {"empty", {}, {}},
      {"run then run", {4, 4, 9, 9, 9}, {0x04, 0x04, 0x06, 0x09}},
      {"wide value", {300, 300}, {0x04, 0xac, 0x02}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode_rle<std::uint32_t>(c.values), c.bytes);
    EXPECT_EQ(decode_rle<std::uint32_t>(c.bytes, kRows), c.values);
  }
}

TEST(ColumnStrategies, DeltaRunLengthGolden) {
  // The deltas, starting from 0, are 10, 1, 1, 1: a literal of one (0x01) holding zigzag 10
  // (0x14), then a run of three (0x06) of zigzag 1 (0x02).
  const std::vector<std::uint64_t> v = {10, 11, 12, 13};
  const Bytes want = {0x01, 0x14, 0x06, 0x02};
  EXPECT_EQ(encode_delta_rle<std::uint64_t>(v), want);
  EXPECT_EQ(decode_delta_rle<std::uint64_t>(want, kRows), v);
  // Differences of extreme values stay exact in 128 bits.
  const std::vector<std::int64_t> ext = {std::numeric_limits<std::int64_t>::max(),
                                         std::numeric_limits<std::int64_t>::min(), 0};
  EXPECT_EQ(decode_delta_rle<std::int64_t>(encode_delta_rle<std::int64_t>(ext), kRows), ext);
  // A sum outside the column's type is refused.
  const std::vector<std::int32_t> big = {-1, 300};
  const auto bytes = encode_delta_rle<std::int32_t>(big);
  // Decoding stops at the first sum that does not fit, so the message names -1 and not 300.
  const auto as_u8 = decode_delta_rle<std::uint8_t>(bytes, kRows);
  ASSERT_FALSE(as_u8.has_value());
  EXPECT_EQ(as_u8.error().to_string(), "`-1 cannot be safely converted from i128` during columnar decoding");
}

TEST(ColumnStrategies, BooleanRunLengthGolden) {
  // Counts alternate between false and true, starting with false, so a column that opens with true
  // begins with a zero count: {true, true, false} is 0 false, 2 true, 1 false.
  struct Case { std::vector<bool> values; Bytes bytes; };
  const Case cases[] = {
      {{true, true, false}, {0x00, 0x02, 0x01}},
      {{false, false, false}, {0x03}},
      {{}, {}},
      {{false, true}, {0x01, 0x01}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_bool_rle(c.values), c.bytes);
    EXPECT_EQ(decode_bool_rle(c.bytes, kRows), c.values);
  }
}

TEST(ColumnStrategies, DeltaOfDeltaGolden) {
  // Layout: a presence byte and the zigzag first value, then the number of valid bits in the last
  // data byte, then the bits. In {5, 6} the step change is 1, stored as prefix 10 and seven bits
  // of 1 + 63, giving 10 1000000: nine bits, so 0xa0, 0x00 with one valid bit in the second byte.
  struct Case { const char* name; std::vector<std::int64_t> values; Bytes bytes; };
  const Case cases[] = {
      {"single", {5}, {0x01, 0x0a, 0x00}},
      {"pair", {5, 6}, {0x01, 0x0a, 0x01, 0xa0, 0x00}},
      {"empty", {}, {0x00, 0x00}},
      // Constant steps cost one zero bit each after the second value.
      {"constant step", {1, 3, 5, 7}, {0x01, 0x02, 0x03, 0xa0, 0x80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode_delta_of_delta(std::span<const std::int64_t>(c.values)), c.bytes);
    EXPECT_EQ(decode_delta_of_delta_i64(c.bytes, kRows), c.values);
  }
}

TEST(ColumnStrategies, DeltaOfDeltaEveryWidthRoundTrips) {
  // Steps chosen to land on both ends of every prefix class.
  std::vector<std::int64_t> v = {0};
  // The shortest nonzero class covers -63 to 64, so -64 and 65 are the first values that need a
  // longer one; the entries around 2048 and 1048576 straddle their limits in the same way.
  const std::int64_t dods[] = {0,     -63,    64,      -64,     65,      -255,
                               256,   -2047,  2048,    -2048,   2049,    -1048575,
                               1048576, -1048576, 1048577, 1LL << 40, -(1LL << 41)};
  std::int64_t delta = 0;
  for (auto d : dods) {
    // Summing twice turns the list into values whose second differences are exactly the entries
    // above, so the encoder meets each of them in turn.
    delta += d;
    v.push_back(v.back() + delta);
  }
  const auto bytes = encode_delta_of_delta(std::span<const std::int64_t>(v));
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(decode_delta_of_delta_i64(*bytes, kRows), v);

  // The fall from 4294967295 to 7 changes the step by -8589934583, which needs more than 32 bits
  // although the values themselves fit.
  const std::vector<std::uint32_t> u = {0, 4294967295u, 7, 7, 8};
  const auto ub = encode_delta_of_delta(std::span<const std::uint32_t>(u));
  ASSERT_TRUE(ub.has_value());
  EXPECT_EQ(decode_delta_of_delta_u32(*ub, kRows), u);
}

TEST(ColumnStrategies, DeltaOfDeltaOverflowRefused) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  const std::vector<std::int64_t> delta = {min, max};
  auto r = encode_delta_of_delta(std::span<const std::int64_t>(delta));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "`delta overflow 64 bits` during columnar encoding");
  // Both steps fit, max and then -max, but their difference of -2 * max does not, so this reaches
  // the second check and not the first.
  const std::vector<std::int64_t> dod = {0, max, 0};
  r = encode_delta_of_delta(std::span<const std::int64_t>(dod));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "`delta of delta overflow 64 bits` during columnar encoding");
}

TEST(ColumnStrategies, PlainRoundTrip) {
  const std::vector<std::string> v = {"a", "", "xyz"};
  const auto b = encode_plain<std::string>(v);
  EXPECT_EQ(b, (Bytes{3, 1, 'a', 0, 3, 'x', 'y', 'z'}));
  EXPECT_EQ(decode_plain<std::string>(b, kRows), v);
}

// One damaged input, the row limit to decode it with, and the full error text expected. The
// strategy picks the decoder in the switch below; a value outside 0 to 2 falls to the plain one.
struct Refusal {
  const char* name;
  Bytes bytes;
  std::size_t max_rows;
  int strategy;  // 0 rle u32, 1 bool, 2 dod, 3 plain u32
  std::string message;
};

TEST(ColumnStrategies, DecodersRefuseBadInput) {
  // The oversized counts also exceed kRows, yet the expected text is about the count, so that
  // limit must be tested before the row limit. In the run beyond expected rows, 0x14 is a count of
  // 10 against a limit of 9. The cut-short bits are 0xa0 with eight valid, while prefix 10 wants
  // seven more bits, nine in all.
  const Refusal cases[] = {
      {"rle zero header", {0x00, 0x05}, kRows, 0, "`Invalid count` during rle decoding"},
      // Run of 1,000,000,001 (zigzag 2,000,000,002).
      {"rle run too large", {0x82, 0xa8, 0xd6, 0xb9, 0x07, 0x01}, kRows, 0,
       "`decode Rle count is too large : 1000000001` during rle decoding"},
      {"rle literal too large", {0x81, 0xa8, 0xd6, 0xb9, 0x07, 0x01}, kRows, 0,
       "`decode Rle count is too large : 1000000001` during rle decoding"},
      {"rle run beyond expected rows", {0x14, 0x01}, 9, 0,
       "`column holds 10 rows, more than the 9 expected` during rle decoding"},
      {"rle truncated literal", {0x05, 0x01}, kRows, 0,
       "`unexpected end of input` during rle decoding"},
      {"bool run too large", {0x81, 0x94, 0xeb, 0xdc, 0x03}, kRows, 1,
       "`decode Rle count is too large : 1000000001` during rle decoding"},
      {"bool beyond expected rows", {0x05, 0x05}, 9, 1,
       "`column holds 10 rows, more than the 9 expected` during rle decoding"},
      {"dod without valid-bits byte", {0x01, 0x0a}, kRows, 2,
       "`Invalid DeltaOfDelta input` during columnar decoding"},
      {"dod bits cut short", {0x01, 0x0a, 0x08, 0xa0}, kRows, 2,
       "`Invalid DeltaOfDelta input` during columnar decoding"},
      {"dod valid bits above 8", {0x01, 0x0a, 0x09, 0x00}, kRows, 2,
       "`Invalid DeltaOfDelta input` during columnar decoding"},
      {"plain count beyond input", {0xff, 0xff, 0x03, 0x00}, kRows, 3,
       "`length 65535 exceeds the remaining bytes` during columnar decoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    switch (c.strategy) {
      case 0: {
        auto r = decode_rle<std::uint32_t>(c.bytes, c.max_rows);
        ASSERT_FALSE(r.has_value());
        got = r.error().to_string();
        break;
      }
      case 1: {
        auto r = decode_bool_rle(c.bytes, c.max_rows);
        ASSERT_FALSE(r.has_value());
        got = r.error().to_string();
        break;
      }
      case 2: {
        auto r = decode_delta_of_delta_i64(c.bytes, c.max_rows);
        ASSERT_FALSE(r.has_value());
        got = r.error().to_string();
        break;
      }
      default: {
        auto r = decode_plain<std::uint32_t>(c.bytes, c.max_rows);
        ASSERT_FALSE(r.has_value());
        got = r.error().to_string();
      }
    }
    EXPECT_EQ(got, c.message);
  }
}

Bytes from_hex(std::string_view h) {
  Bytes out;
  // Takes two digits at a time; an empty string gives no bytes, and an odd last digit would be
  // dropped.
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(CountedReaders, DeltaOfDeltaReadsOnlyTheBitsTheValidBitsByteAllows) {
  struct Case {
    const char* name;
    std::string bytes;
    // The number of values asked for, since the bytes do not carry it; rest is how many bytes must
    // remain unread. With n = 2 and one valid bit in 0x00, the single zero bit keeps the step at 0
    // and gives {5, 5}; a third value would need a second bit.
    std::size_t n;
    bool ok;
    std::vector<std::int64_t> values;
    std::size_t rest;
  } cases[] = {
      {"one valid bit gives two values", "010a0100", 2, true, {5, 5}, 0},
      {"one valid bit is not three values", "010a0100", 3, false, {}, 0},
      {"5, 6", "010a01a000", 2, true, {5, 6}, 0},
      {"the next section follows", "010a01a000ff", 2, true, {5, 6}, 1},
      {"a single value has no data bits", "010a00", 1, true, {5}, 0},
      {"a single value with valid bits", "010a0100", 1, false, {}, 0},
      {"empty column", "0000", 0, true, {}, 0},
      {"empty column with valid bits", "000100", 0, false, {}, 0},
      {"valid bits above 8", "010a0900", 2, false, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = from_hex(c.bytes);
    auto r = take_delta_of_delta_i64(bytes, c.n);
    if (!c.ok) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().to_string(), "`Invalid DeltaOfDelta input` during columnar decoding");
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(r->values, c.values);
    EXPECT_EQ(r->rest.size(), c.rest);
  }
}

TEST(CountedReaders, SectionsFollowOneAnother) {
  // Three values of a boolean column, two of a run-length column, two of a
  // delta-of-delta column, then a trailing byte.
  const Bytes bytes = {0x00, 0x02, 0x01, 0x04, 0x07, 0x01, 0x0a, 0x01, 0xa0, 0x00, 0xee};
  auto flags = take_bool_rle(bytes, 3);
  ASSERT_TRUE(flags.has_value());
  EXPECT_EQ(flags->values, (std::vector<bool>{true, true, false}));
  // Each reader starts at the rest of the one before, so the order must be that of the sections;
  // 0x04, 0x07 is a run of two sevens and ends where the third section starts.
  auto runs = take_rle<std::uint32_t>(flags->rest, 2);
  ASSERT_TRUE(runs.has_value());
  EXPECT_EQ(runs->values, (std::vector<std::uint32_t>{7, 7}));
  auto dod = take_delta_of_delta_u32(runs->rest, 2);
  ASSERT_TRUE(dod.has_value());
  EXPECT_EQ(dod->values, (std::vector<std::uint32_t>{5, 6}));
  EXPECT_EQ(Bytes(dod->rest.begin(), dod->rest.end()), Bytes{0xee});
  // A run longer than the values asked for is refused, not cut.
  EXPECT_FALSE(take_rle<std::uint32_t>(flags->rest, 1).has_value());
  EXPECT_FALSE(take_bool_rle(bytes, 1).has_value());
}

TEST(RowTable, EmptyTableAndColumnCounts) {
  // Three columns (run-length, boolean, delta-of-delta) and no rows.
  const std::vector<Bytes> cols = {encode_rle<std::uint32_t>({}), encode_bool_rle({}),
                                   *encode_delta_of_delta(std::span<const std::int64_t>())};
  const Bytes table = encode_row_table(cols);
  // The column count, then each column behind its length: two empty ones, and two bytes for the
  // delta-of-delta column, whose empty form is 0x00, 0x00.
  EXPECT_EQ(table, (Bytes{0x03, 0x00, 0x00, 0x02, 0x00, 0x00}));

  compact::Reader r(table);
  auto read = read_row_table(r, 3);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(r.at_end());
  EXPECT_TRUE(decode_rle<std::uint32_t>((*read)[0], 0)->empty());
  EXPECT_TRUE(decode_delta_of_delta_i64((*read)[2], 0)->empty());

  // Fewer columns than needed is refused; more are skipped.
  compact::Reader r4(table);
  EXPECT_FALSE(read_row_table(r4, 4).has_value());
  compact::Reader r2(table);
  auto two = read_row_table(r2, 2);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->size(), 2u);
  // The unneeded third column is consumed too, so whatever follows the table can be read next.
  EXPECT_TRUE(r2.at_end());

  const Bytes short_col = {0x01, 0x05, 0x00};
  compact::Reader rs(short_col);
  EXPECT_FALSE(read_row_table(rs, 1).has_value());
}

TEST(RowTable, RecordHeaderAndRows) {
  Bytes out;
  compact::Writer w(out);
  write_record_header(w, 1);
  const std::vector<std::uint32_t> a = {1, 1, 2};
  const std::vector<bool> b = {true, false, false};
  const std::vector<Bytes> cols = {encode_rle<std::uint32_t>(a), encode_bool_rle(b)};
  write_row_table(w, cols);
  EXPECT_EQ(out[0], 0x01);

  compact::Reader r(out);
  ASSERT_TRUE(read_record_header(r, 1).has_value());
  auto t = read_row_table(r, 2);
  ASSERT_TRUE(t.has_value());
  auto ca = decode_rle<std::uint32_t>((*t)[0], 3);
  auto cb = decode_bool_rle((*t)[1], 3);
  ASSERT_TRUE(ca && cb);
  EXPECT_EQ(*ca, a);
  EXPECT_EQ(*cb, b);
  EXPECT_TRUE(check_equal_rows({ca->size(), cb->size()}).has_value());
  EXPECT_FALSE(check_equal_rows({3, 2}).has_value());

  compact::Reader r0(out);
  EXPECT_FALSE(read_record_header(r0, 2).has_value());
}

TEST(ColumnarError, MessagesOfEveryKind) {
  const std::pair<ColumnarError, const char*> cases[] = {
      {ColumnarError::SerializeError(compact::Error(compact::Error::Kind::UnexpectedEnd)),
       "compact record serialiser error: unexpected end of input"},
      {ColumnarError::ColumnarEncodeError("x"), "`x` during columnar encoding"},
      {ColumnarError::ColumnarDecodeError("x"), "`x` during columnar decoding"},
      {ColumnarError::RleEncodeError("x"), "`x` during rle encoding"},
      {ColumnarError::RleDecodeError("x"), "`x` during rle decoding"},
      {ColumnarError::InvalidStrategy(7), "invalid strategy code `7`"},
      {ColumnarError::IOError("disk"), "io error: disk"},
      {ColumnarError::OverflowError(), "overflow error"},
      {ColumnarError::Unknown(), "unknown data store error"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.to_string(), text);
}

}  // namespace
}  // namespace base::columnar

namespace base::columnar {
namespace {

// Every strategy gives back what it was given, on runs, noise and extremes.
TEST(ColumnStrategies, RandomRoundTrips) {
  // Xorshift never leaves a zero state, so the seed must not be zero; being fixed, it gives the
  // same rounds on every run.
  std::uint64_t seed = 0x9e3779b97f4a7c15ull;
  const auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int round = 0; round < 200; ++round) {
    const std::size_t n = next() % 300;
    const std::uint64_t alphabet = 1 + next() % 5;  // small alphabets make runs
    std::vector<std::uint32_t> u32;
    std::vector<std::int64_t> i64;
    std::vector<bool> flags;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t r = next();
      u32.push_back(round % 3 == 0 ? static_cast<std::uint32_t>(r) : static_cast<std::uint32_t>(r % alphabet));
      // r >> 2 is below 2^62, so values lie from -2^61 up to 2^61 - 1. Steps then stay under 2^62
      // in size and their differences under 2^63, which is why the encoder below must not report
      // an overflow.
      i64.push_back(round % 4 == 0 ? static_cast<std::int64_t>(r >> 2) - (1LL << 61)
                                   : static_cast<std::int64_t>(i * 30 + r % alphabet));
      // An alphabet of 1 makes every flag true, a column that opens with a zero count.
      flags.push_back(r % alphabet == 0);
    }
    SCOPED_TRACE(round);
    EXPECT_EQ(decode_rle<std::uint32_t>(encode_rle<std::uint32_t>(u32), n), u32);
    EXPECT_EQ(decode_delta_rle<std::uint32_t>(encode_delta_rle<std::uint32_t>(u32), n), u32);
    EXPECT_EQ(decode_delta_rle<std::int64_t>(encode_delta_rle<std::int64_t>(i64), n), i64);
    EXPECT_EQ(decode_plain<std::int64_t>(encode_plain<std::int64_t>(i64), n), i64);
    EXPECT_EQ(decode_bool_rle(encode_bool_rle(flags), n), flags);
    const auto d64 = encode_delta_of_delta(std::span<const std::int64_t>(i64));
    ASSERT_TRUE(d64.has_value());
    EXPECT_EQ(decode_delta_of_delta_i64(*d64, n), i64);
    const auto d32 = encode_delta_of_delta(std::span<const std::uint32_t>(u32));
    ASSERT_TRUE(d32.has_value());
    EXPECT_EQ(decode_delta_of_delta_u32(*d32, n), u32);
    // One row fewer than the column holds is refused.
    if (n > 0) {
      EXPECT_FALSE(decode_rle<std::uint32_t>(encode_rle<std::uint32_t>(u32), n - 1).has_value());
      EXPECT_FALSE(decode_delta_of_delta_i64(*d64, n - 1).has_value());
      EXPECT_FALSE(decode_bool_rle(encode_bool_rle(flags), n - 1).has_value());
    }
  }
}

}  // namespace
}  // namespace base::columnar
