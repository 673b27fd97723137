// Writes the fuzz seeds; run by hand with --gtest_also_run_disabled_tests
// after the package tests have made their cabinets.
#include <gtest/gtest.h>

#include <fstream>

#include "fixture_writer.h"
#include "onenote_reader/one_ids.h"

namespace {

using namespace onenote_fixture;

// An ofstream creates no directories, so the one named by dir must already exist under seeds.
// Binary mode keeps newline bytes as they are, and the temporary stream closes the file at the end
// of the statement.
void put(const std::string& dir, const std::string& name, const Bytes& b) {
  std::ofstream(std::string(VELKORA_SOURCE_DIR) + "/libs/fmt-onenote/fuzz/seeds/" + dir + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

TEST(Seeds, DISABLED_Write) {
  namespace p = onenote_reader::prop;
  SectionBuilder sb;
  auto& pg = sb.page("Seed");
  std::uint32_t def = pg.tag_definition("To Do", 3);
  Props bold;
  bold.flag(p::kBold).text(p::kFont, "Calibri").uint(p::kFontSize, 22);
  std::uint32_t para = pg.paragraph({{u"Hello ", bold}, {u"world", {}}}, {},
                                    Props().sets(p::kNoteTagStates, {PageBuilder::tag_state(def, 1)}));
  // Built before the outline because the table refers to its cell content by the id returned here.
  std::uint32_t cell = pg.element({pg.text("cell")});
  // Puts the table in a child element under the tagged paragraph, so one seed covers an outline,
  // nested elements and a table cell together.
  pg.place(pg.outline({pg.element({para}, {pg.element({pg.table({{{cell}}})})})},
                      Props().f32(p::kOffsetHoriz, 1).f32(p::kOffsetVert, 1)));
  // These eight bytes are just the PNG signature, with no image chunks after it.
  pg.place(pg.picture({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, ".png"));
  pg.place(pg.attachment("a.pdf", {'%', 'P', 'D', 'F'}));
  pg.place(pg.ink({{{0, 0}, {100, 50}, {200, 0}}}));
  Fixture f = sb.fixture();
  // The same fixture is written in both storage forms. This happens before the builder gets its
  // nil references, so these two seeds stay free of them.
  put("fmt-onenote-read_section", "section-packaged.one", write_packaged(f));
  put("fmt-onenote-read_section", "section-revision-store.one", write_revision_store(f));
  // Nil references in the section's, the page's and an element's lists.
  sb.nil_references = true;
  pg.place(kNilRef);
  // Places nil references beside real content: in the outline's list, ahead of the text in an
  // element, and as that element's only child.
  pg.place(pg.outline({kNilRef, pg.element({kNilRef, pg.text("after a nil")}, {kNilRef})}));
  Fixture nils = sb.fixture();
  put("fmt-onenote-read_section", "section-nil-packaged.one", write_packaged(nils));
  put("fmt-onenote-read_section", "section-nil-revision-store.one", write_revision_store(nils));
  put("fmt-onenote-read_section", "toc-packaged.onetoc2", write_packaged(toc_fixture({"A.one", "G"})));
  put("fmt-onenote-read_section", "toc-revision-store.onetoc2", write_revision_store(toc_fixture({"A.one"})));
  std::ifstream in(std::string(VELKORA_SOURCE_DIR) + "/build/onenote-cabinets/notebook-mszip.onepkg", std::ios::binary);
  Bytes cab((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that can't be opened reads as empty. The assertion then leaves the test before put
  // could replace the package seed with an empty file; the section and table-of-contents seeds are
  // already written by then.
  ASSERT_FALSE(cab.empty()) << "run the package tests first";
  put("fmt-onenote-read_package", "notebook-mszip.onepkg", cab);
  std::ifstream in2(std::string(VELKORA_SOURCE_DIR) + "/build/onenote-cabinets/notebook-none.onepkg", std::ios::binary);
  put("fmt-onenote-read_package", "notebook-none.onepkg",
      Bytes((std::istreambuf_iterator<char>(in2)), std::istreambuf_iterator<char>()));
}

}  // namespace
