/*
 * Checks how a link moves between a typed LinkTarget, an href and the text of a HYPERLINK field.
 * Mail links escape with percent signs and quoted field arguments with backslashes, so the round
 * trips use characters that would change the meaning of the text if they were left bare. Where a
 * form cannot keep a difference, such as an empty tooltip against none, the expected value says
 * so.
 */
#include <gtest/gtest.h>

#include "model_text/block.h"
#include "model_text/link.h"

namespace {

using namespace model_text::link;

// Like the two helpers below, builds the alternative directly instead of through from_url, so an
// expected value does not rest on the parser being tested.
LinkTarget url(const char* t) { return LinkTarget(LinkTarget::Url{t}); }
LinkTarget bookmark(const char* t) { return LinkTarget(LinkTarget::Bookmark{t}); }
LinkTarget mail(const char* a, std::optional<std::string> s = std::nullopt) {
  return LinkTarget(LinkTarget::Mailto{a, std::move(s)});
}

// The scheme matches in any case but the subject key does not, so Subject=no is ignored. The first
// subject wins: A%26B gives A&B, and C is dropped. An empty subject counts as none.
TEST(LinkTarget, FromUrl) {
  const std::pair<const char*, LinkTarget> cases[] = {
      {"", url("")},
      {"MAILTO:x%20y?cc=z&subject=A%26B&subject=C", mail("x y", "A&B")},
      {"mailto:x?subject=", mail("x")},
      {"mailto:", mail("")},
      {"mailto:a@b?Subject=no", mail("a@b")},
      {"pages/index.htm#part", url("pages/index.htm#part")},
      {"mailt", url("mailt")},
  };
  for (const auto& [text, target] : cases) EXPECT_EQ(LinkTarget::from_url(text), target) << text;
}

// A space is encoded in the subject but kept in the address, and an empty subject is left out
// altogether.
TEST(LinkTarget, Href) {
  EXPECT_EQ(mail("x y", "A&B").href(), "mailto:x y?subject=A%26B");
  EXPECT_EQ(mail("x y", "").href(), "mailto:x y");
  EXPECT_EQ(mail("a@b", "caf\xC3\xA9 ~").href(), "mailto:a@b?subject=caf%C3%A9%20~");
  EXPECT_EQ(bookmark("_Toc1").href(), "#_Toc1");
  EXPECT_EQ(url("http://x/?a=b").href(), "http://x/?a=b");
}

TEST(LinkTarget, MailAddressesRoundTrip) {
  // Decoded %3F, %26, %23 and %25 must not come back as a query, a fragment
  // or an escape.
  for (const char* address : {"a?b@c", "x&y@z", "p#q@r", "100%@s", "tab\t@t", "\xC3\xA9 @u"}) {
    // The subject puts a real ? after the address, so a bare ? inside the address would split the
    // link too early.
    const LinkTarget target = mail(address, "S");
    EXPECT_EQ(LinkTarget::from_url(target.href()), target) << address;
  }
  EXPECT_EQ(mail("a?b").href(), "mailto:a%3Fb");
}

// An escape needs two hex digits, otherwise its characters stay as they are. Bytes that do not
// form valid UTF-8, escaped or raw, turn into U+FFFD, here spelled EF BF BD.
TEST(Decode, PercentEscapes) {
  const std::pair<const char*, const char*> cases[] = {
      {"100%", "100%"},   {"%zz", "%zz"},         {"%41%62", "Ab"},
      {"%C3%A9", "\xC3\xA9"}, {"%FF", "\xEF\xBF\xBD"}, {"%4", "%4"},
      {"a%2", "a%2"},     {"\xFF", "\xEF\xBF\xBD"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(decode(in), out) << in;
}

TEST(Hyperlink, FieldInstruction) {
  EXPECT_EQ((Hyperlink{bookmark("sec"), "Go", true}).field_instruction(),
            "HYPERLINK \\l \"sec\" \\o \"Go\"");
  EXPECT_EQ((Hyperlink{url("a\"b"), std::nullopt, true}).field_instruction(),
            "HYPERLINK \"a\\\"b\"");
  EXPECT_EQ((Hyperlink{url("x"), "", true}).field_instruction(), "HYPERLINK \"x\" \\o \"\"");
  EXPECT_EQ((Hyperlink{url("C:\\dir\\"), std::nullopt, true}).field_instruction(),
            "HYPERLINK \"C:\\\\dir\\\\\"");
}

struct ParseCase {
  const char* instruction;
  std::optional<Hyperlink> expected;
};

// A switch consumes its argument, so _blank after \t is not taken as the target. A later \o
// replaces an earlier one, and \l after a file name adds #part to the URL. A backslash before an
// ordinary letter stays in the text. An empty quoted target gives no link, even if more text
// follows.
TEST(Hyperlink, ParseField) {
  const ParseCase cases[] = {
      {"  hyperlink pages/a.htm \\o tip  ", Hyperlink{url("pages/a.htm"), "tip", true}},
      {"HYPERLINK \"a b\"", Hyperlink{url("a b"), std::nullopt, true}},
      {"HYPERLINK \"a\\\"b\"", Hyperlink{url("a\"b"), std::nullopt, true}},
      {"HYPERLINK \"a\\xb\"", Hyperlink{url("a\\xb"), std::nullopt, true}},
      {"HYPERLINK doc.htm \\l part", Hyperlink{url("doc.htm#part"), std::nullopt, true}},
      {"HYPERLINK \\l part", Hyperlink{bookmark("part"), std::nullopt, true}},
      {"HYPERLINK \"mailto:a@b?subject=Hi\"", Hyperlink{mail("a@b", "Hi"), std::nullopt, true}},
      {"HYPERLINK a \\o", Hyperlink{url("a"), std::nullopt, true}},
      {"HYPERLINK a \\o b \\o c", Hyperlink{url("a"), "c", true}},
      {"HYPERLINK \"x\"y", Hyperlink{url("x"), std::nullopt, true}},
      {"HYPERLINK \\t _blank a", Hyperlink{url("a"), std::nullopt, true}},
      {"HYPERLINK\u3000a", Hyperlink{url("a"), std::nullopt, true}},
      {"HYPERLINK", std::nullopt},
      {"HYPERLINKS x", std::nullopt},
      {"HYPERLINK \\t _blank", std::nullopt},
      {"HYPERLINK \"\" next", std::nullopt},
      {"PAGE", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Hyperlink::parse_field(c.instruction), c.expected) << c.instruction;
}

TEST(Hyperlink, FieldRoundTripKeepsBackslashesAndQuotes) {
  const Hyperlink links[] = {
      {bookmark("sec"), "Go", true},
      {url("http://x/?q=\"a\""), std::nullopt, true},
      {url("C:\\dir\\"), "ends in \\", true},
      {url("\\\\server\\share\\a \"b\".docx"), "tip \\\"x\\\"", true},
      {url("a b"), "", true},
  };
  for (const auto& link : links) {
    auto parsed = Hyperlink::parse_field(link.field_instruction());
    ASSERT_TRUE(parsed) << link.field_instruction();
    Hyperlink expected = link;
    // The instruction carries \o "" for an empty tooltip, but parsing reads that as no tooltip.
    if (expected.tooltip && expected.tooltip->empty()) expected.tooltip.reset();
    EXPECT_EQ(*parsed, expected) << link.field_instruction();
  }
}

TEST(Strip, RemovesBookmarksThroughTables) {
  using namespace model_text::inline_;
  model_text::block::Paragraph p;
  p.content = {BookmarkStart{"b", 1}, model_text::inline_::Run{"text", {}, {}, {}}, BookmarkEnd{1}};
  model_text::block::TableCell cell;
  cell.blocks.emplace_back(p);
  model_text::block::TableRow row;
  row.cells.push_back(cell);
  model_text::block::Table table;
  table.rows.push_back(row);
  model_text::block::Block block(table);
  // Works in place and goes down through rows and cells; the run between the marks must stay.
  strip(block);
  const auto& content = block.table()->rows[0].cells[0].blocks[0].paragraph()->content;
  ASSERT_EQ(content.size(), 1u);
  EXPECT_EQ(content[0].get<model_text::inline_::Run>()->text, "text");
}

}  // namespace
