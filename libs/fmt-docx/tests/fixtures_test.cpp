// Packages written by LibreOffice from the hand-written sources beside them
// (tests/data/README.md tells how).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "helpers.h"

namespace fmt_docx::test {
namespace {

namespace fs = std::filesystem;
namespace mi = model_text::inline_;

// Reads the whole file in binary mode, so no newline translation alters the zip bytes. A missing
// or empty file fails the expectation without ending the test, and the caller then gets an empty
// vector.
std::vector<std::uint8_t> fixture(const char* name) {
  std::ifstream in(fs::path(VELKORA_SOURCE_DIR) / "libs/fmt-docx/tests/data" / name, std::ios::binary);
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(b.empty()) << name;
  return b;
}

// A failed read records the error text and returns a default ReadResult, so the calling test
// carries on and its comparisons run against that default.
ReadResult read_fixture(const char* name) {
  auto bytes = fixture(name);
  auto r = read::read_with_context(bytes);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
  return r ? std::move(*r) : ReadResult{};
}

// Gives one line for each list_numbers() entry: label, a space, then the paragraph text, or "?"
// when the id finds no paragraph. An empty label leaves a leading space, as in " Lists".
std::string labels(const model_text::document::Document& d) {
  std::string out;
  for (const auto& [id, label] : d.list_numbers()) {
    const auto* p = d.find_paragraph(id);
    out += label + " " + (p ? p->text() : "?") + "\n";
  }
  return out;
}

// "-" marks a slot that is absent, while a slot that is present but holds no blocks gives an empty
// string.
std::string slot_text(const std::optional<std::vector<model_text::block::Block>>& s) {
  return s ? describe(*s) : "-";
}

TEST(Fixtures, Text) {
  auto r = read_fixture("text.docx");
  const auto& d = r.document;
  EXPECT_EQ(describe(d.body),
            "TOC(1-2)[Lists:1][Fields:1][Notes:2][Details]\nP:'Lists'\nP:'Symbol bullet'\nP:'Wingdings bullet'\n"
            "P:'First'\nP:'Second'\nP:'Nested'\nP:'Between lists'\nP:'Restarted'\nP:'Fields'\n"
            "P:'Page '|F(PAGE)=1|' on '|F(DATE \\@ \"M/d/yy\")=12/19/26|', see '|"
            "'the site'{s=InternetLink}{link=https://example.org/velkora}|' and '|bs(mark,0)|'a '|'mark'{b}|be(0)|'.'\n"
            "P:'Notes'\nP:'Foot'|fn2|' and end'|en3|'.'\nP:cs0|'Commented'|ce0|' text.'\nP:cs1|ce1|'Reply anchor.'\n"
            "P:'Details'\nP:'The end.'");
  // Symbol and Wingdings bullets become Unicode; numbering restarts.
  EXPECT_EQ(labels(d),
            " Lists\n\xE2\x80\xA2 Symbol bullet\n\xE2\x96\xAA Wingdings bullet\n1. First\n2. Second\n"
            "a) Nested\n1. Restarted\n Fields\n Notes\n Details\n");
  std::string notes;
  for (const auto& n : d.notes) notes += std::to_string(n.id) + ":" + describe(n.blocks) + "\n";
  // The ids match fn2 and en3 in the body text above. Footnotes and endnotes share one list, and
  // the tab in front of the text is part of the note.
  EXPECT_EQ(notes, "2:P:'\tA footnote.'\n3:P:'\tAn endnote.'\n");
  std::string comments;
  for (const auto& c : d.comments)
    comments += std::to_string(c.id) + " " + c.author + " " + describe(c.blocks) + (c.parent ? " reply" : "") + "\n";
  // LibreOffice writes no commentsExtended part, so the reply has no parent here.
  EXPECT_EQ(comments, "0 Ann Author P:'Is this right?'\n1 Bob Reviewer P:'Yes.'\n");
  ASSERT_EQ(d.sections.size(), 1u);
  const auto& s = d.sections[0];
  // The three header slots hold different texts, so a mix-up of default, first and even would show
  // here.
  EXPECT_EQ(slot_text(s.headers.default_) + "|" + slot_text(s.headers.first) + "|" + slot_text(s.headers.even),
            "P:'Header default'|P:'Header first'|P:'Header even'");
  EXPECT_EQ(slot_text(s.footers.default_), "P:'Page '|F(PAGE)=0");
  EXPECT_EQ(d.properties.title, "Fixture text");
  EXPECT_EQ(joined(r.lines), "");
  EXPECT_FALSE(r.context.template_);
}

TEST(Fixtures, Template) {
  auto r = read_fixture("text.dotx");
  EXPECT_TRUE(r.context.template_);
  // "TOC(1-2)" is eight characters long, so this compares the kind and level range of the first
  // block and leaves its entries out.
  EXPECT_EQ(describe(r.document.body).substr(0, 8), "TOC(1-2)");
}

TEST(Fixtures, Layout) {
  auto r = read_fixture("layout.docx");
  const auto& d = r.document;
  // Spans, a vertical merge and a nested table; one picture used twice.
  EXPECT_EQ(describe(d.body),
            "T[(P:'wide')*2,(P:'tall')^/(P:'a'),(T[(P:'in1'),(P:'in2')]\nP:),(P:)v]\n"
            "P:'Inline '|img(1)|' and again '|img(1)|'.'\nP:img(2)|'Anchored picture.'\n"
            "P:drw(1,0)|'After the box.'\nP:'Landscape in two columns.'");
  // The body holds three image references, img(1) twice and img(2) once, yet two media items: the
  // repeated picture is stored once.
  EXPECT_EQ(d.media.items().size(), 2u);
  std::string secs;
  for (const auto& s : d.sections)
    secs += std::to_string(s.page.width.value) + "x" + std::to_string(s.page.height.value) +
            (s.page.landscape ? " landscape" : "") + " cols " + std::to_string(s.columns.count) + "\n";
  // The sizes are in twips: 12240 is 8.5 inches and 15840 is 11. The landscape section has its
  // width and height already swapped as well as the flag set.
  EXPECT_EQ(secs, "12240x15840 cols 1\n15840x12240 landscape cols 2\n");
  // Equal warnings merge into one line with a count, so the "(2x)" covers two hits.
  EXPECT_EQ(joined(r.lines), "floating image: behind-text flag on a wrapping image dropped (2x)\n");
}

}  // namespace
}  // namespace fmt_docx::test
