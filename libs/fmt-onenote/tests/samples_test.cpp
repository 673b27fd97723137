// Sections and tables of contents written by OneNote itself, read in place
// from the shared test data: what each file must yield.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fmt_onenote/read.h"
#include "section_render.h"

namespace {

using namespace fmt_onenote;
using Bytes = std::vector<std::uint8_t>;

// Joined by the compiler, so VELKORA_SHARED_DATA has to be a string literal.
const std::string kSamples = VELKORA_SHARED_DATA "/onenote/";

// An absent file is reported but does not stop the caller: it gets empty bytes, and reading those
// fails in the calling test.
Bytes sample(const std::string& name) {
  std::ifstream in(kSamples + name, std::ios::binary);
  EXPECT_TRUE(in) << "missing sample " << name;
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using section_render::render;

// Every expected line is the start of a rendered line, in this order.
void expect_lines(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  // The first rendered line not used up yet. Searching starts there, so lines may be skipped but
  // never matched out of order.
  std::size_t at = 0;
  for (const auto& w : want) {
    // Comparing only the start lets "text" match "text at 36,86.4", and "run Arial 11: A" any run
    // beginning with that letter. A rendered line shorter than the wanted one does not match.
    std::size_t i = at;
    while (i < got.size() && got[i].compare(0, w.size(), w) != 0) ++i;
    if (i == got.size()) {
      std::string all;
      for (const auto& g : got) all += g + "\n";
      ADD_FAILURE() << "no line starting \"" << w << "\" after line " << at << " in:\n" << all;
      // Stops at the first miss: the later lines are looked for after this one, so further
      // messages would only repeat the trouble.
      return;
    }
    // Steps past the match, so that a line wanted twice has to be rendered twice.
    at = i + 1;
  }
}

// Keeps order and repetitions. The result is compared as a whole, so a warning too many fails just
// like one too few.
std::vector<std::string> codes(const std::vector<warn::ImportWarning>& ws) {
  std::vector<std::string> out;
  for (const auto& w : ws) out.push_back(w.code);
  return out;
}

struct SectionCase {
  // Relative to the sample folder, and also used for the name passed to the reader.
  const char* file;
  std::vector<std::string> lines;
  std::vector<std::string> warnings;  // codes, in order
};

const std::vector<SectionCase>& section_cases() {
  // "Test Page" of the first notebook, kept whole by both copies of it.
  static const std::vector<std::string> test_page = {
      "page 0 'Test Page'",
      "text at 36,86.4",
      "para 0",
      "run Arial 11: ABCDEF",
      "para 0 heading1",
      "run Calibri 16 color 1E4E79: ABCDEF",
      "para 1 tag To Do open",
      "run Arial 11: ABCDEF",
      "para 1 tag To Do done",
      "run Arial 11: ABCDEFG",
      "para 1 tag Important",
      "run Arial 11: ABCDEFGH",
      "run Arial 11 bold: Lorem",
      "run Arial 11:  ipsum",
      "run Arial 11 italic: dolor",
      "run Arial 11 underline: amet",
      "run Arial 11 strike: sadipscing",
      "run Arial 11 sub: sed",
      "run Arial 11 sup: nonumy",
      "run Arial 11 highlight FFC000: invidunt",
      "run Arial 11 color 7F7F7F: labore",
      "run Arial 11 link https://example.com: magna",
      "run Arial 11:  aliquyam erat",
      "para 2",
      "para 3",
      "run Arial 11 link http://example.com/: http://example.com/",
      "para 1 bullet \u2022",
      "para 2 bullet \u25CB",
      "para 3 bullet \u00A7",
      "para 1 numbered 0",
      "para 2 numbered 4",
      "para 3 numbered 2",
      "para 1 numbered 0",
      "table 2x3",
      "run Arial 11: A", "run Arial 11: B", "run Arial 11: C",
      "run Arial 11: 1", "run Arial 11: 2", "run Arial 11: 3",
      "table 1x2",
      "run Cambria Math 11 italic: \U0001D44E=\U0001D44F",
      "image image/jpeg 90999 ",
      "ink at 38.6",
      "text at 35.6",
  };
  // Puts a file's own lines around the shared page. `head` is taken by value because it is
  // extended and returned, while the shared page stays unchanged.
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& body,
                 std::vector<std::string> tail = {}) {
    head.insert(head.end(), body.begin(), body.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // Built once, on the first call, after the shared page it copies from. Being static, it can be
  // returned by reference. In "New Section 1 2" the second "Test Page" has to follow all lines of
  // the first.
  static const std::vector<SectionCase> cases = {
      {"New Section 1.one", with({"section New Section 1 8AA8E4"}, test_page), {"onenote.math"}},
      {"New Section Group/New Section 1.one",
       {"section New Section 1 9BBBD2", "page 0 'Test Page 2'", "text", "para 0", "run Arial 11: Test 1", "para 0",
        "run Arial 11: Test 2"},
       {}},
      {"New Section Group/New Section 2.one",
       {"section New Section 2 AB9CB7", "page 0 'Test Page 3'", "image image/png 27146 at 33,73.47", "page 0 'Test Page 4'",
        "text", "file ff-16b-2c-44100hz.mp3 77279"},
       {}},
      {"non-legacy/New Section 1 2.one",
       with({"section New Section 1 2 8AA8E4"}, test_page, {"page 0 'Test Page'"}),
       {"onenote.math"}},
      {"non-legacy/New Section 2.one", {"section New Section 2 F6B078", "page 0 ''", "page 0 ''"}, {}},
      {"non-legacy/New Section 3.one", {"section New Section 3 B49EDE", "page 0 ''"}, {}},
  };
  return cases;
}

TEST(Samples, SectionsYieldTheirPages) {
  for (const auto& c : section_cases()) {
    // Names the sample in each failure below, as the expected lines alone do not tell which file
    // they belong to.
    SCOPED_TRACE(c.file);
    Bytes b = sample(c.file);
    // With folders in front, as in "notes/New Section Group/New Section 1.one", the section must
    // still be called "New Section 1".
    auto r = read_section(b, std::string("notes/") + c.file);
    // Ends the whole test, not just this round, so the samples after a broken one are not read.
    ASSERT_TRUE(r) << r.error().to_string();
    expect_lines(render(r->value), c.lines);
    EXPECT_EQ(codes(r->warnings), c.warnings);
  }
}

TEST(Samples, PicturesFilesInkAndPageTimes) {
  Bytes s1 = sample("New Section 1.one");
  auto r1 = read_section(s1, "New Section 1.one");
  ASSERT_TRUE(r1);
  const auto& page = r1->value.pages.at(0);
  // Its date stamp reads "Tuesday, 27. October 2020 11:47", written at UTC+1.
  EXPECT_EQ(page.created, 1603795643);
  // 316 seconds after its creation, so the two times cannot be mixed up unnoticed.
  EXPECT_EQ(page.modified, 1603795959);
  // The picture inside the text box is the JPEG of the file, the ink one stroke.
  bool jpeg = false;
  for (const auto& b : std::get<model::PageItem::Text>(page.items.at(0).value).blocks)
    if (const auto* i = std::get_if<model::Block::Image>(&b.value))
      jpeg = i->image.bytes.size() > 3 && i->image.bytes[0] == 0xFF && i->image.bytes[1] == 0xD8 &&
             i->alt == "example images from TESTIMAGES archive";
  EXPECT_TRUE(jpeg);
  const auto& ink = std::get<model::PageItem::Ink>(page.items.at(1).value);
  ASSERT_EQ(ink.strokes.size(), 1u);
  EXPECT_EQ(ink.strokes[0].points.size(), 314u);
  // The pen width uses the same unit as the points, 2540 to the inch: 35 is just under one point.
  EXPECT_FLOAT_EQ(ink.strokes[0].width, 35.0f * 72 / 2540);
  // Fatal, because the frame and both of its sizes are dereferenced below.
  ASSERT_TRUE(page.items[1].frame && page.items[1].frame->width && page.items[1].frame->height);
  // The points lie inside the frame, which starts at their least corner.
  float min_x = 1e9f, min_y = 1e9f, max_x = 0, max_y = 0;
  for (const auto& p : ink.strokes[0].points) {
    min_x = std::min(min_x, p.x), min_y = std::min(min_y, p.y);
    max_x = std::max(max_x, p.x), max_y = std::max(max_y, p.y);
  }
  // The points are relative to the frame's corner and not to the page, so the least is 0 and the
  // greatest equals the frame's size.
  EXPECT_FLOAT_EQ(min_x, 0);
  EXPECT_FLOAT_EQ(min_y, 0);
  EXPECT_FLOAT_EQ(max_x, *page.items[1].frame->width);
  EXPECT_FLOAT_EQ(max_y, *page.items[1].frame->height);
  // The stroke reaches from 1363 to 17926 in stored units, which makes about 469.5 points. Only
  // the difference counts, as the start has gone into the frame's position.
  EXPECT_NEAR(*page.items[1].frame->width, (17926 - 1363) * 72.0f / 2540, 0.01);

  Bytes s2 = sample("New Section Group/New Section 2.one");
  auto r2 = read_section(s2, "New Section 2.one");
  ASSERT_TRUE(r2);
  const auto& png = std::get<model::PageItem::Image>(r2->value.pages.at(0).items.at(0).value);
  EXPECT_EQ(png.image.bytes.at(1), 'P');
  const auto& text = std::get<model::PageItem::Text>(r2->value.pages.at(1).items.at(0).value);
  // This attachment sits in the text flow, so it is a block of the text box and not an item of the
  // page.
  const auto& mp3 = std::get<model::Block::File>(text.blocks.at(0).value);
  EXPECT_EQ(std::string(mp3.data.begin(), mp3.data.begin() + 3), "ID3");
}

TEST(Samples, TablesOfContentsAreNotSections) {
  // The packaged ones call themselves sections in their header; the reader
  // tells them by their schema. The revision-store one says what it is.
  const struct {
    const char* file;
    // read_package() goes by the header: one that claims to be a section gets the answer meant for
    // sections, one that says table of contents is simply the wrong file.
    OneNoteError::Kind as_package;
  } cases[] = {
      {"Open Notebook.onetoc2", OneNoteError::Kind::SectionNotPackage},
      {"New Section Group/Open Notebook.onetoc2", OneNoteError::Kind::SectionNotPackage},
      {"non-legacy/Open Notebook.onetoc2", OneNoteError::Kind::WrongFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Bytes b = sample(c.file);
    auto r = read_section(b, c.file);
    ASSERT_FALSE(r);
    // All three get the same words, whether the header or the schema gave them away.
    EXPECT_EQ(r.error().to_string(), "this is a OneNote notebook (.onetoc2), not a section (.one)");
    EXPECT_EQ(read_package(b, c.file).error().kind(), c.as_package);
  }
}

}  // namespace
