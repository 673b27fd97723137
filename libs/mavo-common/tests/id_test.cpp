/*
 * Checks the ID types as text, as big-endian bytes and in compact types that reserve one number.
 * Literals go in and hand-written results are compared, so a change of format shows up as a
 * failure here. The try_ functions report bad input through their result, while the direct
 * conversions panic. The short text form puts the counter before the peer, but the constructors
 * take the peer first, so ID(7, -5) reads "-5@7".
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/panic.h"
#include "mavo_common/error.h"
#include "mavo_common/id.h"

namespace mavo_common {
namespace {

TEST(IdText, ParseTable) {
  struct Case { std::string_view text; bool ok; ID id; };
  const Case cases[] = {
      {"0@0", true, ID(0, 0)},
      {"-5@7", true, ID(7, -5)},
      {"+5@+7", true, ID(7, 5)},
      {"007@01", true, ID(1, 7)},
      {"-2147483648@1", true, ID(1, -2147483648)},
      {"2147483647@18446744073709551615", true, ID(18446744073709551615ull, 2147483647)},
      {"2147483648@1", false, {}},
      {"1@18446744073709551616", false, {}},
      {"5@-7", false, {}},
      {"5@", false, {}},
      {"@7", false, {}},
      {"5@7@9", false, {}},
      {"57", false, {}},
      {"+@7", false, {}},
      {"5 @7", false, {}},
      {"5@7 ", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = ID::try_from_str(c.text);
    // Stops here on a mismatch, because both branches below dereference one side of the result.
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, c.id);
      const auto t = TreeID::try_from_str(c.text);
      ASSERT_TRUE(t.has_value());
      EXPECT_EQ(t->id(), c.id);
    } else {
      EXPECT_EQ(r.error().to_string(), "Decode error: (Invalid ID format)");
      EXPECT_FALSE(TreeID::try_from_str(c.text).has_value());
    }
  }
}

TEST(IdText, PrintedForms) {
  EXPECT_EQ(ID(1, 2).to_string(), "2@1");
  EXPECT_EQ(fmt::format("[{:>10}]", ID(1, -2)), "[-2@1]");  // width is ignored
  EXPECT_EQ(IdLp(7, 3).to_string(), "L3@7");
  EXPECT_EQ(TreeID(7, 2).to_string(), "2@7");
  EXPECT_EQ(TreeID(7, 2).debug_string(), "TreeID { peer: 7, counter: 2 }");
  EXPECT_EQ(IdFull(1, 2, 3).debug_string(), "IdFull { peer: 1, lamport: 2, counter: 3 }");
}

TEST(IdOrder, PeerThenCounterAndLamportThenPeer) {
  // ID compares peers first, so counter 100 of peer 1 sorts below counter -5 of peer 2. IdLp
  // compares lamports first, so lamport 1 of peer 9 sorts below lamport 2 of peer 1.
  EXPECT_LT(ID(1, 100), ID(2, -5));
  EXPECT_LT(ID(1, -5), ID(1, 3));
  EXPECT_LT(ID(~0ull >> 1, 0), ID(~0ull, 0));  // peers compare unsigned
  EXPECT_LT(IdLp(9, 1), IdLp(1, 2));
  EXPECT_LT(IdLp(1, 2), IdLp(9, 2));
  EXPECT_LT(IdLp(1, 0x7fffffff), IdLp(1, 0x80000000u));  // lamports compare unsigned
}

TEST(IdBytes, BigEndianAndLengthChecked) {
  const auto b = ID(1, 2).to_bytes();
  const std::array<std::uint8_t, 12> want = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2};
  EXPECT_EQ(b, want);
  EXPECT_EQ(ID::from_bytes(b), ID(1, 2));
  const ID neg(0x0102030405060708ull, -2);
  EXPECT_EQ(ID::from_bytes(neg.to_bytes()), neg);
  // Non-negative counters of one peer sort as their bytes do.
  EXPECT_LT(ID(5, 3).to_bytes(), ID(5, 300).to_bytes());
  // A key takes 12 bytes, eight for the peer and four for the counter. With 11, the checked call
  // returns nothing and the direct one panics.
  const std::vector<std::uint8_t> short_key(11, 0);
  EXPECT_EQ(ID::try_from_bytes(short_key), std::nullopt);
  EXPECT_EQ(ID::try_from_bytes(b), ID(1, 2));
  try {
    ID::from_bytes(short_key);
    FAIL() << "no panic";
  } catch (const base::Panic& p) {
    EXPECT_STREQ(p.what(), "Invalid ID bytes. Expected 12 bytes but got 11 bytes");
  }
}

TEST(CompactIds, ReservedValuesAndConversions) {
  // Counter 2147483647 is reserved in the compact form. Reaching it through inc, as 2147483646 + 1
  // does, panics just like starting from it.
  EXPECT_FALSE(ID(1, 2147483647).try_compact().has_value());
  ASSERT_TRUE(ID(1, 5).try_compact().has_value());
  EXPECT_EQ(ID(1, 5).try_compact()->to_id(), ID(1, 5));
  EXPECT_EQ(CompactId::new_(1, 5).inc(3).to_id(), ID(1, 8));
  EXPECT_THROW(CompactId::new_(1, 2147483646).inc(1), base::Panic);
  EXPECT_THROW(CompactId::new_(1, 2147483647), base::Panic);

  // For lamports the reserved number is 4294967295, so 0 stays usable and 4294967294 is the
  // highest that fits.
  EXPECT_FALSE(IdLp(1, 4294967295u).try_compact().has_value());
  EXPECT_FALSE(CompactIdLp::try_from(IdLp(1, 4294967295u)).has_value());
  EXPECT_FALSE(CompactId::try_from(ID(1, 2147483647)).has_value());
  EXPECT_THROW(IdLp(1, 4294967295u).compact(), base::Panic);
  const auto c = IdLp(3, 0).compact();
  EXPECT_EQ(c.to_id_lp(), IdLp(3, 0));
  EXPECT_EQ(c.lamport(), 0u);
  EXPECT_EQ(IdLp(3, 4294967294u).compact().lamport(), 4294967294u);
  EXPECT_LT(IdLp(3, 1).compact(), IdLp(3, 2).compact());
  EXPECT_LT(IdLp(3, 9).compact(), IdLp(4, 0).compact());
}

}  // namespace
}  // namespace mavo_common
