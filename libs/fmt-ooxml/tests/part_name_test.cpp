/*
 * Checks by example which texts PartName accepts, how names compare and what is derived from them.
 * Valid names come through pn, which unwraps the result, while refusals are read straight from
 * new_ or resolve so that the error's reason and subject can be compared. Derived names are mostly
 * compared as text, which also shows that the given spelling survives.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/hash_map.h"
#include "fmt_ooxml/part_name.h"

namespace fmt_ooxml {
namespace {

PartName pn(std::string s) {
  auto r = PartName::new_(std::move(s));
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
  return std::move(*r);
}

TEST(PartNameTest, CaseInsensitiveEqualityHashAndOrder) {
  PartName a = pn("/Word/Document.XML");
  PartName b = pn("/word/document.xml");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash_value(), b.hash_value());
  EXPECT_EQ(a.as_str(), "/Word/Document.XML");
  EXPECT_NE(pn("/word/\xC3\x84.xml"), pn("/word/\xC3\xA4.xml"));  // only ASCII folds
  // Plain byte order would put 'B' (0x42) before 'a' (0x61), so this holds only when case is
  // folded for ordering too.
  EXPECT_LT(pn("/word/a.xml"), pn("/word/B.xml"));
  EXPECT_LT(pn("/word"), pn("/word/x.xml"));
  EXPECT_FALSE(pn("/word/B.xml") < pn("/word/b.xml"));
  base::HashSet<PartName> set;
  set.insert(a);
  // b was not inserted itself; it is found because names that compare equal also hash equally,
  // which a hash set depends on.
  EXPECT_EQ(set.count(b), 1u);
}

TEST(PartNameTest, Refusals) {
  struct Case {
    // A std::string because one case has a NUL inside: its length of 12 counts that NUL, while a C
    // string would end at "/word/a".
    std::string text;
    const char* reason;
  };
  const Case cases[] = {
      {"", "must start with '/'"},
      {"word/document.xml", "must start with '/'"},
      {"/", "must not be the root"},
      {"/word/", "must not end with '/'"},
      {"//word", "empty segment"},
      {"/word//a.xml", "empty segment"},
      {"/word/./a.xml", "'.' or '..' segment"},
      {"/word/../a.xml", "'.' or '..' segment"},
      {std::string("/word/a\0.xml", 12), "contains a NUL character"},
  };
  for (const auto& c : cases) {
    auto r = PartName::new_(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidPartName);
    EXPECT_EQ(r.error().subject(), c.text);
    EXPECT_EQ(r.error().detail(), c.reason) << c.text;
  }
  // Anything else is carried through as written.
  EXPECT_EQ(pn("/a%20b/..x/.y/c d#e?f").as_str(), "/a%20b/..x/.y/c d#e?f");
}

TEST(PartNameTest, Derivations) {
  EXPECT_EQ(pn("/word/document.xml").zip_entry_name(), "word/document.xml");
  EXPECT_EQ(pn("/word/media/image1.PNG").extension(), "PNG");
  EXPECT_EQ(pn("/word/media.d/file").extension(), std::nullopt);
  // A trailing dot gives an empty extension, which is not the same as nullopt for a last segment
  // without a dot.
  EXPECT_EQ(pn("/a.").extension(), "");
  EXPECT_EQ(pn("/word/document.xml").rels_part_name().as_str(), "/word/_rels/document.xml.rels");
  EXPECT_EQ(pn("/foo.xml").rels_part_name().as_str(), "/_rels/foo.xml.rels");
}

TEST(PartNameTest, RelsSource) {
  auto src = [](std::string s) { return pn(std::move(s)).rels_source(); };
  ASSERT_TRUE(src("/_Rels/.Rels").has_value());
  EXPECT_TRUE(src("/_Rels/.Rels")->is_package);
  // A bare .rels has a source, the package, in the top-level _rels folder; inside /word it has
  // none.
  EXPECT_FALSE(src("/word/_rels/.rels").has_value());
  EXPECT_FALSE(src("/word/document.xml").has_value());
  EXPECT_FALSE(src("/word/rels/a.xml.rels").has_value());
  auto x = src("/_rels/x.xml.rels");
  ASSERT_TRUE(x && !x->is_package);
  EXPECT_EQ(x->part->as_str(), "/x.xml");
  auto d = src("/word/_RELS/document.xml.RELS");
  ASSERT_TRUE(d && d->part);
  EXPECT_EQ(d->part->as_str(), "/word/document.xml");
  // A round trip through rels_part_name.
  EXPECT_EQ(*pn("/a/b/c.xml").rels_part_name().rels_source()->part, pn("/a/b/c.xml"));
}

TEST(PartNameTest, Resolve) {
  struct Case {
    const char* target;
    const char* result;  // part name, or the reason of the refusal
    bool ok;
  };
  // Targets start from the folder /word. "../../x.xml" drops word and then has nothing left to
  // drop, so it escapes; ".." stops exactly at the root and is refused as a name instead.
  const Case cases[] = {
      {"media/image1.png", "/word/media/image1.png", true},
      {"../customXml/item1.xml", "/customXml/item1.xml", true},
      {"/docProps/core.xml", "/docProps/core.xml", true},
      {"./a//b.xml", "/word/a/b.xml", true},
      {"x.xml#frag?q=1", "/word/x.xml#frag?q=1", true},
      {"../../x.xml", "target escapes the package root", false},
      {"media/", "must not end with '/'", false},
      {"..", "must not be the root", false},
  };
  PartName doc = pn("/word/document.xml");
  for (const auto& c : cases) {
    auto r = doc.resolve(c.target);
    ASSERT_EQ(r.has_value(), c.ok) << c.target;
    if (c.ok) {
      EXPECT_EQ(r->as_str(), c.result);
    } else {
      EXPECT_EQ(r.error().detail(), c.result) << c.target;
    }
  }
  auto escape = doc.resolve("../../x.xml");
  EXPECT_EQ(escape.error().subject(), "../../x.xml");
  // "/" works as a base although it is refused as a part name, so targets can be resolved from the
  // package root.
  EXPECT_EQ(part_name::resolve_from("/", "word/document.xml")->as_str(), "/word/document.xml");
}

}  // namespace
}  // namespace fmt_ooxml
