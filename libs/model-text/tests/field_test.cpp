/*
 * Checks that field and table-of-contents instructions survive the trip from text to typed value
 * and back. Parsing accepts loose spelling and spacing, whereas instruction() writes one canonical
 * form, and that form must parse to the same value again. The helpers that cut out arguments and
 * switches are tested on their own, because they treat quotes, case and missing arguments
 * differently.
 */
#include <gtest/gtest.h>

#include "model_text/block.h"
#include "model_text/inline.h"

namespace {

using namespace model_text::inline_;
using model_text::block::PageRange;
using model_text::block::TocStyleLevel;
using model_text::block::TocSwitches;
using model_text::numbering::LevelKind;

struct FieldCase {
  const char* instruction;
  std::optional<FieldKind> kind;
  const char* written;  // canonical instruction, when parsed
};

// Switches are written in a fixed order: REF reads \h \r \p but writes \r \p \h. Names get quotes
// only when they need them, as "Heading 1" does and Company does not, while a date or time picture
// is quoted even without a space. In SEQ, \r +3 reads as 3; \r -1 and \s 300, which is too large
// for std::uint8_t, are dropped without failing the parse. A REF with a missing or empty name does
// fail.
TEST(FieldKind, ParseAndWriteBack) {
  const FieldCase cases[] = {
      {" pageref   _Toc123 \\H ", FieldKind::PageRef{"_Toc123", true}, "PAGEREF _Toc123 \\h"},
      {"Page", FieldKind::Page{}, "PAGE"},
      {"NUMPAGES \\* Arabic", FieldKind::NumPages{}, "NUMPAGES"},
      {"DATE \\@ \"d MMMM, yyyy\"", FieldKind::Date{"d MMMM, yyyy"}, "DATE \\@ \"d MMMM, yyyy\""},
      {"DATE \\@", FieldKind::Date{}, "DATE"},
      {"TIME \\@ HH:mm", FieldKind::Time{"HH:mm"}, "TIME \\@ \"HH:mm\""},
      {"SAVEDATE", FieldKind::SaveDate{}, "SAVEDATE"},
      {"DOCPROPERTY \"Company\"", FieldKind::DocProperty{"Company"}, "DOCPROPERTY Company"},
      {"REF mark \\h \\r \\p", FieldKind::Ref{"mark", true, false, true, false, true},
       "REF mark \\r \\p \\h"},
      {"NOTEREF _Ref1 \\h \\f", FieldKind::NoteRef{"_Ref1", true, true}, "NOTEREF _Ref1 \\f \\h"},
      {"STYLEREF \"Heading 1\" \\l", FieldKind::StyleRef{"Heading 1", true, false},
       "STYLEREF \"Heading 1\" \\l"},
      {"SEQ Table \\* roman \\s 2 \\r +3",
       FieldKind::Seq{"Table", LevelKind::LowerRoman, 3u, std::uint8_t{2}, false, false},
       "SEQ Table \\* roman \\r 3 \\s 2"},
      {"SEQ Table \\* Roman \\c \\h", FieldKind::Seq{"Table", std::nullopt, std::nullopt,
                                                      std::nullopt, true, true},
       "SEQ Table \\* ARABIC \\c \\h"},
      {"SEQ Figure \\r -1 \\s 300", FieldKind::Seq{"Figure", {}, {}, {}, false, false},
       "SEQ Figure \\* ARABIC"},
      {"SECTIONPAGES", FieldKind::SectionPages{}, "SECTIONPAGES"},
      {"REF", std::nullopt, nullptr},
      {"REF \\h", std::nullopt, nullptr},
      {"REF \"\"", std::nullopt, nullptr},
      {"HYPERLINK x", std::nullopt, nullptr},
      {"   ", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    const auto parsed = FieldKind::parse(c.instruction);
    EXPECT_EQ(parsed, c.kind) << c.instruction;
    if (parsed && c.written) {
      EXPECT_EQ(parsed->instruction(), c.written) << c.instruction;
      EXPECT_EQ(FieldKind::parse(parsed->instruction()), parsed) << c.written;
    }
  }
}

// first_arg returns the argument and the untouched rest, including its leading space or tab. It
// rejects an unclosed quote, whereas picture() takes the text up to the end. has_switch wants the
// whole switch, so \hx is not \h, and switch_arg stops at a space even inside quotes.
TEST(FieldHelpers, ArgumentsSwitchesAndPictures) {
  EXPECT_EQ(first_arg("  \"a b\" rest"), (std::pair<std::string, std::string>{"a b", " rest"}));
  EXPECT_EQ(first_arg(" x\ty"), (std::pair<std::string, std::string>{"x", "\ty"}));
  EXPECT_EQ(first_arg("\"open"), std::nullopt);
  EXPECT_EQ(first_arg("\\h x"), std::nullopt);
  EXPECT_TRUE(has_switch("a \\H", 'h'));
  EXPECT_FALSE(has_switch("a \\hx", 'h'));
  EXPECT_EQ(switch_arg("\\* \"roman\"", '*'), "roman");
  EXPECT_EQ(switch_arg("\\S 2", 's'), std::nullopt);  // case sensitive
  EXPECT_EQ(switch_arg("\\s \"two words\"", 's'), "two");
  EXPECT_EQ(switch_arg("\\s", 's'), std::nullopt);
  EXPECT_EQ(picture("\\@ \"open"), "open");
  EXPECT_EQ(picture("\\@ \"\""), std::nullopt);
  EXPECT_EQ(picture("x"), std::nullopt);
}

TEST(TocSwitches, Parse) {
  const auto outline = TocSwitches::parse(" \\o \"1-3\" \\h \\z \\u ");
  EXPECT_TRUE(outline.hyperlinks && outline.hide_in_web && outline.use_outline_levels);
  EXPECT_FALSE(outline.without_outline_range);

  // With \t but no \o, the outline range is marked as absent. Subtitle has no level after it and
  // gets 1.
  const auto styles = TocSwitches::parse("\\t \"Title;1;Subtitle\"");
  EXPECT_EQ(styles.styles,
            (std::vector<TocStyleLevel>{{"Title", 1}, {"Subtitle", 1}}));
  EXPECT_TRUE(styles.without_outline_range);

  // Levels are clamped to 1..9, so 0 becomes 1 and 12 becomes 9. An unreadable level becomes 1,
  // and a blank name is dropped together with its level.
  const auto levels = TocSwitches::parse("\\T \"A,0, ,4,B,12,C,x\"");
  EXPECT_EQ(levels.styles, (std::vector<TocStyleLevel>{{"A", 1}, {"B", 9}, {"C", 1}}));
  EXPECT_EQ(TocSwitches::parse(""), TocSwitches{});
  EXPECT_EQ(TocSwitches::parse("\\"), TocSwitches{});
}

// Bounds are clamped to 1..9, and an end below the start is raised to it, so 3-2 becomes 3..3. A
// bare \n or an unreadable range means all of 1..9; without \n the range stays unset.
TEST(TocSwitches, PageNumberRanges) {
  const std::pair<const char*, PageRange> cases[] = {
      {"\\n \"3-2\"", {3, 3}}, {"\\n \"0-12\"", {1, 9}}, {"\\n 4", {4, 4}},
      {"\\n", {1, 9}},         {"\\N \\h", {1, 9}},      {"\\n \"x-3\"", {1, 9}},
      {"\\n \"2-\"", {1, 9}},  {"\\n \" 2 - 5 \"", {2, 5}},
  };
  for (const auto& [text, range] : cases)
    EXPECT_EQ(TocSwitches::parse(text).omit_page_numbers, range) << text;
  EXPECT_FALSE(TocSwitches::parse("\\h").omit_page_numbers);

  TocSwitches s;
  s.omit_page_numbers = PageRange{2, 3};
  EXPECT_TRUE(s.shows_page(1));
  EXPECT_FALSE(s.shows_page(2));
  EXPECT_FALSE(s.shows_page(3));
  EXPECT_TRUE(s.shows_page(4));
}

TEST(TocSwitches, InstructionRoundTrips) {
  TocSwitches s;
  s.styles = {{"Title", 1}, {"Sub", 2}};
  s.hyperlinks = s.hide_in_web = s.use_outline_levels = true;
  s.omit_page_numbers = PageRange{1, 9};
  // The full range 1..9 is written as a bare \n, which parses back to the same range.
  EXPECT_EQ(s.instruction(), " \\t \"Title,1,Sub,2\" \\h \\z \\u \\n");
  // The round trip needs this flag, because parsing \t without \o sets it; the flag itself adds
  // nothing to the written text.
  s.without_outline_range = true;
  EXPECT_EQ(TocSwitches::parse(s.instruction()), s);
  s.omit_page_numbers = PageRange{2, 4};
  EXPECT_EQ(s.instruction(), " \\t \"Title,1,Sub,2\" \\h \\z \\u \\n \"2-4\"");
  EXPECT_EQ(TocSwitches::parse(s.instruction()), s);
  EXPECT_EQ(TocSwitches{}.instruction(), "");
}

}  // namespace
