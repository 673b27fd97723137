/*
 * Checks the HTML and Markdown exporters against golden files, short literals and a zip archive
 * read back through libzip. Blob ids come from pm::blob_id, so they are not written into the data
 * files: Fixture puts the real ids into the input JSON, and check_golden puts the same ids into
 * the expected text. Each test builds its own blob store and context, so no state passes between
 * tests. The archive test looks at the zip twice, once through libzip for names and contents and
 * once as raw bytes for the header times.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <zip.h>

#include "helpers.h"
#include "notes_convert/html.h"
#include "notes_convert/markdown.h"

namespace notes_convert {
namespace {

using namespace testing;

// Binary mode keeps newline bytes as they are on disk, which the exact golden comparison needs. A
// path that cannot be opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string data_path(std::string_view name) {
  return std::string(VELKORA_SOURCE_DIR) + "/libs/notes-convert/tests/data/" + std::string(name);
}

// The fixture names its blobs PNG and FILE; they become real ids here.
struct Fixture {
  MapBlobs blobs;
  ExportPage page;
  ExportContext ctx;
  // Kept after the blobs are stored so that check_golden can put the same ids into the expected
  // text.
  std::string png_id, file_id;

  // The order matters: a blob must be added before its id exists, and the ids must be in the text
  // before it is parsed.
  Fixture() {
    png_id = blobs.add(tiny_png());
    file_id = blobs.add(bytes_of("AB"));
    std::string text = read_file(data_path("every_block.json"));
    for (auto [from, to] : {std::pair{std::string("\"PNG\""), "\"" + png_id + "\""},
                            std::pair{std::string("\"FILE\""), "\"" + file_id + "\""}}) {
      // The quotes are part of the match, so the letters PNG inside a longer string stay
      // untouched. Each search starts again at the front, so the loop ends only if the replacement
      // does not contain the placeholder.
      for (std::size_t p; (p = text.find(from)) != std::string::npos;) text.replace(p, from.size(), to);
    }
    page.title = "Every <block>";
    page.doc = json::parse(text);
  }
};

// {PNG} stands for the whole image id, but {FILE12} for just the first 12 characters of the file
// id, the short form used in attachment file names.
void check_golden(const std::string& got, std::string_view name, const Fixture& fx) {
  std::string want = read_file(data_path(name));
  for (auto [from, to] : {std::pair{std::string("{PNG}"), fx.png_id}, std::pair{std::string("{FILE12}"), fx.file_id.substr(0, 12)}}) {
    for (std::size_t p; (p = want.find(from)) != std::string::npos;) want.replace(p, from.size(), to);
  }
  // Not fatal on purpose of the next step: after a mismatch the function must go on to write the
  // .got file.
  EXPECT_EQ(got, want);
  // With the variable set, a mismatch leaves the actual output beside the golden file under the
  // added suffix .got. The golden file itself is not overwritten.
  if (got != want && std::getenv("VELKORA_WRITE_GOLDEN")) {
    std::ofstream(data_path(std::string(name) + ".got"), std::ios::binary) << got;
  }
}

TEST(HtmlExport, EveryBlock) {
  Fixture fx;
  auto html = html::export_page(fx.page, fx.blobs, fx.ctx);
  ASSERT_TRUE(html);
  check_golden(*html, "every_block.html", fx);
}

TEST(HtmlExport, FrameAndSection) {
  MapBlobs blobs;
  ExportContext ctx;
  std::vector<ExportPage> pages{{"A", J(R"({"type":"doc"})"), 0}, {"B", J(R"({"type":"doc"})"), 1}};
  auto out = html::export_section("S&S", pages, blobs, ctx).value();
  EXPECT_NE(out.find("<title>S&amp;S</title>"), std::string::npos);
  EXPECT_NE(out.find("</article>\n<article>"), std::string::npos);
  // A document without content still gets its heading, followed by one blank line before the
  // article closes.
  EXPECT_NE(out.find("<h1 class=\"page-title\">A</h1>\n\n</article>"), std::string::npos);
  // The style sheet line is fixed.
  auto s = out.find("<style>"), e = out.find("</style>");
  // The 7 is the length of "<style>", so the difference is the length of the sheet alone. An edit
  // to the style sheet that changes its length has to change 681 too.
  EXPECT_EQ(e - s - 7, 681u);
  // Existing entities get no special treatment: the ampersand of "&#39;" is escaped again, while a
  // bare apostrophe becomes "&#39;".
  EXPECT_EQ(html::esc("&#39;<\"'>"), "&amp;#39;&lt;&quot;&#39;&gt;");
}

TEST(MarkdownExport, EveryBlock) {
  Fixture fx;
  auto md = markdown::export_page(fx.page, fx.blobs, fx.ctx);
  ASSERT_TRUE(md);
  check_golden(*md, "every_block.md", fx);
}

TEST(MarkdownExport, Helpers) {
  struct Case { std::string in, out; };
  // Outer spaces and dots go, and a colon, slash, question mark or control character becomes an
  // underscore. A name with nothing left becomes "Untitled", and 150 characters are cut to 100.
  // The literal "a\x01" "b" is split because \x01b would be read as one hex escape.
  for (const auto& c : {Case{" ..Trip: a/b?.. ", "Trip_ a_b_"}, Case{"...", "Untitled"}, Case{"   ", "Untitled"},
                        Case{" .x", "x"}, Case{std::string(150, 'e'), std::string(100, 'e')}, Case{"a\x01" "b", "a_b"}}) {
    EXPECT_EQ(markdown::safe_file_name(c.in), c.out) << c.in;
  }
  EXPECT_EQ(markdown::escape("a*b_c #!"), "a\\*b\\_c #!");
  // List markers count only with a space after them or, for "-", when alone on the line: "12. x"
  // is escaped but "12." and "-a" are not. Leading spaces stay in front of the backslash.
  for (const auto& c : {Case{"  # x", "  \\# x"}, Case{"-", "\\-"}, Case{"-a", "-a"}, Case{"12. x", "12\\. x"},
                        Case{"12.", "12."}, Case{"=== a", "\\=== a"}, Case{"==", "=="}, Case{"3) y", "3\\) y"},
                        Case{"> q", "\\> q"}}) {
    EXPECT_EQ(markdown::escape_line_start(c.in), c.out) << c.in;
  }
  MapBlobs blobs;
  ExportContext ctx;
  markdown::Writer w(blobs, ctx, false);
  // An empty title writes no heading line. In the next check the line break inside the title
  // becomes a space, so the heading stays on one line.
  EXPECT_EQ(markdown::page_md(w, {"", J(R"({"type":"doc"})"), 0}), "\n");
  EXPECT_EQ(markdown::page_md(w, {" T\nx ", J(R"({"type":"doc"})"), 0}), "# T x\n\n");
}

struct Entry {
  std::string name;
  std::string data;
  zip_uint16_t dos_date = 0, dos_time = 0;
  // Starts at a nonzero value, so the zero the archive test expects must have been read from the
  // zip.
  zip_uint32_t attributes = 1;
  // Zero is ZIP_CM_STORE, so an entry left at this default fails the deflate check.
  zip_uint16_t method = 0;
};

std::vector<Entry> read_zip(const Bytes& bytes) {
  std::vector<Entry> out;
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer. It stays owned by the caller and must outlive the
  // open archive.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  EXPECT_TRUE(za);
  // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is recorded
  // above and the function leaves here by hand.
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    Entry e;
    zip_stat_t st;
    zip_stat_index(za, zip_uint64_t(i), 0, &st);
    // Copied into a string because st.name points into memory that belongs to the open archive.
    e.name = st.name;
    e.method = st.comp_method;
    zip_uint8_t opsys;
    zip_file_get_external_attributes(za, zip_uint64_t(i), 0, &opsys, &e.attributes);
    zip_file_t* f = zip_fopen_index(za, zip_uint64_t(i), 0);
    e.data.resize(st.size);
    if (st.size) zip_fread(f, e.data.data(), st.size);
    zip_fclose(f);
    // The DOS date and time as stored (zip_stat gives local time).
    out.push_back(std::move(e));
  }
  zip_close(za);
  return out;
}

TEST(MarkdownExport, SectionArchive) {
  MapBlobs blobs;
  ExportContext ctx;
  std::string png = blobs.add(tiny_png());
  std::string file = blobs.add(bytes_of("AB"));
  auto img = J(R"({"type":"doc","content":[{"type":"image","attrs":{"blob":")" + png + R"("}}]})");
  auto att = J(R"({"type":"doc","content":[{"type":"attachment","attrs":{"blob":")" + file + R"(","name":"my file.txt"}}]})");
  // Two pages share a title and an image. The number prefix keeps their file names apart, and the
  // image is stored once: three pages and two assets make the five entries checked below.
  std::vector<ExportPage> pages{{"Plan", img, 0}, {"Plan", img, 0}, {"a/b", att, 0}};
  auto made = markdown::export_section(pages, blobs, ctx);
  ASSERT_TRUE(made) << made.error().to_string();
  auto zip = *made;
  // A second export of the same pages must match byte for byte, so nothing that varies between
  // runs, such as the clock, may reach the archive.
  EXPECT_EQ(zip, markdown::export_section(pages, blobs, ctx).value());
  auto entries = read_zip(zip);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  std::string att_path = "assets/" + file.substr(0, 12) + "-my file.txt";
  std::string img_path = "assets/" + png + ".png";
  std::vector<std::string> want{"01 Plan.md", "02 Plan.md", "03 a_b.md"};
  // The map is used for its sorting: assets follow the pages in path order, and which comes first
  // depends on the ids.
  for (auto p : std::map<std::string, int>{{att_path, 0}, {img_path, 0}}) want.push_back(p.first);
  EXPECT_EQ(names, want);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].data, "# Plan\n\n![](" + img_path + ")\n");
  // The heading keeps the slash that the file name lost, and the link writes the space as %20
  // while the zip entry keeps a real space.
  EXPECT_EQ(entries[2].data, "# a/b\n\n[my file.txt](assets/" + file.substr(0, 12) + "-my%20file.txt)\n");
  for (const auto& e : entries) {
    EXPECT_EQ(e.attributes, 0u) << e.name;
    EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
  }
  // Local headers: version, flags, method, time 0, date 0x0021; no folders.
  for (std::size_t p = 0; (p = std::string_view(reinterpret_cast<const char*>(zip.data()), zip.size())
                                   .find("PK\x03\x04", p)) != std::string_view::npos;
       ++p) {
    EXPECT_EQ(zip[p + 10] | (zip[p + 11] << 8), 0);
    EXPECT_EQ(zip[p + 12] | (zip[p + 13] << 8), 0x0021);
  }

  // Needs at least one page, as it takes the first and last entry. The pages hold no blobs, so no
  // asset follows them and the last entry is a page.
  auto names_of = [&](std::size_t n) {
    std::vector<ExportPage> ps(n, ExportPage{"p", J(R"({"type":"doc"})"), 0});
    auto es = read_zip(markdown::export_section(ps, blobs, ctx).value());
    return std::make_pair(es.front().name, es.back().name);
  };
  // Numbers have at least two digits and grow with the page count: 9 and 10 pages both start at
  // 01, 100 pages at 001.
  EXPECT_EQ(names_of(9), std::make_pair(std::string("01 p.md"), std::string("09 p.md")));
  EXPECT_EQ(names_of(10), std::make_pair(std::string("01 p.md"), std::string("10 p.md")));
  EXPECT_EQ(names_of(100), std::make_pair(std::string("001 p.md"), std::string("100 p.md")));
  EXPECT_TRUE(read_zip(markdown::export_section({}, blobs, ctx).value()).empty());
}

}  // namespace
}  // namespace notes_convert
