/*
 * Builds a whole Word package in memory from string pieces and returns its zipped bytes.
 * build_generated first writes the body, then the relationships and parts that the body refers to
 * by id, so the ids on both sides have to agree. One seeded generator is passed through every
 * step, which makes runs repeatable but also means that an added or removed draw changes all the
 * random content after it.
 */
#pragma once
// The generated document of the reader and writer benchmarks (tables,
// pictures, hyperlinks, a header, a footer, footnotes and comments), also
// read and written by the round-trip tests in a smaller size.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fmt_ooxml/package.h"

namespace fmt_docx::bench {

using fmt_ooxml::PartName;

inline constexpr const char* kNs =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"";
// Ends in a slash because the relationship kind, such as "header", is appended directly.
inline constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The index i decides the extras and rng only the words. For i = 300 the paragraph gets a
// hyperlink, footnote 4 and comment 2; for i = 1 it gets none, which is why cells, notes and
// comments pass 1.
inline std::string generated_para(std::mt19937& rng, int i) {
  static const char* words[] = {"notes", "engine", "merge", "page", "sync", "draft", "quick", "brown", "lazy", "ink"};
  std::string p = "<w:p><w:pPr><w:spacing w:after=\"120\"/></w:pPr>";
  for (int r = 0; r < 4; ++r) {
    std::string text;
    for (int k = 0; k < 6; ++k) text += std::string(words[rng() % 10]) + " ";
    const char* fmt = r == 1 ? "<w:rPr><w:b/></w:rPr>" : r == 2 ? "<w:rPr><w:i/><w:color w:val=\"C00000\"/></w:rPr>" : "";
    if (r == 3 && i % 5 == 0)
      p += "<w:hyperlink r:id=\"rIdLink\"><w:r><w:rStyle w:val=\"Hyperlink\"/><w:t>" + text + "</w:t></w:r></w:hyperlink>";
    else
      p += std::string("<w:r>") + fmt + "<w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
  }
  // Footnote ids start at 1 and comment ids at 0. With 3,000 paragraphs the last ones are 2900 /
  // 100 + 1 = 30 and 2850 / 150 = 19, exactly the entries written below; a longer body would refer
  // to missing ones.
  if (i % 100 == 0) p += "<w:r><w:footnoteReference w:id=\"" + std::to_string(i / 100 + 1) + "\"/></w:r>";
  if (i % 150 == 0)
    p += "<w:r><w:commentReference w:id=\"" + std::to_string(i / 150) + "\"/></w:r>";
  return p + "</w:p>";
}

// `paragraphs` body paragraphs (3,000 make about 100 pages) and 20 pictures
// of `image_bytes` random bytes each.
inline std::vector<std::uint8_t> build_generated(int paragraphs, std::size_t image_bytes) {
  std::mt19937 rng(7);
  std::string body;
  int pic = 0;
  for (int i = 0; i < paragraphs; ++i) {
    body += generated_para(rng, i);
    // The first table follows paragraph 30 and the next paragraph 90, so 3,000 paragraphs give 50
    // tables of 24 cells.
    if (i % 60 == 30) {
      body += "<w:tbl><w:tblGrid>";
      for (int c = 0; c < 4; ++c) body += "<w:gridCol w:w=\"2000\"/>";
      body += "</w:tblGrid>";
      for (int r = 0; r < 6; ++r) {
        body += "<w:tr>";
        for (int c = 0; c < 4; ++c) body += "<w:tc><w:tcPr><w:tcW w:w=\"2000\" w:type=\"dxa\"/></w:tcPr>" + generated_para(rng, 1) + "</w:tc>";
        body += "</w:tr>";
      }
      body += "</w:tbl>";
    }
    // Pictures follow paragraphs 75, 225 and so on up to 2925, which is the twentieth. The cap
    // keeps rIdImg numbers within the 20 image parts; a shorter body simply leaves some of those
    // parts unused.
    if (i % 150 == 75 && pic < 20) {
      body += "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"914400\" cy=\"914400\"/><wp:docPr id=\"" +
              std::to_string(pic + 1) + "\" name=\"p\"/><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip "
              "r:embed=\"rIdImg" + std::to_string(pic) + "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic>"
              "</wp:inline></w:drawing></w:r></w:p>";
      ++pic;
    }
  }
  body += "<w:sectPr><w:headerReference r:id=\"rIdH\"/><w:footerReference r:id=\"rIdF\"/></w:sectPr>";
  fmt_ooxml::Package pkg;
  auto main = *PartName::new_("/word/document.xml");
  pkg.insert_part(main, "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
                  std::string("<w:document ") + kNs + "><w:body>" + body + "</w:body></w:document>");
  // This package-level relationship is how a reader finds the main part.
  pkg.package_relationships_mut().add_with_mode(std::string(kRel) + "officeDocument", "word/document.xml", false);
  // Relationship ids of our own spelling, written out directly.
  std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  // Values are joined in without escaping, so ids and targets must not contain XML special
  // characters.
  auto rel = [&](const std::string& id, const char* type, const std::string& target, bool ext = false) {
    rels += "<Relationship Id=\"" + id + "\" Type=\"" + kRel + type + "\" Target=\"" + target + "\"" +
            (ext ? " TargetMode=\"External\"" : "") + "/>";
  };
  rel("rIdLink", "hyperlink", "https://example.org/", true);
  rel("rIdH", "header", "header1.xml");
  rel("rIdF", "footer", "footer1.xml");
  rel("rIdN", "footnotes", "footnotes.xml");
  rel("rIdC", "comments", "comments.xml");
  std::uniform_int_distribution<int> byte(0, 255);
  for (int k = 0; k < 20; ++k) {
    std::string target = "media/image" + std::to_string(k) + ".png";
    rel("rIdImg" + std::to_string(k), "image", target);
    std::vector<std::uint8_t> img(image_bytes);
    // Random bytes hardly deflate, so the pictures keep about their full size in the package.
    for (auto& b : img) b = static_cast<std::uint8_t>(byte(rng));
    pkg.insert_part(*main.resolve(target), "image/png", std::move(img));
  }
  rels += "</Relationships>";
  // Parsed only once the closing tag is in place. The ids used in the body must survive as
  // written, hence parsing text instead of adding entries one by one.
  pkg.set_relationships(main, *fmt_ooxml::Relationships::parse("/word/_rels/document.xml.rels", rels));
  // Names resolve against the main part, so "header1.xml" becomes /word/header1.xml, matching the
  // relative targets above.
  auto part = [&](const char* name, const char* root, const std::string& inner) {
    pkg.insert_part(*main.resolve(name), "application/xml",
                    std::string("<w:") + root + " " + kNs + ">" + inner + "</w:" + root + ">");
  };
  part("header1.xml", "hdr", "<w:p><w:r><w:t>Header</w:t></w:r></w:p>");
  part("footer1.xml", "ftr", "<w:p><w:r><w:t>Page </w:t></w:r><w:fldSimple w:instr=\"PAGE\"/></w:p>");
  std::string notes, comments;
  for (int n = 1; n <= 30; ++n) notes += "<w:footnote w:id=\"" + std::to_string(n) + "\">" + generated_para(rng, 1) + "</w:footnote>";
  for (int c = 0; c < 20; ++c)
    comments += "<w:comment w:id=\"" + std::to_string(c) + "\" w:author=\"A\">" + generated_para(rng, 1) + "</w:comment>";
  part("footnotes.xml", "footnotes", notes);
  part("comments.xml", "comments", comments);
  return *pkg.write();
}

}  // namespace fmt_docx::bench
