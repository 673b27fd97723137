// Bad and hostile input: damaged packages, nesting, amplification, deep
// XML and relationship targets outside the package.
#include <gtest/gtest.h>

#include <string>

#include "helpers.h"

namespace fmt_docx::test {
namespace {

// Each level opens one table, row and cell. On the way out a w:p follows each table, so every
// enclosing cell ends in a paragraph, as the format requires, and the last one lands in the body.
std::string nested_cells(int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += "<w:tbl><w:tr><w:tc>";
  s += "<w:p/>";
  for (int i = 0; i < levels; ++i) s += "</w:tc></w:tr></w:tbl><w:p/>";
  return s;
}

// Closing tags are put in front of those already collected, so they mirror the opening ones. Each
// level closes with its own w:p first, which gives the innermost box its only paragraph and lets
// outer boxes end in one.
std::string nested_boxes(int levels) {
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    open += "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"1\" cy=\"1\"/><a:graphic><a:graphicData><wps:wsp>"
            "<wps:txbx><w:txbxContent>";
    close = "<w:p/></w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>" + close;
  }
  return open + close;
}

// The outer wpg:wgp is itself level one, so both loops start at 1: 64 levels are one wgp and 63
// grpSp. Starting at 0 would shift the tested limit by one.
std::string nested_groups(int levels) {
  std::string s = "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"100\" cy=\"100\"/><a:graphic><a:graphicData><wpg:wgp>";
  for (int i = 1; i < levels; ++i) s += "<wpg:grpSp>";
  s += "<wps:wsp><wps:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"10\" cy=\"10\"/></a:xfrm></wps:spPr></wps:wsp>";
  for (int i = 1; i < levels; ++i) s += "</wpg:grpSp>";
  return s + "</wpg:wgp></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
}

// Hands back the raw result, so a test can inspect the error as well as the document.
base::Result<ReadResult, Error> read_spec(const Spec& s, const read::ReadLimits& limits = {}) {
  auto bytes = make_docx(s);
  return read::read_with_context(bytes, limits);
}

// Pins the exact edge for three kinds of nesting: 64 levels are read and 65 are refused with the
// same message. Changing the limit means changing both numbers and the text.
TEST(Bounds, NestingOfCellsTextBoxesAndGroups) {
  struct Case {
    const char* what;
    std::string (*make)(int);
  } cases[] = {{"cells", nested_cells}, {"text boxes", nested_boxes}, {"groups", nested_groups}};
  for (const auto& c : cases) {
    Spec ok;
    ok.body = c.make(64);
    EXPECT_TRUE(read_spec(ok).has_value()) << c.what;
    Spec deep;
    deep.body = c.make(65);
    auto r = read_spec(deep);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().to_string(), "malformed /word/document.xml: content nests deeper than 64 levels") << c.what;
  }
}

// Inline containers don't count towards the 64 content levels, so 490 of them must still yield
// their text. They are held only by the XML depth bound.
TEST(Bounds, DeepInlineContainers) {
  for (const char* el : {"w:ins", "w:sdt", "w:hyperlink"}) {
    std::string open, close;
    bool sdt = std::string(el) == "w:sdt";
    // A w:sdt costs two elements a level because of its w:sdtContent, so this loop reaches 980
    // nested elements, close to the refused depth of 1000 below.
    for (int i = 0; i < 490; ++i) {
      open += std::string("<") + el + ">" + (sdt ? "<w:sdtContent>" : "");
      close = std::string(sdt ? "</w:sdtContent>" : "") + "</" + el + ">" + close;
    }
    Spec s;
    s.body = "<w:p>" + open + "<w:r><w:t>deep</w:t></w:r>" + close + "</w:p>";
    auto r = read_spec(s);
    ASSERT_TRUE(r.has_value()) << el;
    EXPECT_EQ(r->document.body[0].paragraph()->text(), "deep") << el;
  }
  // Past the XML depth bound the part is refused, not walked.
  std::string open, close;
  for (int i = 0; i < 1000; ++i) open += "<w:ins>", close += "</w:ins>";
  Spec s;
  s.body = "<w:p>" + open + close + "</w:p>";
  EXPECT_FALSE(read_spec(s).has_value());
}

// One header part shared by 40 sections is read once per section. The parts hold only 40 + 50
// paragraphs, yet the document gets 40 * 50 = 2000 header paragraphs, which must count against the
// budget of 1000.
TEST(Bounds, SharedHeaderPastTheItemBudget) {
  Spec s;
  std::string body;
  for (int i = 0; i < 40; ++i) body += "<w:p><w:pPr><w:sectPr><w:headerReference r:id=\"rId1\"/></w:sectPr></w:pPr></w:p>";
  s.body = body;
  std::string header;
  for (int i = 0; i < 50; ++i) header += "<w:p><w:r><w:t>h</w:t></w:r></w:p>";
  s.related = {{"header", "header1.xml", "application/xml", wrap("hdr", header)}};
  read::ReadLimits limits;
  limits.max_items = 1000;
  auto r = read_spec(s, limits);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "package limit exceeded: more than 1000 document items");
  // The same package passes with a larger budget, which shows the refusal came from the count and
  // not from the input.
  limits.max_items = 100000;
  EXPECT_TRUE(read_spec(s, limits).has_value());
}

// No field here ever ends, so each TOC start must leave its paragraph in place instead of taking
// in what follows. A search to the end of the body from each start would visit about 4.5 million
// paragraphs.
TEST(Bounds, ManyUnterminatedTocFields) {
  std::string body;
  for (int i = 0; i < 3000; ++i)
    body += "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/><w:instrText>TOC</w:instrText>"
            "<w:fldChar w:fldCharType=\"separate\"/><w:t>x</w:t></w:r></w:p>";
  Spec s;
  s.body = body;
  auto r = read_spec(s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->document.body.size(), 3000u);
}

TEST(Bounds, ManyOpenFieldsInOneParagraph) {
  std::string p = "<w:p>";
  // 1500 fields are open at once, and only the innermost has an instruction and a result. The 1500
  // end marks below balance them, so the last run stands outside every field.
  for (int i = 0; i < 1500; ++i) p += "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>";
  p += "<w:r><w:instrText>PAGE</w:instrText><w:fldChar w:fldCharType=\"separate\"/><w:t>1</w:t></w:r>";
  for (int i = 0; i < 1500; ++i) p += "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
  Spec s;
  s.body = p + "<w:r><w:t>after</w:t></w:r></w:p>";
  EXPECT_TRUE(read_spec(s).has_value());
}

// Relationship ids follow the order of the related list, so rId2 is the header and rId3 the image.
// Targets that climb above the package root are treated as if the relationship did not exist: the
// read succeeds, and the styles are left empty without a warning.
TEST(Bounds, TargetsOutsideThePackage) {
  Spec s;
  s.body = "<w:p><w:r><w:drawing><wp:inline><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"rId3\"/>"
           "</pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>"
           "<w:sectPr><w:headerReference r:id=\"rId2\"/></w:sectPr>";
  s.related = {{"styles", "../../../etc/passwd", "", "", false, true},
               {"header", "/../../h.xml", "", "", false, true},
               {"image", "../../x.png", "", "", false, true}};
  auto r = read_spec(s);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->document.styles.styles.empty());
  EXPECT_EQ(joined(r->lines),
            "image with dangling relationship rId3 dropped\nheader with dangling relationship rId2 dropped\n");
  // External targets must give exactly the same lines as targets above the root.
  Spec ext;
  ext.body = s.body;
  ext.related = {{"styles", "file:///etc/passwd", "", "", true},
                 {"header", "http://h.example/h.xml", "", "", true},
                 {"image", "http://i.example/x.png", "", "", true}};
  r = read_spec(ext);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(joined(r->lines),
            "image with dangling relationship rId3 dropped\nheader with dangling relationship rId2 dropped\n");
}

TEST(Bounds, DamagedPackagesFailCleanly) {
  Spec s;
  s.body = "<w:p><w:r><w:t>hello</w:t></w:r></w:p>";
  auto bytes = make_docx(s);
  // A zip archive keeps its directory and end record last, so losing even the final byte damages
  // it.
  for (std::size_t cut : {bytes.size() / 2, bytes.size() - 1, std::size_t{30}}) {
    std::vector<std::uint8_t> t(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    auto r = read::read_with_context(t);
    EXPECT_FALSE(r.has_value()) << cut;
  }
  // Every seventh byte is damaged in turn, each time in a fresh copy, so a run has just one bad
  // byte. Some flips hit data that doesn't matter, so success is allowed; a failure must carry a
  // message.
  for (std::size_t i = 0; i < bytes.size(); i += 7) {
    auto flipped = bytes;
    flipped[i] ^= 0x5A;
    auto r = read::read_with_context(flipped);  // either reads or fails; never stops
    if (!r) {
      EXPECT_FALSE(r.error().to_string().empty());
    }
  }
}

// The first half exceeds the size of a single part, 200000 letters against 65536 bytes, and fails
// in the package layer, hence the Ooxml kind.
TEST(Bounds, InflatedSizeLimits) {
  Spec s;
  s.body = "<w:p><w:r><w:t>" + std::string(200000, 'a') + "</w:t></w:r></w:p>";
  auto bytes = make_docx(s);
  read::ReadLimits limits;
  limits.open.max_part_size = 64 * 1024;
  auto r = read::read_with_context(bytes, limits);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), Error::Kind::Ooxml);
  // Resetting first removes the part size limit, so only the XML item count can refuse the second
  // package. This is a different limit from limits.max_items.
  limits = {};
  limits.xml.max_items = 10;
  std::string many;
  for (int i = 0; i < 50; ++i) many += "<w:p/>";
  s.body = many;
  bytes = make_docx(s);
  EXPECT_FALSE(read::read_with_context(bytes, limits).has_value());
}

}  // namespace
}  // namespace fmt_docx::test
