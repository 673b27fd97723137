// Body blocks, runs and fields: XML snippets against the blocks they give
// and the warning lines they raise.
#include <gtest/gtest.h>

#include <string>

#include "helpers.h"

namespace fmt_docx::test {
namespace {

// One row of the tables below: the body XML, the expected dump of the blocks and the expected
// warnings. An empty warnings string demands that none are raised.
struct Case {
  // Becomes part of the test's name, so it must be unique within its suite and hold only letters,
  // digits and underscores.
  const char* name;
  std::string body;
  std::string blocks;
  std::string warnings;
};

// Each helper puts its piece in a run of its own, so a field assembled from them is spread over
// several runs. Text is pasted in unescaped and has to be valid XML already.
std::string fld(const char* type) { return std::string("<w:r><w:fldChar w:fldCharType=\"") + type + "\"/></w:r>"; }
std::string instr(const char* t) { return std::string("<w:r><w:instrText>") + t + "</w:instrText></w:r>"; }
std::string run(const char* t) { return std::string("<w:r><w:t>") + t + "</w:t></w:r>"; }
std::string para(const std::string& inner) { return "<w:p>" + inner + "</w:p>"; }

// Compared in full, line break included, so a change to the reader's wording or to its list of
// fields has to be repeated here.
const char* kFlat =
    "fields other than PAGE, NUMPAGES, DATE, TIME, FILENAME, AUTHOR, TITLE, REF, PAGEREF, NOTEREF and SEQ "
    "flattened to their current result\n";

class BodyCases : public ::testing::TestWithParam<Case> {};

// Both comparisons are exact and both always run, so one failure shows the blocks and the warnings
// together. An unexpected warning fails a case even when its blocks are right.
TEST_P(BodyCases, Reads) {
  const Case& c = GetParam();
  Spec spec;
  spec.body = c.body;
  auto r = read_ok(spec);
  EXPECT_EQ(describe(r.document.body), c.blocks);
  EXPECT_EQ(joined(r.lines), c.warnings);
}

// In the expected text, "P:" opens a paragraph, a bar separates its pieces and F(name)=text is a
// field with its current result. Fields inside a recognised field's result add only their text:
// the inner 9 and the outer 1 make F(PAGE)=91. Breaks inside a field and text before the separator
// vanish without a warning, and a field still open at the paragraph's end is closed there.
// HYPERLINK is absent from the list in kFlat but raises no warning, because it turns into a link
// on its text.
INSTANTIATE_TEST_SUITE_P(
    Fields, BodyCases,
    ::testing::Values(
        Case{"page_field", para(fld("begin") + instr(" PAGE ") + fld("separate") + run("3") + fld("end")),
             "P:F(PAGE)=3", ""},
        Case{"field_without_separate", para(fld("begin") + instr("NUMPAGES") + fld("end")), "P:F(NUMPAGES)=", ""},
        Case{"unknown_field_flattened",
             para(fld("begin") + instr("XE \"x\"") + fld("separate") + run("seen") + fld("end")), "P:'seen'", kFlat},
        Case{"hyperlink_field",
             para(fld("begin") + instr("HYPERLINK \"http://a.example/\"") + fld("separate") + run("go") + fld("end")),
             "P:'go'{link=http://a.example/}", ""},
        Case{"nested_recognised_field",
             para(fld("begin") + instr("PAGE") + fld("separate") + fld("begin") + instr("NUMPAGES") +
                  fld("separate") + run("9") + fld("end") + run("1") + fld("end")),
             "P:F(PAGE)=91", ""},
        Case{"break_inside_field_dropped",
             para(fld("begin") + instr("PAGE") + "<w:r><w:br/></w:r>" + fld("separate") + run("2") +
                  "<w:r><w:br/></w:r>" + fld("end")),
             "P:F(PAGE)=2", ""},
        Case{"text_before_separate_dropped",
             para(fld("begin") + "<w:r><w:t>lost</w:t><w:instrText>PAGE</w:instrText></w:r>" + fld("separate") +
                  run("4") + fld("end")),
             "P:F(PAGE)=4", ""},
        Case{"open_field_at_paragraph_end", para(run("a") + fld("begin") + instr("PAGE") + fld("separate") + run("5")),
             "P:'a'|F(PAGE)=5", ""},
        Case{"simple_field", para("<w:fldSimple w:instr=\" PAGE \"><w:r><w:t>7</w:t></w:r></w:fldSimple>"),
             "P:F(PAGE)=7", ""},
        Case{"simple_field_in_complex_result",
             para(fld("begin") + instr("PAGE") + fld("separate") +
                  "<w:fldSimple w:instr=\"NUMPAGES\"><w:r><w:t>8</w:t></w:r></w:fldSimple>" + fld("end")),
             "P:F(PAGE)=8", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A break splits its run, and both halves must keep the style. For w:sym, F0FC is expected as its
// three UTF-8 bytes EF 83 BC, while D800 is a surrogate and no character, so it leaves no text;
// the warning about the lost font comes either way. Dropping a dangling link keeps the text it
// wrapped, whereas deleted text goes completely. The expected warnings stand in a fixed order,
// which the comparison checks too.
INSTANTIATE_TEST_SUITE_P(
    Runs, BodyCases,
    ::testing::Values(
        Case{"tab_in_text", para("<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r>"), "P:'a\tb'", ""},
        Case{"style_on_both_sides_of_break",
             para("<w:r><w:rPr><w:rStyle w:val=\"Em\"/></w:rPr><w:t>a</w:t><w:br/><w:t>b</w:t></w:r>"),
             "P:'a'{s=Em}|<br>|'b'{s=Em}", ""},
        Case{"sym_private_use", para("<w:r><w:sym w:font=\"Wingdings\" w:char=\"F0FC\"/></w:r>"),
             "P:'\xEF\x83\xBC'", "symbol characters (w:sym) lose their font\n"},
        Case{"sym_surrogate", para("<w:r><w:sym w:char=\"D800\"/></w:r>"), "P:",
             "symbol characters (w:sym) lose their font\n"},
        Case{"page_and_column_breaks", para("<w:r><w:br w:type=\"page\"/><w:br w:type=\"column\"/><w:cr/></w:r>"),
             "P:<page>|<col>|<br>", ""},
        Case{"dangling_hyperlink", para("<w:hyperlink r:id=\"rId9\">" + run("x") + "</w:hyperlink>"), "P:'x'",
             "hyperlink with a dangling relationship dropped\n"},
        Case{"anchor_hyperlink", para("<w:hyperlink w:anchor=\"intro\">" + run("x") + "</w:hyperlink>"),
             "P:'x'{link=#intro}", ""},
        Case{"deletions_and_equations",
             para("<w:del><w:r><w:delText>gone</w:delText></w:r></w:del><m:oMath xmlns:m=\"m\"/>" + run("kept")),
             "P:'kept'", "tracked deletions dropped\nequations dropped\n"},
        Case{"unknown_run_content", para("<w:r><w:ruby/><w:pict/></w:r>"), "P:",
             "run content w:ruby dropped\nVML pictures and embedded objects dropped\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Bookmark marks lying between blocks move into the next paragraph, which is why be(1) comes
// before 'd'. The names _Toc123 and _GoBack disappear with their end marks, but _toc stays, so the
// match is case-sensitive. In cells, ^ starts a vertical merge, v continues one and *63 is the
// span. A span of 200 is cut to 63, while 0 and "x" leave a plain cell. "Restart" with a capital
// counts as a continuation. A table that ends the body is followed by an empty paragraph.
INSTANTIATE_TEST_SUITE_P(
    Blocks, BodyCases,
    ::testing::Values(
        Case{"bookmark_end_after_table",
             "<w:bookmarkStart w:id=\"1\" w:name=\"b\"/>" + para(run("a")) +
                 "<w:tbl><w:tr><w:tc>" + para(run("c")) + "</w:tc></w:tr></w:tbl><w:bookmarkEnd w:id=\"1\"/>" +
                 para(run("d")),
             "P:bs(b,1)|'a'\nT[(P:'c')]\nP:be(1)|'d'", ""},
        Case{"hidden_bookmarks",
             para("<w:bookmarkStart w:id=\"1\" w:name=\"_Toc123\"/><w:bookmarkStart w:id=\"2\" w:name=\"_GoBack\"/>"
                  "<w:bookmarkStart w:id=\"3\" w:name=\"_toc\"/><w:bookmarkEnd w:id=\"1\"/><w:bookmarkEnd "
                  "w:id=\"2\"/><w:bookmarkEnd w:id=\"3\"/>"),
             "P:bs(_toc,3)|be(3)", ""},
        Case{"spans_and_merges",
             "<w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"0\"/><w:vMerge w:val=\"restart\"/></w:tcPr><w:p/></w:tc>"
             "<w:tc><w:tcPr><w:gridSpan w:val=\"200\"/><w:vMerge/></w:tcPr><w:p/></w:tc>"
             "<w:tc><w:tcPr><w:gridSpan w:val=\"x\"/><w:vMerge w:val=\"Restart\"/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>",
             "T[(P:)^,(P:)*63v,(P:)v]\nP:", ""},
        Case{"section_break_in_cell",
             "<w:tbl><w:tr><w:tc><w:p><w:pPr><w:sectPr/></w:pPr></w:p></w:tc></w:tr></w:tbl>", "T[(P:)]\nP:",
             "section break outside the main text dropped\n"},
        Case{"block_dropped_and_hmerge",
             "<w:altChunk r:id=\"x\"/><w:tbl><w:tr><w:trPr><w:jc/></w:trPr><w:tc><w:tcPr><w:hMerge/></w:tcPr><w:p/>"
             "</w:tc></w:tr></w:tbl>",
             "T[(P:)]\nP:",
             "block element w:altChunk dropped\ntable row property w:jc dropped\nlegacy horizontal merges "
             "(hMerge) read as separate cells\n"},
        Case{"sdt_and_alternate_content",
             "<w:sdt><w:sdtContent>" + para(run("in")) + "</w:sdtContent></w:sdt><mc:AlternateContent><mc:Choice>" +
                 para(run("choice")) + "</mc:Choice><mc:Fallback>" + para(run("fallback")) +
                 "</mc:Fallback></mc:AlternateContent>",
             "P:'in'\nP:'choice'", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds a field that opens in the first paragraph and closes in a third one holding nothing else,
// so the reader has to carry it across paragraphs. A tab parts each entry's text from its page
// number.
std::string toc_field_paragraphs(const char* instruction) {
  return para(fld("begin") + instr(instruction) + fld("separate") + run("Intro") +
              "<w:r><w:tab/><w:t>1</w:t></w:r>") +
         para(run("Method") + "<w:r><w:tab/><w:t>4</w:t></w:r>") + para(fld("end"));
}

// The entries Intro:1 and Method:4 are expected only in the first case, where paragraphs with
// outline levels carry the same texts; the second has no such headings and its contents come out
// without entries. Outline level 0 is heading level 1, and a TOC without a range reads as 1-3.
// Without an end mark the field is not taken as a table of contents: its paragraphs stay as
// ordinary text and the flattening warning is raised.
INSTANTIATE_TEST_SUITE_P(
    Toc, BodyCases,
    ::testing::Values(
        Case{"field_toc_with_entries_from_headings",
             toc_field_paragraphs("TOC \\o \"1-3\" \\h") +
                 "<w:p><w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr>" + run("Intro") + "</w:p>" +
                 "<w:p><w:pPr><w:outlineLvl w:val=\"1\"/></w:pPr>" + run("Method") + "</w:p>",
             "TOC(1-3)[Intro:1][Method:4]\nP:'Intro'\nP:'Method'", ""},
        Case{"two_tocs_in_one_run", toc_field_paragraphs("TOC \\o \"1-2\"") + toc_field_paragraphs("TOC"),
             "TOC(1-2)\nTOC(1-3)\nP:", ""},
        Case{"unterminated_toc_reads_plain",
             para(fld("begin") + instr("TOC") + fld("separate") + run("a")) + para(run("b")),
             "P:'a'\nP:'b'", kFlat}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fmt_docx::test
