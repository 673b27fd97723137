/*
 * Calls the mapping functions directly with small hand-made values and compares exact results. The
 * cases concentrate on limits: cuts inside a character, indices past the end, truncated
 * signatures, unknown names and points that are not numbers. Each test is independent, and the
 * table-driven ones print the failing input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fmt_onenote/map.h"

namespace {

using namespace fmt_onenote;
using map::RunStyle;

std::vector<std::string> texts(const std::vector<model::Run>& runs) {
  std::vector<std::string> out;
  for (const auto& r : runs) out.push_back(r.text);
  return out;
}

TEST(BuildRuns, CutInsideSurrogatePairGoesToTheCharacterStart) {
  RunStyle a, b;
  b.bold = true;
  // Offset 3 is the second half of the emoji's surrogate pair, so the whole emoji must go to the
  // second run. The literal is split before "b" because b is a hex digit and would be read as part
  // of the escape.
  auto runs = map::build_runs("a\xC3\xA9\xF0\x9F\x98\x80" "b", {3}, {a, b}, {}, {});
  EXPECT_EQ(texts(runs), (std::vector<std::string>{"a\xC3\xA9", "\xF0\x9F\x98\x80" "b"}));
}

TEST(BuildRuns, EqualNeighboursMergeAcrossHiddenRuns) {
  RunStyle plain, hidden;
  hidden.hidden = true;
  // The spans are "ab", "cd" and "ef"; dropping the hidden middle one makes the outer two
  // neighbours.
  auto runs = map::build_runs("abcdef", {2, 4}, {plain, hidden, plain}, {}, {});
  EXPECT_EQ(texts(runs), (std::vector<std::string>{"abef"}));
  EXPECT_EQ(texts(map::build_runs("abcd", {2}, {plain, plain}, {}, {})), (std::vector<std::string>{"abcd"}));
}

// The paragraph is bold and the run is not, which shows that flags are never inherited while the
// font is.
TEST(BuildRuns, FontsFallBackToTheParagraphButFlagsDoNot) {
  RunStyle para;
  para.font = "Calibri";
  para.size = 22;
  para.bold = true;
  RunStyle own;
  own.size = 30;
  auto runs = map::build_runs("xy", {}, {own}, para, {});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].font, "Calibri");
  // The run's own 30 half units win over the paragraph's 22.
  EXPECT_EQ(runs[0].size, 15.0f);
  EXPECT_FALSE(runs[0].bold);
  // Without run styles the paragraph's own styling is the one span's.
  auto whole = map::build_runs("xy", {}, {}, para, {});
  EXPECT_TRUE(whole.at(0).bold);
  EXPECT_EQ(whole[0].size, 11.0f);
}

TEST(BuildRuns, FirstContainingLinkWinsAndIndicesAreClamped) {
  RunStyle s;
  std::vector<map::LinkRange> links{{"https://a", 0, 4}, {"https://c", 2, 9}, {"https://d", 3, 8}};
  // On six characters the indices give the spans 0 to 4, 4 to 6 and an empty one. Offset 4 is past
  // the first link but inside both others, and the earlier of those is taken.
  auto runs = map::build_runs("abcdef", {4, 99}, {s, s, s}, {}, links);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].text, "abcd");
  EXPECT_EQ(runs[0].link, "https://a");
  EXPECT_EQ(runs[1].text, "ef");  // the middle span reaches the end; the last is empty
  EXPECT_EQ(runs[1].link, "https://c");
  // A span whose index lies before its start is empty and skipped.
  EXPECT_EQ(texts(map::build_runs("abcd", {3, 1}, {s, s, s}, {}, {})), (std::vector<std::string>{"abcd"}));
}

// Each case gives an extension, the leading bytes and the expected type.
TEST(ImageMime, ExtensionThenSignature) {
  struct Case {
    std::optional<std::string> ext;
    std::vector<std::uint8_t> bytes;
    std::string mime;
  };
  // Takes a std::string so that a case can pass an explicit length and keep an embedded zero byte,
  // as the TIFF signature needs.
  auto b = [](std::string s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  // 44 bytes is the shortest data that can hold the EMF mark at offset 40.
  std::vector<std::uint8_t> emf(44, 0);
  emf[0] = 1;
  emf[40] = ' '; emf[41] = 'E'; emf[42] = 'M'; emf[43] = 'F';
  std::vector<std::uint8_t> emf_short(emf.begin(), emf.begin() + 44);
  emf_short.resize(44);
  // The first case has an extension that contradicts the bytes, and the extension wins; "heic" is
  // not in the table, so there the bytes decide. The PNG signature appears complete and one byte
  // short.
  const Case cases[] = {
      {".PNG", b("GIF89a"), "image/png"},
      {"..jpe", {}, "image/jpeg"},
      {"heic", b("GIF89a"), "image/gif"},
      {std::nullopt, b("BM"), "image/bmp"},
      {std::nullopt, b("BM!"), "image/bmp"},
      {std::nullopt, {0, 0, 0}, "application/octet-stream"},
      {std::nullopt, b("\x89PNG\r\n\x1A\n"), "image/png"},
      {std::nullopt, b("\x89PNG\r\n\x1A"), "application/octet-stream"},
      {std::nullopt, b("\xFF\xD8\xFF"), "image/jpeg"},
      {std::nullopt, b(std::string("II*\0", 4)), "image/tiff"},
      {std::nullopt, b("RIFF1234WEBP"), "image/webp"},
      {std::nullopt, emf, "image/emf"},
      {std::nullopt, b("\xD7\xCD\xC6\x9A"), "image/wmf"},
      {std::nullopt, b("hello"), "application/octet-stream"},
      {"tiff", {}, "image/tiff"},
      {"svg", {}, "image/svg+xml"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> ext;
    // The view refers to the string inside the case table, which outlives the call.
    if (c.ext) ext = *c.ext;
    EXPECT_EQ(map::image_mime(ext, c.bytes), c.mime) << c.ext.value_or("-");
  }
}

TEST(ListInfo, NumberedAndBulleted) {
  auto n = map::list_info(U"\uFFFD", std::nullopt);
  EXPECT_TRUE(n.ordered);
  // With nothing after the marker, the format falls back to 5.
  EXPECT_EQ(n.number_format, 5);
  EXPECT_FALSE(n.bullet);
  EXPECT_EQ(map::list_info(U"\uFFFD\u0003", 4).number_format, 3);
  EXPECT_EQ(map::list_info(U"\uFFFD\u0003", 4).restart, 4);
  // A tab is a control character, so no bullet text is left and the default bullet is used.
  auto tab = map::list_info(U"\t", std::nullopt);
  EXPECT_FALSE(tab.ordered);
  EXPECT_EQ(tab.number_format, 255);
  EXPECT_EQ(tab.bullet, "\xE2\x80\xA2");
  // Both control characters are removed and only the section sign remains.
  EXPECT_EQ(map::list_info(U"\u0001\u0085\u00A7", std::nullopt).bullet, "\xC2\xA7");
  EXPECT_EQ(map::list_info(U"", std::nullopt).bullet, "\xE2\x80\xA2");
}

TEST(Tags, KindsByLabelThenShape) {
  using K = model::NoteTagKindName;
  struct Case {
    std::string label;
    std::uint16_t shape;
    model::NoteTagKind kind;
  };
  // "Books" appears with shapes 1 and 24 to show the shape deciding once and failing once; in the
  // second case the label is kept as custom text.
  const Case cases[] = {
      {" To-Do ", 50, {K::todo, {}}},       {"Books", 1, {K::todo, {}}},
      {"Books", 24, {K::Custom, "Books"}},  {"IMPORTANT", 0, {K::important, {}}},
      {"phone number", 0, {K::phone, {}}},  {"Remember for later", 0, {K::remember, {}}},
      {"x", 13, {K::important, {}}},        {"x", 118, {K::contact, {}}},
      {"x", 110, {K::phone, {}}},           {"", 0, {K::Custom, ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(map::tag_kind(c.label, c.shape), c.kind) << c.label << c.shape;
  // The values are the ends of the accepted ranges and the single shapes between them; the next
  // line takes their direct neighbours.
  for (std::uint16_t s : {1, 12, 28, 30, 32, 48, 50, 52, 69, 71, 73, 94, 99}) EXPECT_TRUE(map::is_check_box(s)) << s;
  for (std::uint16_t s : {0, 13, 29, 31, 49, 70, 93, 100}) EXPECT_FALSE(map::is_check_box(s)) << s;
}

TEST(StyleName, KnownIdsOnly) {
  // Covers blanks and capitals around known ids, a heading number just out of range, and an absent
  // id beside an empty one.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"h1", "heading1"}, {" H6 ", "heading6"}, {"h7", std::nullopt}, {"PageTitle", "title"},
      {"code", "code"},   {"blockquote", "quote"}, {"cite", "citation"}, {"p", std::nullopt},
      {"", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(map::style_name(id), name) << id.value_or("-");
}

TEST(Ink, ExtentSkipsNonFinitePointsAndStrokesScale) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  map::RawStroke s1;
  s1.points = {{nan, nan}};
  // A stroke whose only point is not a number must give no extent, rather than one with invalid
  // bounds.
  EXPECT_FALSE(map::ink_extent({s1}));
  map::RawStroke s2;
  // The last point has one valid coordinate, but the point is skipped as a whole, so its 5 must
  // not become the minimum.
  s2.points = {{1000, 2000}, {3540, 2000}, {nan, 5}};
  s2.width = 1;
  // No transparency is set, so the pen tip alone has to mark the stroke as a highlighter.
  s2.pen_tip = 1;
  s2.color = 0x00336699;
  auto e = map::ink_extent({s1, s2, map::RawStroke{}});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->min_x, 1000);
  EXPECT_EQ(e->max_x, 3540);
  auto strokes = map::ink_strokes({s2, map::RawStroke{}}, e->min_x, e->min_y);
  // The stroke without points is dropped.
  ASSERT_EQ(strokes.size(), 1u);
  // 3540 less the minimum of 1000 is 2540, which scales to 72.
  EXPECT_FLOAT_EQ(strokes[0].points[1].x, 72.0f);
  // A width of 1 scales to about 0.03 and is raised to the minimum.
  EXPECT_EQ(strokes[0].width, 0.25f);
  EXPECT_TRUE(strokes[0].highlighter);
  EXPECT_EQ(strokes[0].color, (model::Color{0x99, 0x66, 0x33}));
}

}  // namespace
