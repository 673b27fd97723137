/*
 * Covers the XML layer from both ends: parse and Reader take input apart, the value parsers turn
 * attribute text into booleans and integers, and XmlOut writes. The parser tests separate what is
 * dropped without an error, such as unknown references and unreadable attributes, from what fails
 * as Malformed, Xml or Limit. The writer tests fix the exact bytes, and the last one sends awkward
 * characters through XmlOut and back through parse.
 */
#include <gtest/gtest.h>

#include <string>

#include "fmt_ooxml/xml.h"

namespace fmt_ooxml::xml {
namespace {

El parse_ok(std::string_view s) {
  auto r = parse(s, "/t.xml");
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
  return r ? std::move(*r) : El{};
}

std::size_t text_nodes(const El& e) {
  std::size_t n = 0;
  for (const Node& c : e.children) n += c.is_text();
  return n;
}

TEST(XmlParseTest, LocalNamesPrefixesAndText) {
  El root = parse_ok(
      "<?xml version=\"1.0\"?>\n<w:p xmlns:w=\"urn:w\"><w:r><w:t xml:space=\"preserve\"> x "
      "</w:t></w:r></w:p>");
  EXPECT_EQ(root.name, "p");
  EXPECT_EQ(root.prefix, "w");
  EXPECT_EQ(root.qname(), "w:p");
  // The declaration xmlns:w is stored like an ordinary attribute, under its local name w.
  EXPECT_EQ(root.attr("w"), "urn:w");
  const El* t = root.find("t");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->text(), " x ");
  EXPECT_EQ(t->attr("space"), "preserve");
  EXPECT_EQ(root.child("t"), nullptr);  // not a direct child
  EXPECT_NE(root.child("r"), nullptr);
  EXPECT_EQ(root.child("R"), nullptr);  // exact case
}

TEST(XmlParseTest, FindIsDepthFirstInDocumentOrder) {
  El root = parse_ok("<r><a><x id='1'/></a><x id='2'/></r>");
  ASSERT_NE(root.find("x"), nullptr);
  EXPECT_EQ(root.find("x")->attr("id"), "1");
  EXPECT_EQ(root.find("r"), nullptr);  // the element itself is not tested
}

TEST(XmlParseTest, TextNodesMergeAcrossCdataAndReferences) {
  El a = parse_ok("<r>one<e/>two</r>");
  EXPECT_EQ(text_nodes(a), 2u);
  EXPECT_EQ(a.text(), "onetwo");
  El b = parse_ok("<r>a<![CDATA[<b>&amp;]]>&amp;&#x42;</r>");
  // CDATA content is literal, so its &amp; stays five characters, while the &amp; after it becomes
  // & and &#x42; becomes B. Everything still ends up in one text node.
  ASSERT_EQ(b.children.size(), 1u);
  EXPECT_EQ(b.text(), "a<b>&amp;&B");
  std::size_t elements = 0;
  for (const El& e : a.elements()) {
    EXPECT_EQ(e.name, "e");
    ++elements;
  }
  EXPECT_EQ(elements, 1u);
}

TEST(XmlParseTest, ReferencesInText) {
  struct Case {
    const char* xml;
    const char* text;
    std::size_t nodes;
  };
  // References to NUL, surrogates or numbers beyond U+10FFFF vanish, and where nothing else is
  // left there is no text node rather than an empty one. Literal \r\n and \r become \n, but a
  // carriage return given as &#13; stays.
  const Case cases[] = {
      {"<r>&unknown;b</r>", "b", 1},
      {"<r>&#0;</r>", "", 0},
      {"<r>&#x0;&#00;</r>", "", 0},
      {"<r>&lt;&gt;&amp;&apos;&quot;</r>", "<>&'\"", 1},
      {"<r>&#65;&#x41;&#X41;</r>", "AA", 1},          // upper-case X is no reference
      {"<r>&#xD800;&#x110000;&#99999999999;z</r>", "z", 1},
      {"<r>a\r\nb\rc&#13;</r>", "a\nb\nc\r", 1},
      {"<r>\xE2\x82\xAC</r>", "\xE2\x82\xAC", 1},
  };
  for (const auto& c : cases) {
    El e = parse_ok(c.xml);
    EXPECT_EQ(e.text(), c.text) << c.xml;
    EXPECT_EQ(text_nodes(e), c.nodes) << c.xml;
  }
}

TEST(XmlParseTest, AttributeNormalisation) {
  El e = parse_ok("<r a=\"x&#10;y\" b=\"x\ny\r\nz\tw\" c=\"&bogus;\" d='&amp;&quot;' e=\"\"/>");
  EXPECT_EQ(e.attr("a"), "x\ny");
  // A literal line break or tab turns into one space, with \r\n counting as one, while the &#10;
  // in a stays a newline.
  EXPECT_EQ(e.attr("b"), "x y z w");
  // In text an unknown reference is merely left out; here it costs the whole attribute.
  EXPECT_EQ(e.attr("c"), std::nullopt);
  EXPECT_EQ(e.attr("d"), "&\"");
  EXPECT_EQ(e.attr("e"), "");
}

TEST(XmlParseTest, UnreadableAttributesAreSkippedNotFatal) {
  El e = parse_ok("<r w:val=\"1\" val=\"2\" bare x=unquoted y=\"ok\" y=\"dup\" =\"v\"/>");
  // w:val and val share a local name but are different attributes, so both stay, and val() returns
  // the first. The second y repeats a name and is dropped.
  ASSERT_EQ(e.attrs.size(), 3u);
  EXPECT_EQ(e.attrs[0], (std::pair<std::string, std::string>{"val", "1"}));
  EXPECT_EQ(e.attrs[1], (std::pair<std::string, std::string>{"val", "2"}));
  EXPECT_EQ(e.attrs[2], (std::pair<std::string, std::string>{"y", "ok"}));
  EXPECT_EQ(e.val(), "1");
}

TEST(XmlParseTest, TopLevelShapes) {
  EXPECT_EQ(parse_ok("<a/><b/>").name, "a");
  EXPECT_EQ(parse_ok("text<a>in</a>tail<b>x</b>").text(), "in");
  // The '>' inside the quoted entity value must not end the DOCTYPE. The entity is not expanded
  // either: &e; is dropped like an unknown reference, so r has no children.
  EXPECT_EQ(parse_ok("\xEF\xBB\xBF<!DOCTYPE r [<!ENTITY e \"v>\">]><!-- c --><?pi x?><r>&e;</r>")
                .children.size(),
            0u);
}

struct FailCase {
  const char* xml;
  ErrorKind kind;
  const char* contains;
};

class XmlFailTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(XmlFailTest, FailsWithLayerError) {
  auto r = parse(GetParam().xml, "/word/document.xml");
  ASSERT_FALSE(r.has_value()) << GetParam().xml;
  EXPECT_EQ(r.error().kind(), GetParam().kind) << r.error().to_string();
  EXPECT_NE(r.error().to_string().find(GetParam().contains), std::string::npos)
      << r.error().to_string();
}

// Input that ends between tags without a complete root is Malformed; input that ends inside a
// construct, or has broken syntax, is Xml. In <a x="1><b/> the quote is never closed and swallows
// the '>', so the input ends inside a tag. A bare & fails, whereas a complete reference to an
// unknown name is just dropped.
INSTANTIATE_TEST_SUITE_P(
    Damaged, XmlFailTest,
    ::testing::Values(
        FailCase{"", ErrorKind::Malformed, "malformed /word/document.xml: no root element"},
        FailCase{"<?xml version=\"1.0\"?><!-- only -->", ErrorKind::Malformed, "no root element"},
        FailCase{"<a><b></b>", ErrorKind::Malformed, "no root element"},
        FailCase{"<a></b>", ErrorKind::Xml, "xml error in /word/document.xml: end tag </b>"},
        FailCase{"</a>", ErrorKind::Xml, "unexpected end tag"},
        FailCase{"<a><b", ErrorKind::Xml, "inside a tag"},
        FailCase{"<a x=\"1><b/>", ErrorKind::Xml, "inside a tag"},
        FailCase{"<a><!-- open", ErrorKind::Xml, "inside a comment"},
        FailCase{"<a><![CDATA[x", ErrorKind::Xml, "CDATA"},
        FailCase{"<a>\xFF</a>", ErrorKind::Xml, "invalid UTF-8"},
        FailCase{"<a v=\"\xC3\"/>", ErrorKind::Xml, "invalid UTF-8"},
        FailCase{"<a>x & y</a>", ErrorKind::Xml, "reference"},
        FailCase{"<a>< b</a>", ErrorKind::Xml, "missing tag name"},
        FailCase{"<a><!BOGUS></a>", ErrorKind::Xml, "<!"},
        FailCase{"<a b='1' <c/>", ErrorKind::Xml, "'<' inside a tag"}));

TEST(XmlParseTest, NestingIsCappedAndDeepTreesAreSafe) {
  std::string at_cap;
  for (std::size_t i = 0; i < kMaxDepth; ++i) at_cap += "<a>";
  at_cap += "x";
  for (std::size_t i = 0; i < kMaxDepth; ++i) at_cap += "</a>";
  auto ok = parse(at_cap, "/d.xml");
  ASSERT_TRUE(ok.has_value());
  // Copy, find and destroy a tree at the cap, then a far deeper built one.
  El copy = *ok;
  EXPECT_EQ(copy.find("a") != nullptr, true);

  auto deeper = parse("<a>" + at_cap + "</a>", "/d.xml");
  ASSERT_FALSE(deeper.has_value());
  EXPECT_EQ(deeper.error().kind(), ErrorKind::Limit);
  EXPECT_EQ(deeper.error().to_string(),
            "package limit exceeded: /d.xml: elements nest deeper than 1000 levels");

  El built("a", "");
  El* at = &built;
  // The depth cap belongs to the parser, so a tree built by hand can go deeper. At 200000 levels,
  // a copy, destructor or find that recursed once per level would risk running out of stack.
  for (int i = 0; i < 200000; ++i) {
    at->children.emplace_back(El("a", ""));
    // The pointer stays valid because each element is given a single child, so the vector it
    // points into does not grow again.
    at = at->children.back().element();
  }
  El built_copy = built;
  // This assignment destroys the first deep tree, while the copy has to stay intact for the find
  // below.
  built = El("b", "");
  EXPECT_EQ(built_copy.find("zz"), nullptr);
}

TEST(XmlParseTest, TreeSizeIsCapped) {
  const std::string xml = "<r a='1'><e/>t<![CDATA[c]]><e b='2' c='3'/></r>";
  // r+a, e, one merged text (counted per piece), e+b+c.
  EXPECT_TRUE(parse(xml, "/x.xml", ParseLimits{kMaxDepth, 8}).has_value());
  // The count is 2 + 1 + 2 + 3 = 8: the text is one node but costs two, for t and for the CDATA. A
  // limit equal to the count still passes, so 7 is the first to fail.
  auto r = parse(xml, "/x.xml", ParseLimits{kMaxDepth, 7});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(),
            "package limit exceeded: /x.xml: more than 7 elements, attributes and texts");
  EXPECT_EQ(parse("<a><b/></a>", "/x.xml", ParseLimits{1, 100}).error().kind(), ErrorKind::Limit);
}

TEST(XmlValuesTest, Bool) {
  struct Case {
    const char* in;
    std::optional<bool> out;
  };
  // An empty optional means no readable value and is kept apart from false. Trimming covers
  // Unicode spaces such as U+00A0 and U+3000, and "True" shows that case matters.
  const Case cases[] = {{" true ", true}, {"1", true},    {"on", true},  {"0", false},
                        {"off", false},   {"false", false}, {"True", {}}, {"", {}},
                        {"\xC2\xA0on\xE3\x80\x80", true}, {"yes", {}}};
  for (const auto& c : cases) EXPECT_EQ(parse_bool(c.in), c.out) << c.in;
}

TEST(XmlValuesTest, I64) {
  struct Case {
    const char* in;
    std::optional<std::int64_t> out;
  };
  // Plain integers are read exactly over the full 64-bit range. Other forms round halves away from
  // zero, so -2.5 is -3, and have a tighter bound: 9000000000000000.0 passes while
  // 9000000000000001.0 does not. 1e-400 is too small to represent and counts as 0, but 1e400 gives
  // no value.
  const Case cases[] = {
      {"42", 42},
      {" -7 ", -7},
      {"+5", 5},
      {"12.5", 13},
      {"-2.5", -3},
      {"1e3", 1000},
      {".5", 1},
      {"-0.4", 0},
      {"9000000000000001", 9000000000000001},
      {"9000000000000001.0", {}},
      {"9000000000000000.0", 9000000000000000},
      {"9223372036854775807", INT64_C(9223372036854775807)},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", {}},
      {"inf", {}},
      {"NaN", {}},
      {"1e-400", 0},
      {"1e400", {}},
      {"12px", {}},
      {"", {}},
      {"-", {}},
      {"1e", {}},
      {"0x10", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_i64(c.in), c.out) << c.in;
}

TEST(XmlValuesTest, U32) {
  struct Case {
    const char* in;
    std::optional<std::uint32_t> out;
  };
  // The range is checked before rounding. 4294967294.6 rounds up to the maximum, but 4294967295.4
  // is refused although it would round down into range, and so is -0.1 although it would round to
  // 0.
  const Case cases[] = {
      {"-1", {}},           {"-0", 0u},          {"-0.0", 0u},          {"1.5", 2u},
      {"2.5", 3u},          {"+7", 7u},          {"4294967295", 4294967295u},
      {"4294967296", {}},   {"4294967294.6", 4294967295u},              {"4294967295.4", {}},
      {"-0.1", {}},         {"1E2", 100u},       {"infinity", {}},      {" 8\t", 8u},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_u32(c.in), c.out) << c.in;
}

TEST(XmlReaderTest, AttrLocalTakesFirstReadableMatch) {
  Reader r("<Relationship bad a:Id=\"&nope;\" Id=\"rId1\" x:Target=\"t&amp;u\"/>");
  auto ev = r.next();
  ASSERT_TRUE(ev.has_value());
  ASSERT_EQ(ev->kind, EventKind::Empty);
  // The first attribute named Id cannot be normalised: that is the answer.
  EXPECT_EQ(attr_local(ev->tag, "Id"), std::nullopt);
  EXPECT_EQ(attr_local(ev->tag, "Target"), "t&u");
  EXPECT_EQ(attr_local(ev->tag, "Type"), std::nullopt);
}

// ---- writer ----

std::string out_text(XmlOut&& w) {
  Bytes b = std::move(w).finish();
  return std::string(b.begin(), b.end());
}

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

TEST(XmlOutTest, DeclarationOnly) {
  std::string s = out_text(XmlOut::new_());
  EXPECT_EQ(s.size(), 57u);
  EXPECT_EQ(s, kDecl);
}

TEST(XmlOutTest, ExactBytes) {
  XmlOut w;
  w.start("w:p");
  w.empty("w:b", {{"w:val", "0"}});
  // Attribute values escape quotes, tabs and line breaks too, because the parser turns literal
  // line breaks and tabs there into spaces. Text keeps quotes and \n as they are but still writes
  // \r as &#13;, which would otherwise be read as a line end.
  w.start("w:r", {{"a", "\"'&\t\n\r<>"}});
  w.text("a<b>&\"c\"\r\n");
  w.end("w:r");
  w.text_el("w:t", {}, "");
  w.text("");
  // raw bypasses both the escaping and the character filter, so the control character reaches the
  // output.
  w.raw("<x>\x01</x>");
  w.end("w:p");
  EXPECT_EQ(out_text(std::move(w)),
            kDecl +
                "<w:p><w:b w:val=\"0\"/><w:r a=\"&quot;&apos;&amp;&#9;&#10;&#13;&lt;&gt;\">"
                "a&lt;b&gt;&amp;\"c\"&#13;\n</w:r><w:t></w:t><x>\x01</x></w:p>");
  EXPECT_EQ(XmlOut::el("w:x", std::vector<Attr>{{"k", "v"}, {"l", "&"}}), "w:x k=\"v\" l=\"&amp;\"");
}

TEST(XmlOutTest, FiltersCharactersXmlCannotCarry) {
  std::string scratch;
  std::string_view clean = "plain \xE2\x82\xAC text\t\n";
  EXPECT_EQ(xml_safe(clean, scratch).data(), clean.data());  // no copy
  using namespace std::string_view_literals;
  // The literal is split so that a hex escape does not take in the next letter: "\x01b" would be a
  // single character. The sv suffix keeps the NUL inside the view. The stray 0xFF is not valid
  // UTF-8 and is dropped, while the four-byte character stays.
  EXPECT_EQ(xml_safe("a\x01" "b\xEF\xBF\xBE" "c\xEF\xBF\xBF" "d\xFF" "e\x00" "f" "\xF0\x9F\x98\x80"sv,
                     scratch),
            "abcdef\xF0\x9F\x98\x80");
  XmlOut w;
  w.text_el("t", {{"v", "x\x02y"}}, "p\x1Fq");
  EXPECT_EQ(out_text(std::move(w)), kDecl + "<t v=\"xy\">pq</t>");
}

TEST(XmlOutTest, WrittenTextParsesBack) {
  const std::string tricky = "a<b>&'\"\r\n\tz \xE2\x82\xAC";
  XmlOut w;
  w.text_el("r", {{"v", tricky}}, tricky);
  Bytes b = std::move(w).finish();
  auto el = parse(std::span<const std::uint8_t>(b), "/r.xml");
  ASSERT_TRUE(el.has_value());
  // The tab and line breaks survive in the attribute because they were written as references;
  // literal ones would have come back as spaces.
  EXPECT_EQ(el->attr("v"), tricky);
  EXPECT_EQ(el->text(), tricky);
}

}  // namespace
}  // namespace fmt_ooxml::xml
