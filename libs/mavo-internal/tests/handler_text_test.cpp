/*
 * Checks how a TextHandler edits, styles, converts and reports text, both as a root text of a real
 * document and as a detached value with its own state. Most tests go through a small fixture whose
 * edits stay in the document's open transaction, so they can compare the visible result with the
 * ops recorded there. Tables of cases cover the position units, where one emoji makes the scalar,
 * UTF-16 and byte counts differ. Later tests cover style expansion, deltas, attaching a detached
 * text, cursors and commit events. The last one runs seeded random edits against a plain vector of
 * scalars.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "mavo_common/container_id.h"
#include "mavo_internal/container/richtext/richtext_state.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/mavo_doc.h"

namespace mavo_internal::handler {
// Lets gtest print a readable delta when a comparison fails. It is found by argument-dependent
// lookup, so it has to stay in the namespace of TextDelta.
void PrintTo(const TextDelta& d, std::ostream* os) { *os << d.debug_string(); }
}  // namespace mavo_internal::handler

namespace {

using mavo_internal::handler::TextHandler;
namespace handler = mavo_internal::handler;
using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::MavoValue;
using mavo_common::error::MavoError;
using mavo_common::value::MavoMap;
using mavo_internal::MavoDoc;
using mavo_internal::cursor::PosType;
using mavo_internal::handler::TextDelta;
using mavo_internal::txn::Transaction;
using Kind = MavoError::Kind;
namespace lo = mavo_internal::container::list::list_op;

template <class T>
using Result = base::Result<T, MavoError>;

// A root text of a real document.
struct Doc {
  // Must stay declared before the handler, because members are initialised in declaration order
  // and the handler is fetched from this document.
  MavoDoc doc = MavoDoc::new_();
  TextHandler th = *doc.try_get_text("t");

  Result<void> insert(std::size_t pos, std::string_view text, PosType unit = PosType::Unicode) {
    return th.insert(pos, text, unit);
  }
  Result<void> del(std::size_t pos, std::size_t len, PosType unit = PosType::Unicode) {
    return th.delete_(pos, len, unit);
  }
  Result<void> mark(std::size_t a, std::size_t b, const char* key, MavoValue v, PosType unit = PosType::Unicode) {
    return th.mark(a, b, key, v, unit);
  }
  Result<void> apply(const std::vector<TextDelta>& d) { return th.apply_delta(d); }
  std::string text() { return std::string(th.get_value()->as_string()->as_str()); }
  std::size_t len(PosType unit) { return th.len(unit); }
  std::vector<TextDelta> delta() { return *th.get_delta(); }
  // Counts the ops of the open transaction, or 0 when none is open. Tests take the count before an
  // edit and compare it afterwards, so no commit may fall between the two readings.
  std::size_t ops_recorded() {
    auto slot = doc.inner()->txn->lock();
    return slot->has_value() ? (*slot)->local_ops().size() : 0;
  }
  // Style start ops of the open transaction: their flag bytes.
  std::vector<std::uint8_t> style_flags() {
    std::vector<std::uint8_t> out;
    auto slot = doc.inner()->txn->lock();
    if (!slot->has_value()) return out;
    for (const auto& op : (*slot)->local_ops()) {
      // Ops that are not list ops, and list ops other than a style start, are skipped, so the
      // result holds one byte per mark in the order the marks were recorded.
      const auto* l = op.content.get_if<mavo_internal::container::list::InnerListOp>();
      if (!l) continue;
      if (const auto* st = l->get_if<lo::StyleStart>()) out.push_back(st->info.to_byte());
    }
    return out;
  }
};

// The literal is split because a hex escape takes as many hex digits as follow it, and the letter
// b is one. The scalars are 1, 4 and 1 bytes wide, which gives 3 scalars, 4 UTF-16 units and 6
// bytes.
const std::string kEmoji = "a\xF0\x9F\x98\x80"
                           "b";  // a😀b

MavoMap attrs(std::initializer_list<std::pair<const char*, MavoValue>> kv) {
  MavoMap m;
  for (const auto& [k, v] : kv) m.emplace(k, v);
  return m;
}
const MavoValue kYes = MavoValue::from(true);
// The id a detached text reports: the largest peer number with counter 0.
std::string detached_text_id() {
  return ContainerID::new_normal(mavo_common::ID(std::numeric_limits<mavo_common::PeerID>::max(), 0),
                                 ContainerType::Text)
      .to_string();
}

// ---- units ----

TEST(TextHandler, LengthsConversionsAndBoundariesInEveryUnit) {
  Doc d;
  ASSERT_TRUE(d.insert(0, kEmoji));
  EXPECT_EQ(d.len(PosType::Unicode), 3u);
  // Event positions count scalars here, like Unicode ones, so the emoji is one unit in both.
  EXPECT_EQ(d.len(PosType::Event), 3u);
  EXPECT_EQ(d.len(PosType::Utf16), 4u);
  EXPECT_EQ(d.len(PosType::Bytes), 6u);

  TextHandler detached = TextHandler::new_detached();
  ASSERT_TRUE(detached.insert(0, kEmoji, PosType::Unicode));
  // Expected conversions on the emoji string; an empty result means the position has no
  // counterpart. UTF-16 position 3 is 1 unit for the letter plus 2 for the emoji, so it is scalar
  // 2. A position inside the emoji rounds down to its start: byte 3 gives scalar 1. Byte 7 lies
  // past the 6 bytes and gives nothing, as does a conversion from or to entity positions. When
  // both units are equal the position comes back without a range check, so 9 stays 9.
  struct Case {
    std::size_t pos;
    PosType from, to;
    std::optional<std::size_t> want;
  } cases[] = {
      {3, PosType::Utf16, PosType::Unicode, 2},  {5, PosType::Bytes, PosType::Unicode, 2},
      {2, PosType::Unicode, PosType::Bytes, 5},  {2, PosType::Unicode, PosType::Utf16, 3},
      {3, PosType::Bytes, PosType::Unicode, 1},  {2, PosType::Utf16, PosType::Unicode, 1},
      {4, PosType::Utf16, PosType::Bytes, 6},    {7, PosType::Bytes, PosType::Unicode, std::nullopt},
      {4, PosType::Unicode, PosType::Bytes, std::nullopt}, {1, PosType::Entity, PosType::Unicode, std::nullopt},
      {1, PosType::Unicode, PosType::Entity, std::nullopt}, {9, PosType::Unicode, PosType::Unicode, 9},
      {2, PosType::Event, PosType::Utf16, 3},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // The attached and the detached text must give the same answer for each row.
    EXPECT_EQ(d.th.convert_pos(c.pos, c.from, c.to), c.want) << i;
    EXPECT_EQ(detached.convert_pos(c.pos, c.from, c.to), c.want) << i;
    // The same answer from the plain string, as for a text not yet built.
    if (c.from != c.to && c.from != PosType::Entity && c.to != PosType::Entity) {
      auto u = handler::text_pos_to_unicode(kEmoji, c.pos, c.from);
      std::optional<std::size_t> plain;
      if (u) plain = handler::unicode_to_text_pos(kEmoji, *u, c.to);
      // The plain string functions are compared just for rows that expect a position; rows
      // expecting none say nothing about them.
      if (c.want) {
        EXPECT_EQ(plain, c.want) << i;
      }
    }
  }

  // The boundary check asks whether a position splits a code point, not whether it is in range, so
  // byte 99 passes. Bytes 2 and 3 fall inside the emoji, which covers bytes 1 to 5, while byte 5
  // is its end.
  struct Boundary {
    std::size_t pos;
    PosType unit;
    std::optional<Kind> fails;
  } bounds[] = {
      {2, PosType::Utf16, Kind::UTF16InUnicodeCodePoint}, {3, PosType::Utf16, std::nullopt},
      {3, PosType::Bytes, Kind::UTF8InUnicodeCodePoint},  {2, PosType::Bytes, Kind::UTF8InUnicodeCodePoint},
      {5, PosType::Bytes, std::nullopt},                  {99, PosType::Bytes, std::nullopt},
      {2, PosType::Unicode, std::nullopt},
  };
  for (const Boundary& b : bounds) {
    auto r = detached.validate_text_boundary(b.pos, b.unit);
    EXPECT_EQ(d.th.validate_text_boundary(b.pos, b.unit).has_value(), !b.fails) << b.pos;
    EXPECT_EQ(r.has_value(), !b.fails) << b.pos;
    // The kind and position of the error are read from the detached text; for the attached one
    // just success or failure is compared.
    if (!r && b.fails) {
      EXPECT_EQ(r.error().kind(), *b.fails);
      EXPECT_EQ(r.error().pos(), b.pos);
    }
  }
  TextHandler ascii = TextHandler::new_detached();
  ASSERT_TRUE(ascii.insert(0, "abc", PosType::Unicode));
  // In ASCII text each byte is a boundary, and positions 4 and 5 pass although the text has 3
  // bytes.
  for (std::size_t p = 0; p <= 5; ++p) EXPECT_TRUE(ascii.validate_text_boundary(p, PosType::Bytes)) << p;
  EXPECT_EQ(TextHandler::new_detached().convert_pos(5, PosType::Unicode, PosType::Unicode), 5u);
}

TEST(TextHandler, InsertAndDeleteInEveryUnit) {
  // One edit on a fresh copy of the emoji string. For a delete, the end decides as well as the
  // start: 1 unit from UTF-16 position 1 ends at 2, between the surrogates, and is refused, while
  // 2 units end at 3 and remove the emoji. Deleting nothing succeeds even at position 99.
  struct Case {
    const char* name;
    bool insert;
    std::size_t pos;
    std::size_t len;  // of a delete
    PosType unit;
    std::string want;
    std::optional<Kind> fails;
    // Compared just for the rows that give a text; the others pin the kind of the error alone.
    std::string message = "";
  } cases[] = {
      {"insert after the emoji in bytes", true, 5, 0, PosType::Bytes, "a\xF0\x9F\x98\x80Xb", {}},
      {"insert inside the emoji in bytes", true, 3, 0, PosType::Bytes, "", Kind::UTF8InUnicodeCodePoint,
       "Cannot insert or delete utf-8 in the middle of the codepoint in Unicode"},
      {"insert after the emoji in utf-16", true, 3, 0, PosType::Utf16, "a\xF0\x9F\x98\x80Xb", {}},
      {"insert between the surrogates", true, 2, 0, PosType::Utf16, "", Kind::UTF16InUnicodeCodePoint,
       "Cannot insert or delete utf-16 in the middle of the codepoint in Unicode"},
      {"insert in event units", true, 1, 0, PosType::Event, "aX\xF0\x9F\x98\x80"
                                                              "b", {}},
      {"insert past the end", true, 4, 0, PosType::Unicode, "", Kind::OutOfBound},
      {"insert past the byte end", true, 7, 0, PosType::Bytes, "", Kind::OutOfBound},
      {"delete the emoji in bytes", false, 1, 4, PosType::Bytes, "ab", {}},
      {"delete half the emoji in utf-16", false, 1, 1, PosType::Utf16, "", Kind::UTF16InUnicodeCodePoint},
      {"delete the emoji in utf-16", false, 1, 2, PosType::Utf16, "ab", {}},
      {"delete into the emoji in bytes", false, 0, 2, PosType::Bytes, "", Kind::UTF8InUnicodeCodePoint},
      {"delete all", false, 0, 3, PosType::Unicode, "", {}},
      {"delete past the end", false, 1, 3, PosType::Unicode, "", Kind::OutOfBound},
      {"delete nothing far past the end", false, 99, 0, PosType::Unicode, kEmoji, {}},
  };
  for (const Case& c : cases) {
    Doc d;
    ASSERT_TRUE(d.insert(0, kEmoji));
    // Taken after the setup insert, so that a refused edit can be shown to add no op.
    const std::size_t before = d.ops_recorded();
    auto r = c.insert ? d.insert(c.pos, "X", c.unit) : d.del(c.pos, c.len, c.unit);
    ASSERT_EQ(r.has_value(), !c.fails) << c.name;
    if (c.fails) {
      EXPECT_EQ(r.error().kind(), *c.fails) << c.name;
      if (!c.message.empty()) {
        EXPECT_EQ(r.error().to_string(), c.message) << c.name;
      }
      EXPECT_EQ(d.text(), kEmoji) << c.name;
      EXPECT_EQ(d.ops_recorded(), before) << c.name;
    } else {
      EXPECT_EQ(d.text(), c.want) << c.name;
    }
  }
  Doc d;
  ASSERT_TRUE(d.insert(0, "abc"));
  auto r = d.insert(5, "X");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().pos(), 5u);
  EXPECT_EQ(r.error().len(), 3u);
  // A search that may match at index 0 alone is a prefix test; what follows the position label is
  // left open.
  EXPECT_EQ(r.error().to_string().rfind("Index out of bound. The given pos is 5, but the length is 3. Position: ", 0), 0u);
  // Adding 1 to the largest size would wrap to 0 and look like a valid end, so the sum has to be
  // clamped for the range check to refuse it.
  auto over = d.del(1, std::numeric_limits<std::size_t>::max());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().pos(), std::numeric_limits<std::size_t>::max());  // the end saturates
  EXPECT_EQ(over.error().len(), 3u);
  // An empty insert checks the position and records nothing.
  EXPECT_TRUE(d.insert(3, ""));
  // Position 4 in a text of 3 fails even with nothing to insert, unlike a delete of length 0,
  // which ignores its position.
  EXPECT_EQ(d.insert(4, "").error().kind(), Kind::OutOfBound);
  // Bad UTF-8 is refused before it reaches the state.
  EXPECT_EQ(d.insert(0, "\xC3").error().kind(), Kind::ArgErr);
  EXPECT_EQ(d.text(), "abc");
}

// ---- styles ----

mavo_internal::container::richtext::config::StyleConfigMap rules() {
  using mavo_internal::container::richtext::config::ExpandType;
  using mavo_internal::container::richtext::config::StyleConfig;
  // One key for each way a style can grow when text is typed at its edges, each named after its
  // rule.
  mavo_internal::container::richtext::config::StyleConfigMap m;
  m.insert("before", StyleConfig(ExpandType::Before));
  m.insert("after", StyleConfig(ExpandType::After));
  m.insert("both", StyleConfig(ExpandType::Both));
  m.insert("none", StyleConfig(ExpandType::None));
  return m;
}

// Pins the flag byte of a mark and of the unmark that follows it. Before adds 0x02 to 0x80, after
// adds 0x04, and both adds the two, giving 0x86. Unmarking swaps the bytes of both and none and
// keeps those of before and after. The key with a colon has no entry of its own and gets the flags
// of the part in front of the colon.
TEST(TextHandler, MarkAndUnmarkFlagsFollowTheRules) {
  struct Case {
    const char* key;
    std::uint8_t mark, unmark;
  } cases[] = {{"before", 0x82, 0x82}, {"after", 0x84, 0x84}, {"both", 0x86, 0x80}, {"none", 0x80, 0x86},
               {"after:comment-7", 0x84, 0x84}};
  for (const Case& c : cases) {
    Doc d;
    *d.doc.inner()->config.text_style_config->write() = rules();
    ASSERT_TRUE(d.insert(0, "abcd"));
    ASSERT_TRUE(d.mark(0, 3, c.key, kYes));
    // A null value removes the style. The range lies inside the marked one, so there is something
    // to remove; otherwise no op would be recorded and the second flag byte would be absent.
    ASSERT_TRUE(d.mark(1, 2, c.key, MavoValue()));
    EXPECT_EQ(d.style_flags(), (std::vector<std::uint8_t>{c.mark, c.unmark})) << c.key;
  }
}

TEST(TextHandler, MarkRecordsOnlyWhatChanges) {
  Doc d;
  ASSERT_TRUE(d.insert(0, "hello"));
  // An empty range is an error, not an edit that does nothing.
  EXPECT_EQ(d.mark(2, 2, "bold", kYes).error().to_string(), "Invalid argument (Start must be less than end)");
  const std::size_t start = d.ops_recorded();
  ASSERT_TRUE(d.mark(0, 3, "bold", kYes));
  // A mark that changes something adds two ops, one for each end of the styled range.
  EXPECT_EQ(d.ops_recorded(), start + 2);
  ASSERT_TRUE(d.mark(1, 2, "bold", kYes));    // already so
  ASSERT_TRUE(d.mark(0, 5, "italic", MavoValue()));  // nothing to remove
  ASSERT_TRUE(d.mark(0, 5, "nokey", MavoValue()));   // nothing to remove, even without a rule
  EXPECT_EQ(d.ops_recorded(), start + 2);
  // Setting a value needs a rule for the key, whereas the null mark on the same key above
  // succeeded because there was nothing to remove.
  auto missing = d.mark(0, 1, "nokey", kYes);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "Style configuration missing for \"(InternalString(\"nokey\"))\". Please provide the style configuration "
            "using `configTextStyle` on your Mavo doc.");
  EXPECT_EQ(d.mark(0, 6, "bold", kYes).error().kind(), Kind::OutOfBound);
  // A container id is refused as a style value, although the key itself has a rule.
  auto container = d.mark(0, 1, "link", MavoValue::from(ContainerID::new_root("m", ContainerType::Map)));
  EXPECT_EQ(container.error().kind(), Kind::ArgErr);
  // None of the three refused marks left an op behind.
  EXPECT_EQ(d.ops_recorded(), start + 2);
  std::vector<TextDelta> want{TextDelta::Insert("hel", attrs({{"bold", kYes}})), TextDelta::Insert("lo")};
  EXPECT_EQ(d.delta(), want);
}

TEST(TextHandler, TypedTextExpandsStylesByTheirRules) {
  Doc d;
  ASSERT_TRUE(d.insert(0, "ab"));
  ASSERT_TRUE(d.mark(0, 2, "bold", kYes));                    // expands after
  ASSERT_TRUE(d.mark(0, 2, "link", MavoValue::from("u")));     // expands neither way
  // Position 2 is the end of both styles. Bold grows over the new letter and link does not; the
  // insert at 0 that follows gets neither.
  ASSERT_TRUE(d.insert(2, "c"));
  ASSERT_TRUE(d.insert(0, "0"));
  std::vector<TextDelta> want{TextDelta::Insert("0"),
                              TextDelta::Insert("ab", attrs({{"bold", kYes}, {"link", MavoValue::from("u")}})),
                              TextDelta::Insert("c", attrs({{"bold", kYes}}))};
  EXPECT_EQ(d.delta(), want);
  // Unmarking cuts the style; typing at the cut stays plain.
  ASSERT_TRUE(d.mark(2, 4, "bold", MavoValue()));
  ASSERT_TRUE(d.insert(4, "d"));
  EXPECT_EQ(d.text(), "0abcd");
  // The removed style stays as a null attribute of the runs it covers.
  want = {TextDelta::Insert("0"), TextDelta::Insert("a", attrs({{"bold", kYes}, {"link", MavoValue::from("u")}})),
          TextDelta::Insert("b", attrs({{"bold", MavoValue()}, {"link", MavoValue::from("u")}})),
          TextDelta::Insert("cd", attrs({{"bold", MavoValue()}}))};
  EXPECT_EQ(d.delta(), want);
}

// With the two anchors the entities are a, start, b, c, end, d at 0 to 5. Deleting the four
// letters must step around both anchors, giving the spans 5 to 6, 2 to 4 and 0 to 1. Going from
// last to first keeps the earlier positions valid while the later ones are removed.
TEST(TextHandler, DeletesAcrossStyleAnchorsOneSpanPerRunLastFirst) {
  Doc d;
  ASSERT_TRUE(d.insert(0, "abcd"));
  ASSERT_TRUE(d.mark(1, 3, "bold", kYes));
  const std::size_t before = d.ops_recorded();
  ASSERT_TRUE(d.del(0, 4));
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;  // entity position, length
  {
    auto slot = d.doc.inner()->txn->lock();
    // A reference into the open transaction, used just inside this block while the lock is held.
    const auto& list = (*slot)->local_ops();
    for (std::size_t i = before; i < list.size(); ++i) {
      const auto* del = list[i].content.get_if<mavo_internal::container::list::InnerListOp>()->get_if<lo::Delete>();
      ASSERT_TRUE(del);
      spans.emplace_back(del->span.span.pos, del->span.span.signed_len);
    }
  }
  EXPECT_EQ(spans, (std::vector<std::pair<std::int64_t, std::int64_t>>{{5, 1}, {2, 2}, {0, 1}}));
  EXPECT_EQ(d.text(), "");
  EXPECT_EQ(d.len(PosType::Entity), 2u);  // the anchors stay
}

// ---- deltas ----

TEST(TextHandler, ApplyDelta) {
  {
    // An insert without attributes inside a bold run is plain.
    Doc d;
    ASSERT_TRUE(d.insert(0, "abc"));
    ASSERT_TRUE(d.mark(0, 3, "bold", kYes));
    // The new letter lands inside the bold run and would inherit the style. Its delta lists no
    // attributes, so a null bold is recorded over it, which splits the run in three.
    ASSERT_TRUE(d.apply({TextDelta::Retain(2), TextDelta::Insert("x")}));
    std::vector<TextDelta> want{TextDelta::Insert("ab", attrs({{"bold", kYes}})),
                                TextDelta::Insert("x", attrs({{"bold", MavoValue()}})),
                                TextDelta::Insert("c", attrs({{"bold", kYes}}))};
    EXPECT_EQ(d.delta(), want);
    // With the inherited attributes given no mark is recorded.
    const std::size_t before = d.ops_recorded();
    ASSERT_TRUE(d.apply({TextDelta::Retain(1), TextDelta::Insert("y", attrs({{"bold", kYes}}))}));
    // The insert alone is recorded: the attributes asked for equal the inherited ones, so no style
    // ops are needed.
    EXPECT_EQ(d.ops_recorded(), before + 1);
    EXPECT_EQ(d.text(), "aybxc");
  }
  {
    // Retains past the end append newlines: the first bold, the second
    // bold (inherited) and italic.
    Doc d;
    ASSERT_TRUE(d.insert(0, "abc"));
    // The first retain reaches the end at 3. Each styled retain then adds one newline and styles
    // it, for a length of 5.
    ASSERT_TRUE(d.apply({TextDelta::Retain(3), TextDelta::Retain(1, attrs({{"bold", kYes}})),
                         TextDelta::Retain(1, attrs({{"italic", kYes}}))}));
    EXPECT_EQ(d.len(PosType::Unicode), 5u);
    std::vector<TextDelta> want{TextDelta::Insert("abc"), TextDelta::Insert("\n", attrs({{"bold", kYes}})),
                                TextDelta::Insert("\n", attrs({{"bold", kYes}, {"italic", kYes}}))};
    EXPECT_EQ(d.delta(), want);
  }
  {
    Doc d;
    // A styled retain past the end adds a single newline, whatever its length. Here the style
    // range is 0 to 2 in a text of length 1, so the call fails, and the newline added before the
    // failure remains.
    auto r = d.apply({TextDelta::Retain(2, attrs({{"bold", kYes}}))});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Kind::OutOfBound);
    EXPECT_EQ(r.error().pos(), 2u);
    EXPECT_EQ(r.error().len(), 1u);
    EXPECT_EQ(d.text(), "\n");
  }
  {
    Doc d;
    ASSERT_TRUE(d.insert(0, "hello"));
    // Keeps h, drops ell and inserts ipp in front of the o. The styled retain of length 0 and the
    // empty insert have no effect; the retain must not reach the mark step, which refuses empty
    // ranges.
    ASSERT_TRUE(d.apply({TextDelta::Retain(1), TextDelta::Delete(3), TextDelta::Insert("ipp"),
                         TextDelta::Retain(0, attrs({{"bold", kYes}})), TextDelta::Insert("")}));
    EXPECT_EQ(d.text(), "hippo");
    // Even a retain without attributes is range checked, and 1 plus the largest size must not wrap
    // to 0.
    auto over = d.apply({TextDelta::Retain(1), TextDelta::Retain(std::numeric_limits<std::size_t>::max())});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().pos(), std::numeric_limits<std::size_t>::max());  // the end saturates
    EXPECT_EQ(over.error().len(), 5u);
  }
}

// ---- detached ----

TEST(TextHandler, DetachedTextsEditTheirOwnState) {
  TextHandler t = TextHandler::new_detached();
  TextHandler same = t;  // copies share the local value
  ASSERT_TRUE(t.insert(0, "abcd", PosType::Unicode));
  ASSERT_TRUE(same.mark(0, 2, "bold", kYes, PosType::Unicode));
  ASSERT_TRUE(t.mark(2, 4, "bold", kYes, PosType::Unicode));
  // Two marks of the same value read as one run.
  EXPECT_EQ(*t.get_delta(), (std::vector<TextDelta>{TextDelta::Insert("abcd", attrs({{"bold", kYes}}))}));
  // A detached mark expands after whatever the rules say, and needs none.
  ASSERT_TRUE(t.insert(4, "e", PosType::Unicode));
  // The same key without a rule is refused on an attached text.
  ASSERT_TRUE(t.mark(0, 1, "nokey", kYes, PosType::Unicode));
  EXPECT_EQ(t.insert(9, "e", PosType::Unicode).error().kind(), Kind::OutOfBound);
  // Removes b and c from abcde, leaving ade.
  ASSERT_TRUE(t.delete_(1, 2, PosType::Unicode));
  EXPECT_EQ(*t.get_value(), MavoValue::from("ade"));
  EXPECT_EQ(t.len_utf8(), 3u);
  // A detached text gives no cursor at all.
  EXPECT_FALSE(t.get_cursor_internal(0, mavo_internal::cursor::Side::Left, false));
  EXPECT_EQ(t.apply_delta({TextDelta::Insert("x")}).error().to_string(),
            "Not implemented: `apply_delta` on a detached text container");
  Doc d;
  // Borrows a transaction from an unrelated document, since a detached text has none. The methods
  // that take a transaction need an attached container and must refuse. Reading both errors
  // directly relies on both calls having failed.
  auto in_txn = d.th.storage().attached()->with_txn([&](Transaction& txn) -> Result<std::pair<std::string, std::string>> {
    auto a = t.insert_with_txn_and_attr(txn, 0, "x", nullptr, PosType::Unicode);
    auto b = t.delete_with_txn_inline(txn, 0, 1, PosType::Unicode);
    return std::make_pair(a.error().to_string(), b.error().to_string());
  });
  ASSERT_TRUE(in_txn);
  const std::string misuse =
      "The given method (inner_state) is not allowed when the container is detached. You should insert the container "
      "to the doc first.";
  EXPECT_EQ(in_txn->first, misuse);
  EXPECT_EQ(in_txn->second, misuse);
  ASSERT_TRUE(t.clear());
  EXPECT_EQ(*t.get_value(), MavoValue::from(""));
  EXPECT_EQ(t.id().to_string(), detached_text_id());
}

TEST(TextHandler, AttachingWritesTheRunsIntoANewContainer) {
  Doc d;
  auto map = *d.doc.try_get_map("m");
  TextHandler t = TextHandler::new_detached();
  ASSERT_TRUE(t.insert(0, "plain bold", PosType::Unicode));
  ASSERT_TRUE(t.mark(6, 10, "bold", kYes, PosType::Unicode));
  // Inserting a detached text creates a new container in the map and returns a handler for it,
  // filled with the text and its styles.
  auto attached = map.insert_container("note", mavo_internal::handler::Handler(t));
  ASSERT_TRUE(attached) << attached.error().to_string();
  const TextHandler* at = attached->as_text();
  ASSERT_TRUE(at);
  EXPECT_TRUE(at->is_attached());
  EXPECT_EQ(*at->get_richtext_value(), *t.get_richtext_value());
  // The detached value keeps a handler of the container made from it, found here by its id.
  EXPECT_EQ(t.storage().lock_detached()->attached->id(), at->id());
  // The detached text stays detached; a second insert makes another copy.
  ASSERT_TRUE(t.insert(0, ">", PosType::Unicode));
  EXPECT_EQ(*at->get_value(), MavoValue::from("plain bold"));
  // Inserting a handler that is already attached also makes a new container, with its own id and
  // the same runs.
  auto again = map.insert_container("copy", mavo_internal::handler::Handler(*at));
  ASSERT_TRUE(again);
  EXPECT_NE(again->id(), at->id());
  EXPECT_EQ(*again->as_text()->get_delta(), *at->get_delta());
}

TEST(TextHandler, Cursors) {
  using mavo_internal::cursor::Side;
  Doc d;
  // An empty text has no element to point at, so the cursor carries no id and its side decides
  // where it sits: a middle side becomes left, and a right side stays right.
  auto empty = d.th.get_cursor_internal(0, Side::Middle, false);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->id);
  EXPECT_EQ(empty->side, Side::Left);
  EXPECT_EQ(d.th.get_cursor_internal(0, Side::Right, false)->side, Side::Right);
  ASSERT_TRUE(d.insert(0, kEmoji));
  // Position 3 is past the last scalar, so there is again no id, and the side becomes right
  // although left was asked for.
  auto end = d.th.get_cursor_internal(3, Side::Left, false);
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->id);
  EXPECT_EQ(end->side, Side::Right);
  EXPECT_EQ(end->origin_pos, 3u);
  auto mid = d.th.get_cursor_internal(2, Side::Left, false);
  ASSERT_TRUE(mid);
  // The insert is the first edit of this peer and uses one counter per scalar, starting at 0. The
  // scalar at position 2 therefore has counter 2.
  EXPECT_EQ(mid->id, mavo_common::ID(d.doc.peer_id(), 2));
  EXPECT_EQ(mid->container, d.th.id());
  EXPECT_EQ(mid->origin_pos, 2u);
}

// ---- events ----

TEST(TextHandler, CommittedEditsReachSubscribers) {
  Doc d;
  std::vector<std::string> seen;
  auto sub = d.doc.subscribe_root(std::make_shared<const std::function<void(const mavo_internal::event::DiffEvent&)>>(
      [&](const mavo_internal::event::DiffEvent& e) {
        for (const auto* c : e.diffs) seen.push_back(c->diff.debug_string());
      }));
  ASSERT_TRUE(d.insert(0, "hello"));
  ASSERT_TRUE(d.insert(5, " world"));
  ASSERT_TRUE(d.del(0, 1));
  ASSERT_TRUE(d.mark(0, 4, "bold", kYes));
  // The four edits share one transaction, so committing delivers them as a single diff for the
  // text, not as four.
  d.doc.commit_then_renew();
  ASSERT_EQ(seen.size(), 1u);
  // The edits leave "ello world" with the first four letters bold, so that run stays in one piece
  // and can be searched for without pinning the whole debug format.
  EXPECT_NE(seen[0].find("ello"), std::string::npos) << seen[0];
  EXPECT_NE(seen[0].find("bold"), std::string::npos) << seen[0];
}

// ---- against a model ----

TEST(TextHandler, RandomEditsInEveryUnitAgreeWithAScalarModel) {
  // Scalars of 1, 2, 3 and 4 bytes, plus one piece of two scalars, so that the units drift apart
  // as the text grows.
  const std::vector<std::string> pieces{"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "xy"};
  const PosType units[] = {PosType::Unicode, PosType::Bytes, PosType::Utf16, PosType::Event};
  // The fixed seed repeats the same edits on each run, so a failing round number can be
  // reproduced.
  std::mt19937_64 rng(7);
  Doc d;
  std::vector<std::string> model;  // one scalar per element
  // Turns a scalar index into a position in the given unit by adding up the widths before it. For
  // a letter followed by an emoji, index 2 gives byte 5, UTF-16 position 3, and 2 in the other
  // units. It reads the model, which must still match the document when it is called.
  auto pos_in = [&](std::size_t scalar, PosType unit) {
    std::size_t p = 0;
    for (std::size_t i = 0; i < scalar; ++i) {
      const std::size_t w = model[i].size();
      p += unit == PosType::Bytes ? w : unit == PosType::Utf16 ? (w == 4 ? 2 : 1) : 1;
    }
    return p;
  };
  for (int round = 0; round < 600; ++round) {
    const PosType unit = units[rng() % 4];
    // About two rounds in three insert, so the text tends to grow; an empty model forces an insert
    // because there is nothing to delete.
    if (model.empty() || rng() % 3 != 0) {
      // The extra 1 makes the end of the text a possible insert position.
      const std::size_t at = rng() % (model.size() + 1);
      std::string text;
      std::vector<std::string> scalars;
      for (std::size_t k = 0, n = 1 + rng() % 3; k < n; ++k) {
        const std::string& p = pieces[rng() % pieces.size()];
        text += p;
        // Splits the piece into scalars by the width its lead byte announces, since the model
        // holds one scalar per element.
        for (std::size_t i = 0; i < p.size();) {
          const std::size_t w = base::utf8_scalar_width(static_cast<unsigned char>(p[i]));
          scalars.push_back(p.substr(i, w));
          i += w;
        }
      }
      // The position is computed before the model changes, because it describes the text as it was
      // before this edit.
      ASSERT_TRUE(d.insert(pos_in(at, unit), text, unit)) << round;
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), scalars.begin(), scalars.end());
    } else {
      const std::size_t at = rng() % model.size();
      // At least 1 and at most 4 scalars, and never more than remain: the start is below the size,
      // so the bound is at least 1.
      const std::size_t n = 1 + rng() % std::min<std::size_t>(4, model.size() - at);
      // The length is the difference of two positions in the chosen unit, so both ends fall on
      // scalar boundaries. Deleting one emoji gives 4 in bytes, 2 in UTF-16 and 1 otherwise.
      ASSERT_TRUE(d.del(pos_in(at, unit), pos_in(at + n, unit) - pos_in(at, unit), unit)) << round;
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at), model.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    if (round % 50 == 0) {
      std::string want;
      for (const auto& s : model) want += s;
      // Stops at the first mismatch, since later rounds would build on a text that already differs
      // from the model.
      ASSERT_EQ(d.text(), want) << round;
      EXPECT_EQ(d.len(PosType::Utf16), pos_in(model.size(), PosType::Utf16));
    }
  }
}

}  // namespace
