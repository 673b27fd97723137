/*
 * Exercises asset lookup, unpacking, content types and percent decoding against small in-memory
 * tables. Fixture compresses each body with Brotli and builds the table that resolve_asset
 * searches; unpack then has to give the original text back. Broken streams and tables with no
 * index page cover the failing answers.
 */
#include "desktop_shell/assets.h"

#include <brotli/encode.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

using namespace desktop_shell;

namespace {

std::vector<std::uint8_t> compress(std::string_view text) {
  // BrotliEncoderCompress reads size as the room available and overwrites it with the bytes
  // written, so the buffer starts at the worst case and is trimmed afterwards.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

struct Fixture {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  std::vector<Asset> table;
  explicit Fixture(std::initializer_list<std::pair<std::string, std::string>> list) {
    std::vector<std::pair<std::string, std::string>> in(list);
    // Sorting makes the table ascend by key whatever order a test lists its files in.
    std::sort(in.begin(), in.end());
    for (auto& [k, v] : in) files.emplace_back(k, compress(v));
    // A second loop, because files must have stopped growing first: a reallocation would move the
    // entries that k and v refer to.
    for (auto& [k, v] : files) table.push_back({k, v});
  }
};

}  // namespace

TEST(Assets, ResolvesPathsByThePageRules) {
  Fixture f({{"/index.html", "page"},
             {"/assets/index-AbC_12-x.js", "main"},
             {"/docs.html", "docs"},
             {"/guide/index.html", "guide"},
             {"/assets/a b.css", "spaced"}});
  struct Case {
    const char* path;
    const char* key;
  };
  // One trailing slash is tolerated but two are not, and an unknown path gets the index page
  // rather than null. "/assets/%ff" decodes to a replacement character, matches no key and so ends
  // there too.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/INDEX.HTML", "/index.html"},
      {"/made/up", "/index.html"},
      {"/assets/index-AbC_12-x.js", "/assets/index-AbC_12-x.js"},
      {"/assets/index-AbC_12-x.js/", "/assets/index-AbC_12-x.js"},
      {"/docs", "/docs.html"},
      {"/guide", "/guide/index.html"},
      {"/guide/", "/guide/index.html"},
      {"/assets/a%20b.css", "/assets/a b.css"},
      {"/assets/%ff", "/index.html"},
      {"/assets/index-AbC_12-x.js//", "/index.html"},
  };
  for (const auto& c : cases) {
    const Asset* a = resolve_asset(f.table, c.path);
    // ASSERT rather than EXPECT, since the next line dereferences the pointer.
    ASSERT_NE(a, nullptr) << c.path;
    EXPECT_EQ(a->key, c.key) << c.path;
  }
  EXPECT_EQ(unpack(*resolve_asset(f.table, "/docs")), "docs");
}

TEST(Assets, NoPageDocumentIsNotFound) {
  Fixture f{{"/assets/x.js", "x"}};
  // The fallback page has to be in the table itself; without it the lookup gives null.
  EXPECT_EQ(resolve_asset(f.table, "/"), nullptr);
  EXPECT_NE(resolve_asset(f.table, "/assets/x.js"), nullptr);
}

TEST(Assets, ContentTypes) {
  EXPECT_EQ(mime_type("/index.html"), "text/html");
  EXPECT_EQ(mime_type("/assets/a.css"), "text/css");
  EXPECT_EQ(mime_type("/assets/a.wasm"), "application/wasm");
  EXPECT_EQ(mime_type("/assets/a.js"), "text/javascript");
}

TEST(Assets, UnpacksLargeFilesAndRefusesBrokenOnes) {
  std::string big(3 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  auto packed = compress(big);
  Asset a{"/assets/big.wasm", packed};
  EXPECT_EQ(unpack(a), big);
  // Half of a valid stream has no proper end, so unpack must report nullopt instead of returning
  // the part it could decode.
  std::vector<std::uint8_t> broken(packed.begin(), packed.begin() + packed.size() / 2);
  EXPECT_EQ(unpack(Asset{"/x", broken}), std::nullopt);
}

TEST(Assets, PercentDecodingReplacesInvalidUtf8) {
  // An escape without two hex digits, such as "%zz" or a final "%", stays as written.
  EXPECT_EQ(percent_decode_lossy("a%20b%zz%"), "a b%zz%");
  EXPECT_EQ(percent_decode_lossy("%ff"), "\xef\xbf\xbd");
}
