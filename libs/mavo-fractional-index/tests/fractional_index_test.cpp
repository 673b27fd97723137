/*
 * Checks the key functions first against fixed hex results, then by rules that must hold for any
 * input. The fixed cases pin down exact bytes, including which inputs give no key, while the later
 * tests check order, length and jitter on generated lists. The last test feeds random byte strings
 * and accepts a missing key between bounds, but never one on the wrong side of a bound. Random
 * generators are seeded with constants, so a failure repeats.
 */
#include "mavo_fractional_index/fractional_index.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using mavo_fractional_index::Bytes;
using mavo_fractional_index::FractionalIndex;
using Key = std::optional<FractionalIndex>;

// Takes the bytes exactly as written, so tests can build keys that lack a terminator or hold bytes
// after one.
FractionalIndex key(Bytes b) { return FractionalIndex::from_bytes(std::move(b)); }

// Turns a missing key into text, so one string comparison covers both outcomes.
std::string hex(const Key& k) { return k ? k->to_string() : "none"; }

TEST(FractionalIndex, NewMatchesVectors) {
  struct Case {
    std::optional<Bytes> lower, upper;
    const char* expected;
  };
  // In the 80 to 8280 row only one byte is shared, so no midpoint is taken: the key is right's 82,
  // then 7F from stepping below 80, then the terminator.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "80"},
      {std::nullopt, Bytes{0x80}, "7F80"},
      {Bytes{0x80}, std::nullopt, "8180"},
      {Bytes{0x80}, Bytes{0x82, 0x80}, "827F80"},
      {Bytes{0x7F, 0x80}, Bytes{0x81, 0x80}, "8080"},
      {Bytes{0x80, 0x80}, Bytes{0x81, 0x80}, "808180"},
      {Bytes{0x80}, Bytes{0x80, 0x01}, "800080"},
      // Between a key and itself, or downwards: none.
      {Bytes{0x80}, Bytes{0x80}, "none"},
      {Bytes{0x81, 0x80}, Bytes{0x80}, "none"},
      // Equal length, differing only in the last byte (bytes after a terminator).
      {Bytes{0x80, 0x05}, Bytes{0x80, 0x09}, "none"},
      // Nothing sorts below an all-zero or empty key.
      {std::nullopt, Bytes{0x00, 0x00}, "none"},
      {std::nullopt, Bytes{}, "none"},
      {Bytes{}, Bytes{0x00}, "none"},
      // After all 0xFF bytes: the key itself, terminated.
      {Bytes{0xFF, 0xFF}, std::nullopt, "FFFF80"},
      {Bytes{}, std::nullopt, "80"},
      // Foreign keys whose byte at the shorter length is on the wrong side.
      {Bytes{0x80, 0x10, 0x01}, Bytes{0x80, 0x05}, "none"},
      {Bytes{0x80, 0x90}, Bytes{0x80, 0x85, 0x80}, "none"},
      {Bytes{}, Bytes{0x80}, "7F80"},
  };
  for (const auto& c : cases) {
    // The outer Key(...) gives both arms of the conditional a common type with std::nullopt.
    Key lo = c.lower ? Key(key(*c.lower)) : std::nullopt;
    Key hi = c.upper ? Key(key(*c.upper)) : std::nullopt;
    EXPECT_EQ(hex(FractionalIndex::new_(lo, hi)), c.expected)
        << hex(lo) << " .. " << hex(hi);
  }
}

TEST(FractionalIndex, DefaultIsShared) {
  FractionalIndex a, b = FractionalIndex::default_();
  // Compares buffer addresses, not contents. The key made from no bounds must point at the same
  // static buffer as well.
  EXPECT_EQ(&a.as_bytes(), &b.as_bytes());
  EXPECT_EQ(&FractionalIndex::new_(std::nullopt, std::nullopt)->as_bytes(), &a.as_bytes());
  EXPECT_EQ(a.to_string(), "80");
}

TEST(FractionalIndex, DisplayAndDebug) {
  // The terminator is appended here, hence 128 after 127 in the debug text.
  const auto k = FractionalIndex::from_vec_unterminated({0x7F});
  EXPECT_EQ(k.to_string(), "7F80");
  EXPECT_EQ(fmt::format("{}", k), "7F80");
  EXPECT_EQ(k.debug_string(), "FractionalIndex([127, 128])");
  EXPECT_EQ(key({}).debug_string(), "FractionalIndex([])");
}

TEST(FractionalIndex, OrderIsBytewiseWithPrefixLess) {
  EXPECT_LT(key({0x80}), key({0x80, 0x00}));
  // The first differing byte decides, so the longer 7FFF is still below 80.
  EXPECT_LT(key({0x7F, 0xFF}), key({0x80}));
  EXPECT_EQ(key({1, 2}), key({1, 2}));
  EXPECT_EQ(key({1, 2}).hash_value(), key({1, 2}).hash_value());
}

TEST(FractionalIndex, GenerateNEvenly) {
  auto join = [](const std::optional<std::vector<FractionalIndex>>& v) {
    if (!v) return std::string("none");
    std::string s;
    // An empty list joins to an empty string, which keeps it apart from the "none" of a missing
    // result.
    for (const auto& k : *v) s += (s.empty() ? "" : " ") + k.to_string();
    return s;
  };
  EXPECT_EQ(join(FractionalIndex::generate_n_evenly(std::nullopt, std::nullopt, 3)),
            "7F80 80 8180");
  // Shows the halving: 80 is the middle key, 7F80 and 8180 are the middles of the two halves, and
  // the other four fill the gaps around them.
  EXPECT_EQ(join(FractionalIndex::generate_n_evenly(std::nullopt, std::nullopt, 7)),
            "7E80 7F80 7F8180 80 817F80 8180 8280");
  const Key k = key({0x80});
  EXPECT_EQ(join(FractionalIndex::generate_n_evenly(k, k, 2)), "none");
  // Asking for zero keys succeeds even where no key fits.
  EXPECT_EQ(join(FractionalIndex::generate_n_evenly(k, k, 0)), "");
  // Ascending bounds with no room (foreign bytes): none rather than bad keys.
  EXPECT_EQ(join(FractionalIndex::generate_n_evenly(key({0x80, 1}), key({0x80, 2}), 2)), "none");

  // The first bytes differ by one, so no middle byte exists there and all keys must grow in length
  // behind 10.
  const Key lo = key({0x10, 0x80}), hi = key({0x11, 0x80});
  const auto many = FractionalIndex::generate_n_evenly(lo, hi, 1000);
  ASSERT_TRUE(many);
  ASSERT_EQ(many->size(), 1000u);
  EXPECT_LT(*lo, many->front());
  EXPECT_LT(many->back(), *hi);
  std::size_t longest = 0;
  for (std::size_t i = 0; i < many->size(); ++i) {
    if (i) {
      EXPECT_LT((*many)[i - 1], (*many)[i]);
    }
    longest = std::max(longest, (*many)[i].as_bytes().size());
  }
  // Halving a list of 1000 takes about ten levels, so 14 bytes leaves a little room.
  EXPECT_LE(longest, 14u);  // grows with log2(n), not n
}

TEST(FractionalIndex, Jitter) {
  std::mt19937 rng(7);
  const Key lo = key({0x80}), hi = key({0x82, 0x80});
  const auto plain = FractionalIndex::new_(lo, hi);
  EXPECT_EQ(FractionalIndex::new_jitter(lo, hi, rng, 0), plain);
  const auto j = FractionalIndex::new_jitter(lo, hi, rng, 3);
  ASSERT_TRUE(j);
  ASSERT_EQ(j->as_bytes().size(), plain->as_bytes().size() + 3);
  // The jitter bytes come after the whole plain key, terminator included, so they cannot move the
  // key below it.
  EXPECT_TRUE(std::equal(plain->as_bytes().begin(), plain->as_bytes().end(), j->as_bytes().begin()));
  // Unlike new_, no bounds give 80 followed by the jitter bytes.
  std::uint32_t draws[] = {0x1234, 0xABCD};
  std::size_t next = 0;
  // Replays the two draws in order; a third call would read past the array.
  auto fixed = [&] { return draws[next++]; };
  // Each jitter byte is the low eight bits of one draw: 0x1234 gives 34 and 0xABCD gives CD.
  EXPECT_EQ(FractionalIndex::new_jitter(std::nullopt, std::nullopt, fixed, 2)->to_string(), "8034CD");
  EXPECT_EQ(FractionalIndex::new_jitter(std::nullopt, std::nullopt, rng, 0)->to_string(), "80");

  std::mt19937 r3(1);
  const auto keys = FractionalIndex::generate_n_evenly_jitter(std::nullopt, std::nullopt, 50, r3, 4);
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 50u);
  for (std::size_t i = 1; i < keys->size(); ++i) EXPECT_LT((*keys)[i - 1], (*keys)[i]);
}

// Keys from other devices may hold any bytes: every answer must end and lie
// strictly between its bounds; none is allowed.
TEST(FractionalIndex, PropertyAnyBytesGiveKeysStrictlyBetween) {
  std::mt19937 rng(12345);
  auto random_bytes = [&] {
    // These values sit at or next to the points where the key functions branch: 0, the terminator
    // and 0xFF.
    const std::uint8_t alphabet[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFE, 0xFF};
    // Parentheses make this a length of 0 to 5 bytes; braces would make a list holding one value.
    Bytes b(rng() % 6);
    for (auto& x : b) x = (rng() % 3 == 0) ? static_cast<std::uint8_t>(rng()) : alphabet[rng() % 7];
    return b;
  };
  std::size_t between_found = 0;
  for (int iter = 0; iter < 20000; ++iter) {
    const FractionalIndex a = key(random_bytes());
    const FractionalIndex b = key(random_bytes());
    // A key above any other can always be made, so a missing one is a failure here. Below a it may
    // be missing, when a is empty or all zero.
    if (auto k = FractionalIndex::new_(a, std::nullopt)) {
      EXPECT_LT(a, *k) << a.to_string();
    } else {
      ADD_FAILURE() << "no key after " << a.to_string();
    }
    if (auto k = FractionalIndex::new_(std::nullopt, a)) {
      EXPECT_LT(*k, a) << a.to_string();
    }
    // a and b come in random order. For a descending or equal pair any returned key would fail one
    // of the two checks.
    if (auto k = FractionalIndex::new_(a, b)) {
      ++between_found;
      EXPECT_LT(a, *k) << a.to_string() << " " << b.to_string() << " " << k->to_string();
      EXPECT_LT(*k, b) << a.to_string() << " " << b.to_string() << " " << k->to_string();
    }
    if (auto k = FractionalIndex::new_jitter(a, b, rng, 2)) {
      EXPECT_LT(a, *k);
      EXPECT_LT(*k, b);
    }
  }
  // Without this floor, a function that always answered none would pass the loop.
  EXPECT_GT(between_found, 1000u);
}

}  // namespace
