// Bytes that must be the same in every build, and the deep walks the parse
// limit bounds.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "helpers.h"
#include "notes_convert/html.h"
#include "notes_convert/markdown.h"
#include "primitives/sha256.h"

namespace notes_convert {
namespace {

using namespace testing;

// Compares SHA-256 digests of the HTML, Markdown and zip exports, so one changed output byte in
// any of them fails the test.
TEST(Pinned, PageBytesInEveryBuild) {
  MapBlobs blobs;
  std::string png = blobs.add(tiny_png());
  std::string file = blobs.add(bytes_of("AB"));
  std::ifstream f(std::string(VELKORA_SOURCE_DIR) + "/libs/notes-convert/tests/data/every_block.json");
  std::stringstream s;
  s << f.rdbuf();
  std::string text = s.str();
  // The fixture holds "PNG" and "FILE" where blob ids belong. The quotes are part of the search,
  // so only a whole JSON string is replaced, never the same letters inside longer text.
  for (auto [from, to] : {std::pair{std::string("\"PNG\""), "\"" + png + "\""},
                          std::pair{std::string("\"FILE\""), "\"" + file + "\""}}) {
    for (std::size_t p; (p = text.find(from)) != std::string::npos;) text.replace(p, from.size(), to);
  }
  ExportPage page{"Every <block>", json::parse(text), 0};
  ExportContext ctx;
  std::string h = html::export_page(page, blobs, ctx).value();
  std::string md = markdown::export_page(page, blobs, ctx).value();
  // The same page goes in twice, so the pinned zip also covers two pages with equal titles.
  Bytes zip = markdown::export_section({page, page}, blobs, ctx).value();
  EXPECT_EQ(primitives::sha256_hex(h), "7b114d948b63047f93cf913f0de5aa144f68c96d5ce21a59c78003deadde390c");
  EXPECT_EQ(primitives::sha256_hex(md), "80e32507413faa28ece9f55be7abb98d138ec21eae30df33c0f0db0043240ee2");
  EXPECT_EQ(primitives::sha256_hex(zip.data(), zip.size()), "46cd2b32c9d53e2a1cfebb96f9e4779212cbe72f746d0a32afbd01cd2439ecf6");
}

TEST(Pinned, DeepCheckboxAndFind) {
  ExportContext ctx;
  std::string deep = "<ul><li>";
  // The checkbox sits below 990 open spans, yet its list item must still become a task item with
  // checked set.
  for (int i = 0; i < 990; ++i) deep += "<span>";
  deep += "<input type=checkbox checked> a</ul>";
  auto r = html::import(deep, ctx).value();
  ASSERT_EQ(r.value.size(), 1u);
  EXPECT_EQ(r.value[0]["type"], "taskList");
  EXPECT_EQ(r.value[0]["content"][0]["attrs"]["checked"], true);
  // No div is closed, so the tree is 990 levels deep when find and text_of walk down to the bold
  // element.
  std::string divs;
  for (int i = 0; i < 990; ++i) divs += "<div>";
  auto doc = html::parse(divs + "<b>x</b>").value();
  auto b = html::find(doc, "b");
  ASSERT_TRUE(b);
  EXPECT_EQ(html::text_of(*b), "x");
}

}  // namespace
}  // namespace notes_convert
