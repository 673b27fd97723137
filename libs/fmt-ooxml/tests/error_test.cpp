/*
 * Pins the exact text of each listed error kind and the escaping used for quoted names, so a
 * change of wording shows up here.
 */
#include <gtest/gtest.h>

#include "fmt_ooxml/error.h"

namespace fmt_ooxml {
namespace {

struct ErrorCase {
  Error error;
  const char* text;
};

TEST(ErrorTest, DisplaysEachKind) {
  // invalid_part_name puts its name in quotes and escapes it, so /a"b\c gains two backslashes. The
  // other kinds show names as they are.
  const ErrorCase cases[] = {
      {Error::zip("Not a zip archive"), "zip error: Not a zip archive"},
      {Error::xml("/word/document.xml", "bad"), "xml error in /word/document.xml: bad"},
      {Error::invalid_part_name("word/x.xml", "must start with '/'"),
       "invalid part name \"word/x.xml\": must start with '/'"},
      {Error::invalid_part_name("/a\"b\\c", "empty segment"),
       "invalid part name \"/a\\\"b\\\\c\": empty segment"},
      {Error::missing_content_types(), "package has no [Content_Types].xml"},
      {Error::missing_content_type("/word/x.bin"), "no content type for part /word/x.bin"},
      {Error::duplicate_part("/Word/Document.xml"), "duplicate part /Word/Document.xml"},
      {Error::malformed("/word/_rels/document.xml.rels", "Relationship without Id/Type/Target"),
       "malformed /word/_rels/document.xml.rels: Relationship without Id/Type/Target"},
      {Error::io("short read"), "i/o error: short read"},
      {Error::limit("archive has more than 10 entries"),
       "package limit exceeded: archive has more than 10 entries"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

TEST(ErrorTest, QuotesControlCharacters) {
  EXPECT_EQ(error::quoted(std::string("a\nb\tc\0d\x01", 8)), "\"a\\nb\\tc\\0d\\u{1}\"");
}

}  // namespace
}  // namespace fmt_ooxml
