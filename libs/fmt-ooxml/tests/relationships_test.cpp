/*
 * Tests relationship lists and the content type table in both directions. Parsing goes by local
 * element names, and its failures are compared as whole messages. Written XML is compared byte for
 * byte and also parsed again, so the escaping on one side has to match the decoding on the other.
 * New relationship Ids depend on those already in the list, and regenerate works out which parts
 * still need an Override beside the Defaults.
 */
#include <gtest/gtest.h>

#include "fmt_ooxml/content_types.h"
#include "fmt_ooxml/relationships.h"

namespace fmt_ooxml {
namespace {

// Spelled out here instead of taken from the writer, so a change in the written bytes, such as the
// CRLF after the declaration, fails a test.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
const std::string kRelsRoot =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
const std::string kTypesRoot =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">";

Relationships rels_ok(std::string_view xml) {
  auto r = Relationships::parse("/_rels/.rels", xml);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
  return r ? std::move(*r) : Relationships{};
}

TEST(RelationshipsTest, ParsesNestedPrefixedAndDuplicates) {
  Relationships r = rels_ok(
      "<?xml version=\"1.0\"?><x:Relationships xmlns:x=\"urn\"><g>"
      "<x:Relationship Id=\"rId1\" Type=\"t1\" Target=\"a.xml\"/></g>"
      "<Relationship Id=\"rId1\" Type=\"t2\" Target=\"http://e/?a=1&amp;b\" "
      "TargetMode=\"External\"></Relationship>"
      "<Relationship Id=\"rId2\" Type=\"t3\" Target=\"b.xml\" TargetMode=\"Internal\"/>"
      "</x:Relationships>");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r.get("rId1")->rel_type, "t1");  // the first of two equal Ids
  // Index 1 is the second rId1: a duplicate stays in the list in document order, though get does
  // not reach it.
  EXPECT_EQ(r.list()[1].target, "http://e/?a=1&b");
  EXPECT_TRUE(r.list()[1].external);
  EXPECT_FALSE(r.list()[2].external);
  EXPECT_EQ(r.get("rid1"), nullptr);
  EXPECT_TRUE(rels_ok("<Relationships/>").empty());
}

TEST(RelationshipsTest, Failures) {
  struct Case {
    const char* xml;
    const char* text;
  };
  // An unknown reference such as &bad; makes the attribute unreadable, so it counts as missing and
  // gives the same message as no Target at all. TargetMode is matched in exact case. Byte 57 is
  // where the wrong end tag starts: 15 bytes of root tag plus 42 of the Relationship.
  const Case cases[] = {
      {"<Relationships><Relationship Id=\"a\" Type=\"t\"/></Relationships>",
       "malformed /word/_rels/document.xml.rels: Relationship without Id/Type/Target"},
      {"<Relationship Id=\"a\" Type=\"t\" Target=\"&bad;\"/>",
       "malformed /word/_rels/document.xml.rels: Relationship without Id/Type/Target"},
      {"<Relationship Id=\"a\" Type=\"t\" Target=\"x\" TargetMode=\"external\"/>",
       "malformed /word/_rels/document.xml.rels: unknown TargetMode \"external\""},
      {"<Relationships><Relationship Id=\"a\" Type=\"t\" Target=\"x\"/></Relations>",
       "xml error in /word/_rels/document.xml.rels: end tag </Relations> does not match "
       "start tag <Relationships> at byte 57"},
  };
  for (const auto& c : cases) {
    auto r = Relationships::parse("/word/_rels/document.xml.rels", c.xml);
    ASSERT_FALSE(r.has_value()) << c.xml;
    EXPECT_EQ(r.error().to_string(), c.text);
  }
}

TEST(RelationshipsTest, FreshIds) {
  Relationships r;
  EXPECT_EQ(r.add_with_mode("t", "a", false).id, "rId1");
  Relationships s = rels_ok(
      "<r><Relationship Id=\"rId3\" Type=\"t\" Target=\"a\"/>"
      "<Relationship Id=\"image5\" Type=\"t\" Target=\"a\"/>"
      "<Relationship Id=\"rId12\" Type=\"t\" Target=\"a\"/>"
      "<Relationship Id=\"rId+20a\" Type=\"t\" Target=\"a\"/>"
      "<Relationship Id=\"rid50\" Type=\"t\" Target=\"a\"/>"
      "<Relationship Id=\"rId-60\" Type=\"t\" Target=\"a\"/>"
      "<Relationship Id=\"rId\" Type=\"t\" Target=\"a\"/></r>");
  // An Id counts when "rId" is followed by digits and nothing else, so the numbers seen are 3 and
  // 12 and the next is 13. Counting rid50 would have given 51.
  EXPECT_EQ(s.add_with_mode("t", "b", false).id, "rId13");
  Relationships z = rels_ok("<Relationship Id=\"rId007\" Type=\"t\" Target=\"a\"/>"
                            "<Relationship Id=\"rId+1\" Type=\"t\" Target=\"a\"/>");
  // Leading zeros do not matter: 007 is read as 7, so the next Id is rId8.
  EXPECT_EQ(z.add_with_mode("t", "b", true).id, "rId8");
  // The largest 64-bit number has no successor; the Id stays unique.
  Relationships m = rels_ok("<Relationship Id=\"rId18446744073709551615\" Type=\"t\" Target=\"a\"/>"
                            "<Relationship Id=\"rId1\" Type=\"t\" Target=\"a\"/>");
  // rId1 is taken as well, so 2 is the lowest number that gives an unused Id.
  EXPECT_EQ(m.add_with_mode("t", "b", false).id, "rId2");
}

TEST(RelationshipsTest, WritesExactBytesAndReadsBack) {
  Relationships r;
  EXPECT_EQ(r.to_xml(), kDecl + kRelsRoot + "</Relationships>");
  r.add_with_mode("urn:t", "a&b'c.xml", false);
  r.add_with_mode("urn:h", "http://x/\"<>\r\t", true);
  // The carriage return is written as &#13; because a literal one would be read back as a space,
  // as happens to the tab. TargetMode is written for the external target and left out for the
  // internal one.
  EXPECT_EQ(r.to_xml(),
            kDecl + kRelsRoot +
                "<Relationship Id=\"rId1\" Type=\"urn:t\" Target=\"a&amp;b&apos;c.xml\"/>"
                "<Relationship Id=\"rId2\" Type=\"urn:h\" Target=\"http://x/&quot;&lt;&gt;&#13;\t\" "
                "TargetMode=\"External\"/></Relationships>");
  Relationships back = rels_ok(r.to_xml());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back.list()[0].target, "a&b'c.xml");
  EXPECT_EQ(back.list()[1].target, "http://x/\"<>\r ");  // a literal tab reads as a space
  EXPECT_TRUE(back.list()[1].external);
}

TEST(RelationshipsTest, ControlCharactersNeverBreakTheWrittenPart) {
  Relationships r;
  using namespace std::string_literals;
  // The s suffix keeps the full length, so the NUL and the y after it belong to the target.
  // Without it the text would end at the NUL.
  r.add_with_mode("t", "http://x/\x01\x1f\xEF\xBF\xBF\0y"s, true);
  std::string xml = r.to_xml();
  Relationships back = rels_ok(xml);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back.list()[0].target, "http://x/y");
}

// ---- content types ----

PartName pn(std::string s) { return std::move(*PartName::new_(std::move(s))); }

TEST(ContentTypesTest, ParseAndLookups) {
  auto ct = ContentTypes::parse(
      "<Types xmlns=\"urn\"><Default Extension=\"XML\" ContentType=\"application/xml\"/>"
      "<x:Override PartName=\"/WORD/DOCUMENT.XML\" ContentType=\"main\"/>"
      "<Default Extension=\"xml\" ContentType=\"second\"/></Types>");
  ASSERT_TRUE(ct.has_value());
  EXPECT_EQ(ct->get(pn("/word/styles.xml")), "application/xml");
  // The Override wins over the xml Default that would also match, and its upper-case PartName does
  // not prevent the match.
  EXPECT_EQ(ct->get(pn("/word/document.xml")), "main");
  EXPECT_EQ(ct->get(pn("/word/file")), std::nullopt);
  EXPECT_EQ(ct->default_for(".xml"), std::nullopt);
  // The second xml Default is kept in the list, but the lookup above was answered by the first.
  EXPECT_EQ(ct->defaults.size(), 2u);
}

TEST(ContentTypesTest, ParseFailures) {
  struct Case {
    const char* xml;
    const char* text;
  };
  // A bad PartName surfaces as the part name's own error, without a mention of
  // [Content_Types].xml. Byte 7 is the start of the unclosed tag, right after the 7 bytes of
  // <Types>.
  const Case cases[] = {
      {"<Types><Override PartName=\"/a.xml\"/></Types>",
       "malformed [Content_Types].xml: Override without PartName/ContentType"},
      {"<Types><Default ContentType=\"x\"/></Types>",
       "malformed [Content_Types].xml: Default without Extension/ContentType"},
      {"<Types><Override PartName=\"a.xml\" ContentType=\"x\"/></Types>",
       "invalid part name \"a.xml\": must start with '/'"},
      {"<Types><Default", "xml error in [Content_Types].xml: unexpected end of input inside a tag "
                          "at byte 7"},
  };
  for (const auto& c : cases) {
    auto r = ContentTypes::parse(c.xml);
    ASSERT_FALSE(r.has_value()) << c.xml;
    EXPECT_EQ(r.error().to_string(), c.text);
  }
}

TEST(ContentTypesTest, RegenerateAndWrite) {
  ContentTypes empty = ContentTypes::regenerate({}, {});
  EXPECT_EQ(empty.to_xml(),
            kDecl + kTypesRoot +
                "<Default Extension=\"rels\" "
                "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>");

  PartName doc = pn("/word/document.xml");
  PartName item = pn("/customXml/item1.xml");
  PartName png = pn("/word/media/image1.png");
  PartName bare = pn("/word/noext");
  const char* main =
      "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
  std::vector<content_types::PartContentType> parts = {
      {doc, main}, {item, "application/xml"}, {png, "image/png"}, {bare, "application/xml"}};
  ContentTypes a = ContentTypes::regenerate({}, parts);
  // item1.xml needs no Override because the xml Default already gives application/xml. The same
  // type on noext does need one, as that name has no extension for a Default to match.
  ASSERT_EQ(a.overrides.size(), 3u);
  EXPECT_EQ(a.overrides[0].part_name, doc);
  EXPECT_EQ(a.overrides[1].part_name, png);
  EXPECT_EQ(a.overrides[2].part_name, bare);

  std::vector<DefaultEntry> given = {{"RELS", "custom/rels"}, {"png", "image/png"}};
  ContentTypes b = ContentTypes::regenerate(given, parts);
  // "RELS" counts as the rels Default, so the given type is kept and just xml is added, after the
  // given entries.
  ASSERT_EQ(b.defaults.size(), 3u);
  EXPECT_EQ(b.defaults[0].content_type, "custom/rels");
  EXPECT_EQ(b.defaults[2].extension, "xml");
  EXPECT_EQ(b.overrides.size(), 2u);  // the png is covered now

  auto back = ContentTypes::parse(b.to_xml());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->get(doc), main);
  EXPECT_EQ(back->get(png), "image/png");
  EXPECT_EQ(back->defaults.size(), 3u);
}

TEST(ContentTypesTest, EscapesAndFiltersValues) {
  ContentTypes ct;
  // The length of 7 includes the control character, which is dropped on writing. to_xml writes the
  // list as it stands; the rels and xml Defaults are added by regenerate.
  ct.defaults.push_back({"a&b", std::string("x\x01<y>\"'", 7)});
  EXPECT_EQ(ct.to_xml(), kDecl + kTypesRoot +
                             "<Default Extension=\"a&amp;b\" ContentType=\"x&lt;y&gt;&quot;&apos;\"/>"
                             "</Types>");
}

}  // namespace
}  // namespace fmt_ooxml
