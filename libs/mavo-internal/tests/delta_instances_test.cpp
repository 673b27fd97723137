/*
 * Checks the delta ropes for text, lists and rich text chunks, first with small hand-made ropes
 * and then with random ones. The random part compares two paths: `apply_delta` runs rope A and
 * then rope B over a plain vector of units, and the same function runs the single rope that
 * `compose` makes of both. The `units_of` overloads flatten each kind of value into strings, so
 * one model serves the three rope types. Randomness comes from an `Rng` passed by reference, so
 * the draws depend on the seed and on the order of calls.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "mavo_internal/delta/list_delta.h"
#include "mavo_internal/delta/richtext_chunk_delta.h"
#include "mavo_internal/delta/text_delta.h"
#include "mavo_internal/utils/utf16.h"

namespace {

using mavo_common::MavoValue;
using mavo_internal::delta::ListDeltaBuilder;
using mavo_internal::delta::ListDeltaRope;
using mavo_internal::delta::ListDeltaValue;
using mavo_internal::delta::TextDeltaBuilder;
using mavo_internal::delta::TextDeltaIter;
using mavo_internal::delta::TextDeltaRope;
using mavo_internal::event::ListDeltaMeta;
using mavo_internal::event::TextMeta;
using mavo_internal::handler::Handler;
using mavo_internal::handler::ValueOrHandler;
using mavo_internal::utils::StringSlice;

TextMeta meta(const char* key, MavoValue v) {
  TextMeta m;
  m.insert(key, std::move(v));
  return m;
}

std::vector<ValueOrHandler> ints(int n) {
  std::vector<ValueOrHandler> out;
  for (int i = 0; i < n; ++i) out.emplace_back(MavoValue::from(i));
  return out;
}

TEST(TextDelta, PureDeletionTakesAShortOwnedInsertion) {
  TextDeltaRope r;
  // The insertion moves into the deletion, which gives one replace item with "hé" and delete 3.
  // This needs empty attributes on the insertion: the bold one below stays an item of its own.
  r.push_delete(3).push_insert(StringSlice("h\xC3\xA9"), {});
  ASSERT_EQ(r.item_count(), 1u);
  EXPECT_EQ(r.item(0).as_replace().value.as_str(), "h\xC3\xA9");
  EXPECT_EQ(r.item(0).as_replace().delete_, 3u);

  TextDeltaRope styled;
  styled.push_delete(3).push_insert(StringSlice("hi"), meta("bold", MavoValue::from(true)));
  EXPECT_EQ(styled.item_count(), 2u);

  // The builder's pure deletion is the same reserved empty string.
  TextDeltaRope built = TextDeltaBuilder().retain(2, {}).delete_(1).build();
  built.push_insert(StringSlice("x"), {});
  EXPECT_EQ(built.item_count(), 2u);
}

TEST(TextDelta, ArenaSlicesJoinOnlyWhenAdjacent) {
  base::AppendOnlyBytes arena;
  auto a = StringSlice::new_(arena.push_str("ab"));
  auto b = StringSlice::new_(arena.push_str("cd"));
  // This byte goes between "cd" and "ef". "ab" and "cd" fill bytes 0 to 3 and join, while "ef"
  // starts at byte 5 and has to stay a second item.
  arena.push_str("-");
  auto c = StringSlice::new_(arena.push_str("ef"));
  TextDeltaRope r;
  r.push_insert(a, {}).push_insert(b, {}).push_insert(c, {});
  ASSERT_EQ(r.item_count(), 2u);
  EXPECT_EQ(r.item(0).as_replace().value.as_str(), "abcd");
}

TEST(TextDelta, LengthsCountScalarValues) {
  TextDeltaRope r;
  // "cafés" has 5 scalar values in 6 bytes, and `delta_len` adds the 2 deleted units, hence 7.
  // Taking 4 scalar values leaves "s"; 4 bytes would end inside the é.
  r.push_replace(StringSlice("caf\xC3\xA9s"), {}, 2);
  EXPECT_EQ(r.total_len().data_len, 5);
  EXPECT_EQ(r.total_len().delta_len, 7);
  TextDeltaIter it(r);
  ASSERT_TRUE(it.next_with(4).has_value());
  EXPECT_EQ(it.peek()->as_replace().value.as_str(), "s");
  TextDeltaRope s;
  s.push_insert(StringSlice("a"), {}).push_retain(2, meta("bold", MavoValue::from(true))).push_retain(3, {});
  // `chop` drops the trailing plain retain of 3 but has to keep the retain of 2, because that one
  // carries an attribute.
  s.chop();
  EXPECT_EQ(s.item_count(), 2u);
  EXPECT_EQ(s.item(1).as_retain().attr.debug(), "TextMeta({\"bold\": Bool(true)})");
}

TEST(TextMeta, ComposeOverridesNamedKeysOnly) {
  TextMeta a = meta("bold", MavoValue::from(true));
  a.insert("size", MavoValue::from(12));
  // A default MavoValue is an entry like the others: composing it replaces the value of "bold" and
  // leaves the key in the map. `c` gets the same three keys in another order, so equality must not
  // depend on insertion order.
  TextMeta b = meta("bold", MavoValue());
  b.insert("italic", MavoValue::from(true));
  a.compose(b);
  EXPECT_EQ(a.map().size(), 3u);
  EXPECT_EQ(*a.get("bold"), MavoValue());
  EXPECT_EQ(*a.get("size"), MavoValue::from(12));
  TextMeta c = meta("italic", MavoValue::from(true));
  c.insert("size", MavoValue::from(12));
  c.insert("bold", MavoValue());
  EXPECT_EQ(a, c);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(TextMeta().is_empty());
}

TEST(ListDelta, ElementsGroupByEight) {
  ListDeltaRope r = ListDeltaRope::from_many(ints(17));
  ASSERT_EQ(r.item_count(), 3u);
  EXPECT_EQ(r.item(2).as_replace().value.size(), 1u);
  ListDeltaBuilder b;
  // The group of 3 is not topped up by the next call: the 20 further elements start new groups of
  // 8, 8 and 4.
  b.insert_many(ints(3), {}).insert_many(ints(20), {});
  ListDeltaRope built = b.build();
  std::vector<std::size_t> sizes;
  for (std::size_t k = 0; k < built.item_count(); ++k) sizes.push_back(built.item(k).data_len());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 8, 8, 4}));

  ListDeltaRope moved;
  const auto one = ints(1);
  // A set `from_move` keeps the insertion apart from the deletion, as a style does for text.
  moved.push_delete(1).push_insert(ListDeltaValue(one.begin(), one.end()), ListDeltaMeta{true});
  EXPECT_EQ(moved.item_count(), 2u);
  EXPECT_EQ(moved.item(0).debug(),
            "Replace { value: ArrayVec { vec: [] }, attr: ListDeltaMeta { from_move: false }, "
            "delete: 1 }");
}

TEST(ListDelta, FromMoveComposesOneWay) {
  ListDeltaRope a;
  // Once true, `from_move` stays true, whatever is composed onto it. The second half sets it on
  // the middle unit alone, so the plain retain of 3 splits into false, true, false.
  a.push_retain(3, ListDeltaMeta{true});
  ListDeltaRope b;
  b.push_retain(1, {}).push_retain(1, ListDeltaMeta{false});
  a.compose(b);
  for (std::size_t k = 0; k < a.item_count(); ++k) EXPECT_TRUE(a.item(k).as_retain().attr.from_move);
  ListDeltaRope c;
  c.push_retain(3, {});
  ListDeltaRope d;
  d.push_retain(1, {}).push_retain(1, ListDeltaMeta{true});
  c.compose(d);
  ASSERT_EQ(c.item_count(), 3u);
  EXPECT_FALSE(c.item(0).as_retain().attr.from_move);
  EXPECT_TRUE(c.item(1).as_retain().attr.from_move);
  EXPECT_FALSE(c.item(2).as_retain().attr.from_move);
}

TEST(ValueOrHandler, CopiesShareAndHandlersBecomeContainerValues) {
  auto id = mavo_common::ContainerID::new_root("list", mavo_common::ContainerType::List);
  ValueOrHandler h(Handler::without_doc(id));
  EXPECT_EQ(h.to_value(), MavoValue::from(id));
  EXPECT_EQ(h.clone(), h);
  ValueOrHandler v(MavoValue::from("text"));
  EXPECT_EQ(v.clone().to_value(), MavoValue::from("text"));
  EXPECT_FALSE(v == h);
  EXPECT_EQ(ValueOrHandler(MavoValue::from(1)).debug(), "Value(I64(1))");
}

// ---- A then B equals compose(A, B), for both instances ----

struct Rng {
  // State of an xorshift generator. It must start nonzero: from 0 each shift and xor gives 0
  // again.
  std::uint64_t s;
  std::uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<std::uint32_t>(s >> 16);
  }
  // Gives 0 to n - 1, and 0 for n = 0, where the modulo would divide by zero.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : next() % n; }
};

template <class Attr>
struct Unit {
  std::string content;
  Attr attr;
  bool operator==(const Unit& o) const { return content == o.content && attr == o.attr; }
};
template <class Attr>
void PrintTo(const Unit<Attr>& u, std::ostream* os) {
  *os << u.content << u.attr.debug();
}

// Cuts the text into one string per scalar value, the unit in which retains and deletes count. For
// "aé" `i` goes 0, 1, 3.
std::vector<std::string> units_of(const StringSlice& s) {
  std::vector<std::string> out;
  const std::string_view t = s.as_str();
  for (std::size_t i = 0; i < t.size();) {
    const std::size_t n = mavo_internal::utils::utf16::unicode_to_utf8_offset(t.substr(i), 1);
    out.emplace_back(t.substr(i, n));
    i += n;
  }
  return out;
}
std::vector<std::string> units_of(
    const mavo_internal::container::richtext::richtext_state::RichtextStateChunk& c) {
  if (const auto* t = c.as_text()) return units_of(StringSlice(std::string(t->as_str())));
  return {c.as_style()->anchor_type == mavo_internal::container::richtext::AnchorType::Start
              ? "<start>"
              : "<end>"};
}
std::vector<std::string> units_of(const ListDeltaValue& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.debug());
  return out;
}

// The reference model that `compose` is measured against. `pos` is the read position in `base`: a
// retain copies units and composes its attributes onto them, a replace emits its value and then
// skips `delete_` units. For base [x, y, z], retain 1 and then "Q" with delete 1 gives [x, Q, z].
template <class Rope, class Attr>
std::vector<Unit<Attr>> apply_delta(const Rope& rope, const std::vector<Unit<Attr>>& base) {
  std::vector<Unit<Attr>> out;
  std::size_t pos = 0;
  for (std::size_t k = 0; k < rope.item_count(); ++k) {
    const auto& it = rope.item(k);
    if (it.is_retain()) {
      for (std::uint64_t i = 0; i < it.as_retain().len; ++i) {
        Unit<Attr> u = base.at(pos++);
        u.attr.compose(it.as_retain().attr);
        out.push_back(u);
      }
    } else {
      for (auto& c : units_of(it.as_replace().value)) out.push_back({c, it.as_replace().attr});
      pos += it.as_replace().delete_;
    }
  }
  // A retain past the end already throws in `base.at`; a deletion past the end just moves `pos`,
  // so it is caught here.
  EXPECT_LE(pos, base.size());
  for (; pos < base.size(); ++pos) out.push_back(base[pos]);
  return out;
}

TextMeta random_meta(Rng& rng) {
  switch (rng.below(5)) {
    case 0: return meta("bold", MavoValue::from(true));
    case 1: return meta("bold", MavoValue());
    case 2: return meta("link", MavoValue::from("https://example.org"));
    default: return {};
  }
}

// Pieces of one to four bytes, each a single scalar value, so byte and character counts drift
// apart. The draws from this table use a literal 5 as its size.
const char* const kPieces[] = {"a", "b", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};

// Arena slices (often adjacent to the previous one) or owned strings.
StringSlice random_text(Rng& rng, base::AppendOnlyBytes& arena) {
  std::string s;
  for (std::size_t i = 0, n = 1 + rng.below(4); i < n; ++i) s += kPieces[rng.below(5)];
  // Owned strings add nothing to the arena, so the next arena slice still starts where the last
  // one ended.
  if (rng.below(2)) return StringSlice::new_(arena.push_str(s));
  return StringSlice(s);
}

ListDeltaValue random_list(Rng& rng) {
  ListDeltaValue v;
  for (std::size_t i = 0, n = 1 + rng.below(8); i < n; ++i) v.push(MavoValue::from(static_cast<int>(rng.below(100))));
  return v;
}

template <class Rope, class MakeValue, class MakeAttr>
Rope random_rope(Rng& rng, std::size_t base_len, std::size_t items, MakeValue make_value,
                 MakeAttr make_attr) {
  Rope r;
  std::size_t remaining = base_len;
  for (std::size_t i = 0, n = rng.below(items + 1); i < n; ++i) {
    // `remaining` counts the base units not yet consumed, and `take` stays within it, so the rope
    // cannot reach past its base. A `take` of 0 feeds zero-length pushes into the rope.
    const std::size_t take = rng.below(std::min<std::size_t>(remaining, 5) + 1);
    const std::size_t kind = rng.below(4);
    switch (kind) {
      case 0: r.push_retain(take, make_attr(rng)); break;
      case 1: r.push_delete(take); break;
      case 2: r.push_insert(make_value(rng), make_attr(rng)); break;
      default: r.push_replace(make_value(rng), make_attr(rng), take); break;
    }
    if (kind != 2) remaining -= take;
  }
  return r;
}

template <class Rope, class Attr, class MakeValue, class MakeAttr>
void check_compose_property(std::uint64_t seed, MakeValue make_value, MakeAttr make_attr) {
  Rng rng{seed};
  for (const std::size_t base_len : {10, 200}) {
    const std::size_t items = base_len == 10 ? 6 : 60;
    for (int round = 0; round < (base_len == 10 ? 1500 : 100); ++round) {
      std::vector<Unit<Attr>> base;
      // Distinct names make a unit that is lost, doubled or out of place show up in the
      // comparison.
      for (std::size_t i = 0; i < base_len; ++i) base.push_back({"base" + std::to_string(i), {}});
      Rope a = random_rope<Rope>(rng, base_len, items, make_value, make_attr);
      const auto after_a = apply_delta(a, base);
      // B edits the result of A, so its base length is the length after A.
      const Rope b = random_rope<Rope>(rng, after_a.size(), items, make_value, make_attr);
      const auto want = apply_delta(b, after_a);
      const std::string a_debug = a.debug();
      a.compose(b);
      ASSERT_EQ(apply_delta(a, base), want) << "A: " << a_debug << "\nB: " << b.debug();
    }
  }
}

TEST(TextDelta, ComposeEqualsApplyingInTurn) {
  base::AppendOnlyBytes arena;
  check_compose_property<TextDeltaRope, TextMeta>(
      0xC0FFEE, [&](Rng& rng) { return random_text(rng, arena); }, random_meta);
}

TEST(ListDelta, ComposeEqualsApplyingInTurn) {
  check_compose_property<ListDeltaRope, ListDeltaMeta>(
      0xBEEF, random_list, [](Rng& rng) { return ListDeltaMeta{rng.below(3) == 0}; });
}

// Text runs typed one after the other (so that they can join) and anchors.
struct ChunkSource {
  base::AppendOnlyBytes arena;
  std::int32_t next = 0;
  mavo_internal::container::richtext::richtext_state::RichtextStateChunk operator()(Rng& rng) {
    using mavo_internal::container::richtext::AnchorType;
    using mavo_internal::container::richtext::richtext_state::RichtextStateChunk;
    using mavo_internal::container::richtext::richtext_state::TextChunk;
    if (rng.below(4) == 0) {
      return RichtextStateChunk::Style{nullptr, rng.below(2) ? AnchorType::Start : AnchorType::End};
    }
    std::string s;
    for (std::size_t i = 0, n = 1 + rng.below(3); i < n; ++i) s += kPieces[rng.below(5)];
    // Gives runs whose bytes follow on in the arena while their ids do not.
    if (rng.below(3) == 0) next += 5;  // a gap in the ids
    TextChunk c = TextChunk::new_(arena.push_str(s),
                                  mavo_common::IdFull(1, static_cast<mavo_common::Lamport>(next), next));
    // Ids advance by characters, not bytes: "aé" moves `next` by 2, and a following run without a
    // gap continues both the bytes and the ids.
    next += c.unicode_len;
    return c;
  }
};

TEST(RichtextChunkDelta, ComposeEqualsApplyingInTurn) {
  ChunkSource source;
  // The makers are passed by value, so `std::ref` is what keeps a single source: with copies,
  // `next` would start over for each rope.
  check_compose_property<mavo_internal::delta::RichtextChunkRope, mavo_delta::EmptyAttr>(
      0xFACADE, std::ref(source), [](Rng&) { return mavo_delta::EmptyAttr{}; });
}

}  // namespace
