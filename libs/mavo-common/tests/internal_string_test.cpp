/*
 * Checks a string type that keeps up to 7 bytes inside one word and puts longer text in a
 * reference-counted block found through a global set. The tests follow such a block from interning
 * through sharing to the removal of its entry when the last holder goes. The set belongs to the
 * whole process, so tests that look into it use texts of their own, and use counts include the
 * set's own reference. Order, hash and compact bytes depend on the text, not on the form that
 * holds it.
 */
#include "mavo_common/internal_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hash_map.h"

#ifndef __EMSCRIPTEN__
#include <thread>
#endif

namespace {

using mavo_common::InternalString;
using mavo_common::internal_string::get_or_init_internalized_string;
using mavo_common::internal_string::interned_set_contains;

struct FormCase {
  std::string text;
  bool interned;
};

class InternalStringForm : public testing::TestWithParam<FormCase> {};

TEST_P(InternalStringForm, FormFollowsByteLengthAndTextRoundTrips) {
  const auto& c = GetParam();
  InternalString s(c.text);
  EXPECT_EQ(s.is_interned(), c.interned);
  EXPECT_EQ(s.as_str(), c.text);
  InternalString copy = s;
  EXPECT_EQ(copy, s);
  EXPECT_EQ(copy.is_interned(), c.interned);
  // Hashes like the plain text, whatever the form.
  EXPECT_EQ(base::Hash<InternalString>{}(s), base::Hash<std::string_view>{}(c.text));
}

// The limit counts bytes, not characters: the last text has six characters, but its two accented
// letters take two bytes each, which makes 8 bytes and sends it to the set.
INSTANTIATE_TEST_SUITE_P(
    Lengths, InternalStringForm,
    testing::Values(FormCase{"", false}, FormCase{"a", false}, FormCase{"abcdefg", false},
                    FormCase{std::string("a\0b", 3), false},
                    FormCase{"abcdefgh", true}, FormCase{"a much longer name of a root", true},
                    FormCase{"\xc3\xa9t\xc3\xa9 ok", true}));

TEST(InternalString, InlineWordHoldsHeaderThenText) {
  EXPECT_EQ(InternalString("").data().inline_word(), 0x01u);
  // The lowest byte holds the length in its upper four bits and a 1 below them, so two bytes of
  // text give 0x21. 'a' (0x61) and 'b' (0x62) follow in the next higher bytes. Seven bytes of text
  // fill the 64-bit word.
  EXPECT_EQ(InternalString("ab").data().inline_word(), 0x626121u);
  EXPECT_EQ(InternalString("abcdefg").data().inline_word(), 0x67666564636261'71ull);
}

TEST(InternalString, OrdersByteWiseWithPrefixFirst) {
  struct Case {
    const char* a;
    const char* b;
  };
  // Each a < b.
  const Case cases[] = {
      {"abcdefg", "abcdefgh"}, {"", "a"}, {"abc", "abd"},
      {"zzzzzzzzzz", "\xc3\xa9"},  // bytes compare unsigned
      {"abcdefghij", "abcdefghik"},
  };
  for (const auto& c : cases) {
    InternalString a(c.a), b(c.b);
    EXPECT_LT(a, b) << c.a << " vs " << c.b;
    EXPECT_GT(b, a);
    EXPECT_NE(a, b);
    EXPECT_EQ(a <=> InternalString(c.a), std::strong_ordering::equal);
  }
}

TEST(InternalString, EqualLongTextsShareOneBlockAndOneEntry) {
  const std::string text = "shared-long-text-1";
  InternalString a(text);
  InternalString b{std::string_view(text)};
  ASSERT_TRUE(a.is_interned());
  EXPECT_TRUE(a.data().block().same_block(b.data().block()));
  // a, b and the set.
  EXPECT_EQ(a.data().block().use_count(), 3u);
  EXPECT_TRUE(interned_set_contains(text));
}

TEST(InternalString, LastHolderLeavingRemovesEntry) {
  const std::string text = "leaves-the-set-when-released";
  {
    InternalString a(text);
    {
      // Dropping b must leave the entry alone, because a is still an outside holder; removal is
      // due when just the set's own reference remains.
      InternalString b = a;
      EXPECT_TRUE(interned_set_contains(text));
    }
    // b gone, a still holds it.
    EXPECT_TRUE(interned_set_contains(text));
  }
  EXPECT_FALSE(interned_set_contains(text));
  InternalString again(text);
  EXPECT_TRUE(interned_set_contains(text));
  EXPECT_EQ(again.data().block().use_count(), 2u);
}

TEST(InternalString, MoveLeavesAnEmptyInlineValue) {
  InternalString a("a text that is interned");
  InternalString b = std::move(a);
  EXPECT_EQ(b.as_str(), "a text that is interned");
  EXPECT_EQ(a.as_str(), "");  // NOLINT: checking the moved-from state on purpose
  EXPECT_FALSE(a.is_interned());
  a = b;
  EXPECT_EQ(a.data().block().use_count(), 3u);
}

TEST(InternalString, DisplayIsTextAndDebugIsQuoted) {
  EXPECT_EQ(fmt::format("{}", InternalString("ab")), "ab");
  EXPECT_EQ(InternalString("ab").debug_string(), "InternalString(\"ab\")");
  EXPECT_EQ(InternalString("say \"hi\"\n\\").debug_string(),
            "InternalString(\"say \\\"hi\\\"\\n\\\\\")");
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(InternalString, CompactFormIsAPlainString) {
  for (const char* text : {"", "ab", "exactly8", "a name well past the inline limit"}) {
    const InternalString s(text);
    const auto bytes = base::compact::to_bytes(s);
    EXPECT_EQ(bytes, base::compact::to_bytes(std::string(text))) << text;
    auto back = base::compact::from_bytes<InternalString>(bytes);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, s);
    EXPECT_EQ(back->is_interned(), s.is_interned());
  }
  // One length byte, then the text. The literal is split because "\x02ab" would be read as a
  // single hex escape.
  EXPECT_EQ(base::compact::to_bytes(InternalString("ab")), bytes_of("\x02" "ab"));
}

TEST(InternalString, CompactReadRefusesBadInput) {
  using K = base::compact::Error::Kind;
  struct Case {
    const char* name;
    std::string bytes;
    K kind;
  };
  // In the third case the high bit of 0x80 promises another byte that does not come. In the last,
  // nine bytes supply 63 bits, so the tenth may add one more, but 0x7f carries seven.
  const Case cases[] = {
      {"length 5 with 3 bytes", "\x05" "abc", K::UnexpectedEnd},
      {"not UTF-8", "\x02\xc3\x28", K::InvalidUtf8},
      {"length cut short", "\x80", K::UnexpectedEnd},
      {"length past 64 bits", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f", K::VarintOverflow},
  };
  for (const auto& c : cases) {
    auto r = base::compact::from_bytes<InternalString>(bytes_of(c.bytes));
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name;
  }
}

TEST(InternalString, SweepRemovesEntriesMissedByTheReleaseStep) {
  // A reference taken straight from the set and dropped without the release
  // step leaves an entry with no outside holder; a later sweep removes it.
  const std::string orphan = "orphaned-entry-waiting-for-a-sweep";
  get_or_init_internalized_string(orphan).reset();
  ASSERT_TRUE(interned_set_contains(orphan));
  std::vector<InternalString> held;
  // The fillers stay in held so that the set really grows; released ones would leave it again. The
  // limit of 1 << 20 ends the loop if no sweep comes, and the expectation after it then fails.
  for (int i = 0; i < (1 << 20) && interned_set_contains(orphan); ++i) {
    held.emplace_back(fmt::format("sweep-filler-{:08}", i));
  }
  EXPECT_FALSE(interned_set_contains(orphan));
  // Held entries survive the sweep.
  for (std::size_t i = 0; i < held.size(); i += 997) {
    EXPECT_TRUE(interned_set_contains(held[i].as_str()));
  }
}

#ifndef __EMSCRIPTEN__
TEST(InternalString, ConcurrentInterningAndReleaseAgree) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 5000; ++i) {
        // Four threads share 37 names, so one thread can intern a text while another lets go of
        // it. The names are longer than 7 bytes, so they go through the set.
        InternalString a(fmt::format("concurrent-name-{}", i % 37));
        InternalString b = a;
        EXPECT_EQ(a, b);
      }
    });
  }
  for (auto& th : threads) th.join();
  // With the threads joined no holder is left, so an entry still present means that a release was
  // missed.
  for (int i = 0; i < 37; ++i) {
    EXPECT_FALSE(interned_set_contains(fmt::format("concurrent-name-{}", i)));
  }
}
#endif

}  // namespace
