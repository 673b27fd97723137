// Warnings, errors and the shared value parsers.
#include <gtest/gtest.h>

#include <string>

#include "fmt_docx/error.h"
#include "fmt_docx/xml.h"

namespace fmt_docx {
namespace {

// Warnings are merged when their filled text is equal, not merely their code: both messages for
// h1.xml share one entry with count 2, while h2.xml gets its own under the same code.
TEST(Warnings, MergeByFilledTextAndFillLeftToRight) {
  Warnings w;
  w.warn("docx.header.partMissing", "header part {part} missing; dropped", {{"part", "/word/h1.xml"}});
  w.warn("docx.header.partMissing", "header part {part} missing; dropped", {{"part", "/word/h1.xml"}});
  w.warn("docx.header.partMissing", "header part {part} missing; dropped", {{"part", "/word/h2.xml"}});
  // A value holding a later placeholder is filled by that later value.
  w.warn("x.y", "a {first} b", {{"first", "{rid}"}, {"rid", "rId7"}});
  const auto& l = w.list();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].count, 2u);
  EXPECT_EQ(l[0].line(), "header part /word/h1.xml missing; dropped (2x)");
  EXPECT_EQ(l[1].line(), "header part /word/h2.xml missing; dropped");
  // The value of "first" is itself a placeholder and is filled by the later "rid". The stored
  // parameters keep the raw value, as the next check shows.
  EXPECT_EQ(l[2].text, "a rId7 b");
  EXPECT_EQ(l[2].params.at("first"), "{rid}");
}

TEST(Warnings, FilledTextIsCapped) {
  Warnings w;
  // Each value repeats the next placeholder: without the cap this grows as 1000^3.
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "{b}";
  std::string many_c;
  for (int i = 0; i < 1000; ++i) many_c += "{c}";
  w.warn("x", "{a}", {{"a", many}, {"b", many_c}, {"c", std::string(1000, 'x') + "\xC3\xA9"}});
  const std::string& t = w.list()[0].text;
  // The extra 3 bytes are for the ellipsis, which is three bytes in UTF-8 and is added to a text
  // that was cut.
  EXPECT_LE(t.size(), Warnings::kMaxText + 3);
  EXPECT_EQ(t.substr(t.size() - 3), "\xE2\x80\xA6");
}

TEST(Errors, DisplayTexts) {
  struct Case {
    Error e;
    const char* text;
  } cases[] = {
      {Error::ooxml(fmt_ooxml::Error::limit("more than 8000000 document items")),
       "package limit exceeded: more than 8000000 document items"},
      {Error::xml("/word/document.xml", "bad"), "xml error in /word/document.xml: bad"},
      {Error::missing_part("officeDocument relationship (word/document.xml)"),
       "missing part: officeDocument relationship (word/document.xml)"},
      {Error::malformed("/word/document.xml", "no w:body"), "malformed /word/document.xml: no w:body"},
      {Error::invalid("x"), "invalid document: x"},
      {Error::io("disk"), "i/o error: disk"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.to_string(), c.text);
}

// Bare numbers are twips, and halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. One
// centimetre is 1440 / 2.54 = 566.9, so 567. Units must be lower case, which rules out "1IN". Two
// million inches would be 2,880,000,000 twips, more than 32 signed bits hold, so there is no
// result.
TEST(Values, ParseTwips) {
  struct Case {
    const char* in;
    std::optional<std::int32_t> out;
  } cases[] = {{"1440", 1440}, {"1in", 1440},  {"0.5 in", 720}, {"2.5", 3},      {"-2.5", -3},
               {"12pt", 240},  {"1e3", 1000},  {"10%", {}},     {"", {}},        {"2000000in", {}},
               {" 1cm ", 567}, {"1pc", 240},   {"1IN", {}},     {"abc", {}},     {"1.5mm", 85}};
  for (const auto& c : cases) EXPECT_EQ(xml::parse_twips(c.in), c.out) << c.in;
}

// A toggle element without a value is on. Spaces around the value are ignored, and an unknown word
// leaves it on.
TEST(Values, ToggleAndNum) {
  auto el = [](std::optional<const char*> val) {
    xml::El e("b", "w");
    if (val) e.attrs.emplace_back("val", *val);
    return e;
  };
  EXPECT_TRUE(xml::toggle(el({})));
  EXPECT_FALSE(xml::toggle(el("0")));
  EXPECT_FALSE(xml::toggle(el(" off ")));
  EXPECT_TRUE(xml::toggle(el("maybe")));
  // num() accepts whole numbers with optional spaces and a plus sign. Fractions, a lone sign and
  // values too large for an integer give 0, so a caller cannot tell them from a real 0.
  auto n = [](const char* v) {
    xml::El e("off", "a");
    e.attrs.emplace_back("x", v);
    return xml::num(e, "x");
  };
  EXPECT_EQ(n(" 42 "), 42.0);
  EXPECT_EQ(n("+7"), 7.0);
  EXPECT_EQ(n("4.5"), 0.0);
  EXPECT_EQ(n("-"), 0.0);
  EXPECT_EQ(n("99999999999999999999"), 0.0);
}

}  // namespace
}  // namespace fmt_docx
