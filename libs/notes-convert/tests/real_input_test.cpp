// Real inputs: a saved web page, LibreOffice's HTML, a README and a blog post.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#ifndef __EMSCRIPTEN__
#include <unistd.h>
#endif

#if __has_include(<zlib.h>)
#include <zlib.h>
// Set only where the zlib header exists; without it the blog post test is not compiled.
#define VELKORA_HAVE_ZLIB 1
#endif

#include "helpers.h"
#include "notes_convert/html.h"
#include "notes_convert/markdown.h"

namespace notes_convert {
namespace {

using namespace testing;

// Reads in binary so that line endings reach the importer unchanged. A file that cannot be opened
// gives an empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string data(std::string_view name) {
  return read_file(std::string(VELKORA_SOURCE_DIR) + "/libs/notes-convert/tests/data/" + std::string(name));
}

// Block types in order, with heading levels: "h1 p ul".
std::string outline(const pm::Nodes& blocks) {
  std::string out;
  for (const auto& b : blocks) {
    if (!out.empty()) out += ' ';
    std::string_view t = pm::type_of(b);
    if (t == "heading") {
      // A heading without a level shows as "h0", so it stands out in a failed comparison.
      out += "h" + std::to_string(pm::attr_uint(b, "level").value_or(0));
    } else if (t == "paragraph") {
      out += 'p';
    } else {
      out += std::string(t);
    }
  }
  return out;
}

std::map<std::string, std::uint64_t> codes(const std::vector<warn::ConvertWarning>& ws) {
  std::map<std::string, std::uint64_t> out;
  // One warning can stand for several occurrences, so counts are added up per code: two entries
  // with counts 1 and 2 give 3.
  for (const auto& w : ws) out[w.code] += w.count;
  return out;
}

TEST(RealInput, SavedWebPage) {
  ExportContext ctx;
  std::string page = data("python-policy.html");
  // A missing file reads as empty, so stop here before the checks below fail for a less obvious
  // reason.
  ASSERT_FALSE(page.empty());
  auto r = html::import_bytes(bytes_of(page), ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->title, "Debian Python Policy 0.12.0.0 documentation");
  // Dumping the whole tree lets one search cover text and attributes at any depth.
  std::string all = json(r->converted.value).dump();
  // Head content never reaches the page: not the script, the style or the
  // noscript pixel.
  EXPECT_EQ(all.find("document.title"), std::string::npos);
  EXPECT_EQ(all.find("color: red"), std::string::npos);
  EXPECT_EQ(all.find("tracker.example"), std::string::npos);
  EXPECT_TRUE(r->converted.blobs.empty());
  std::string o = outline(r->converted.value);
  // Only the first five blocks are compared; 21 is the length of the expected text.
  EXPECT_EQ(o.substr(0, 21), "h3 bulletList h1 p h1") << o;
  EXPECT_NE(all.find("This document describes the packaging of Python"), std::string::npos);
  // Relative links to the manual's own files are refused.
  EXPECT_GT(codes(r->converted.warnings)["notes.link.unsafe"], 0u);
  // It exports and reads back with the same outline.
  MapBlobs blobs;
  std::string back = html::export_page({"P", json{{"type", "doc"}, {"content", r->converted.value}}, 0}, blobs, ctx).value();
  auto again = html::import(back, ctx).value();
  // Drops a leading level 1 heading, such as one made from the page title "P". The imported
  // outline starts with h3, so an extra heading in front would break the comparison.
  take_title(again.value, "");
  EXPECT_EQ(outline(again.value), o);
}

TEST(RealInput, LibreOfficeHtml) {
#ifdef __EMSCRIPTEN__
  GTEST_SKIP() << "LibreOffice runs in native builds only";
#else
  // A machine without the soffice command skips the test and does not fail it.
  if (std::system("command -v soffice > /dev/null 2>&1") != 0) GTEST_SKIP() << "no LibreOffice";
  namespace fs = std::filesystem;
  // The process id keeps runs at the same time apart. The LibreOffice profile goes in the same
  // folder, so the user's own profile is not touched and a running office does not get in the way.
  fs::path out = fs::temp_directory_path() / ("velkora-lo-" + std::to_string(::getpid()));
  fs::create_directories(out);
  std::string src = std::string(VELKORA_SOURCE_DIR) + "/libs/fmt-ooxml/tests/data/";
  std::string cmd = "soffice -env:UserInstallation=file://" + out.string() + "/profile --headless "
                    "--convert-to 'html:HTML (StarWriter):EmbedImages' --outdir " + out.string() + " " + src +
                    "tiny.docx " + src + "image.docx " + src + "plain.docx > /dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ExportContext ctx;
  struct Case { const char* file; const char* outline; std::size_t blobs; };
  // Each outline is only the expected beginning, since the converted file may go on after it, but
  // the blob count is exact. EmbedImages puts pictures into the HTML itself, which is how
  // image.html yields a blob with no other file to read.
  const Case cases[] = {
      {"tiny.html", "h1 p bulletList table", 0},
      {"image.html", "p image", 1},
      {"plain.html", "codeBlock", 0},
  };
  for (const auto& c : cases) {
    auto r = html::import_bytes(bytes_of(read_file((out / c.file).string())), ctx);
    ASSERT_TRUE(r) << c.file;
    std::string o = outline(r->converted.value);
    EXPECT_EQ(o.substr(0, std::string_view(c.outline).size()), c.outline) << c.file << ": " << o;
    EXPECT_EQ(r->converted.blobs.size(), c.blobs) << c.file;
    if (std::string_view(c.file) == "tiny.html") {
      EXPECT_EQ(r->title, "Tiny");
      std::string all = json(r->converted.value).dump();
      EXPECT_NE(all.find(R"({"attrs":{"href":"https://example.com/?a=1&b=2"},"type":"link"})"), std::string::npos);
    }
    if (std::string_view(c.file) == "plain.html") {
      // Both lines must end up in one code block with the newline kept, and the umlaut must arrive
      // as its two UTF-8 bytes.
      EXPECT_EQ(pm::inline_text(r->converted.value[0]), "Plain text line one\nLine two with \xC3\xBCmlaut");
    }
  }
  fs::remove_all(out);
#endif
}

TEST(RealInput, Readme) {
  tags::TagCatalog cat;
  auto r = markdown::import_bytes(bytes_of(data("readme.md")), cat).value();
  EXPECT_EQ(outline(r.value), "h1 p table taskList orderedList codeBlock blockquote p");
  // The whole map is compared, so a warning with any other code also fails.
  EXPECT_EQ(codes(r.warnings),
            (std::map<std::string, std::uint64_t>{{"notes.image.missing", 1}, {"notes.md.html", 2}}));
  const json& tasks = r.value[3];
  ASSERT_EQ(tasks["content"].size(), 3u);
  EXPECT_EQ(tasks["content"][0]["attrs"]["checked"], true);
  // Follows the second task to its nested list, then to the second child of that list's first
  // item, which must be a numbered list two levels down.
  EXPECT_EQ(tasks["content"][1]["content"][1]["content"][0]["content"][1]["type"], "orderedList");
  // An escaped pipe belongs to the cell text and must not start a new column.
  EXPECT_EQ(pm::inline_text(r.value[2]["content"][1]["content"][2]), "pipes | escaped");
  EXPECT_EQ(pm::inline_text(r.value[5]), "fn main() {\n    println!(\"hi\");\n}");
}

#ifdef VELKORA_HAVE_ZLIB
std::string seph_blog_post() {
  std::string path = std::string(VELKORA_SHARED_DATA) + "/traces/sequential/seph-blog1.json.gz";
  gzFile f = gzopen(path.c_str(), "rb");
  // No trace file gives an empty string, which the test takes as a reason to skip.
  if (!f) return {};
  std::string text;
  char buf[65536];
  // gzread returns 0 at the end and a negative number on error, and both end the loop.
  for (int n; (n = gzread(f, buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
  gzclose(f);
  return json::parse(text)["endContent"].get<std::string>();
}

TEST(RealInput, BlogPost) {
  std::string post = seph_blog_post();
  if (post.empty()) GTEST_SKIP() << "no trace data";
  tags::TagCatalog cat;
  auto r = markdown::import_bytes(bytes_of(post), cat).value();
  std::map<std::string, int> kinds;
  for (const auto& b : r.value) kinds[std::string(pm::type_of(b))]++;
  // Counted before take_title removes a block, so the 17 headings include the title.
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"blockquote", 6}, {"bulletList", 11}, {"codeBlock", 10},
                                                {"heading", 17}, {"horizontalRule", 6}, {"orderedList", 8},
                                                {"paragraph", 190}, {"table", 5}}));
  EXPECT_EQ(take_title(r.value, ""), "5000x faster CRDTs: An Adventure in Optimization");
  EXPECT_GT(codes(r.warnings)["notes.md.html"], 0u);
  // Markdown export and import again keep the outline.
  MapBlobs blobs;
  ExportContext ctx;
  // The blocks no longer hold their own title, so the page gets "T". Taking the title off again
  // after the import leaves the two outlines comparable.
  std::string md = markdown::export_page({"T", json{{"type", "doc"}, {"content", r.value}}, 0}, blobs, ctx).value();
  auto again = markdown::import(md, cat);
  take_title(again.value, "");
  EXPECT_EQ(outline(again.value), outline(r.value));
}
#endif

}  // namespace
}  // namespace notes_convert
