/*
 * Checks the byte stream that hands launch files to the page, and the embedded asset table the
 * page is served from. The stream starts with a JSON header naming the files read, failed and
 * unsupported, followed by the contents of each file read, in header order.
 */
#include "app_notes_lib/launch.h"

#include <fstream>

#include <gtest/gtest.h>

#include "app_notes_lib/assets.h"
#include "desktop_shell/assets.h"

namespace fs = std::filesystem;

namespace {
// Splits length-prefixed records: four bytes, lowest first, then that many bytes of payload. For
// example 03 00 00 00 introduces "# A".
std::vector<std::string> records(std::string_view b) {
  std::vector<std::string> out;
  while (b.size() >= 4) {
    std::uint32_t n = 0;
    // Without the unsigned char cast, a byte above 127 could sign-extend and spoil the length.
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) << (8 * i);
    out.emplace_back(b.substr(4, n));
    b.remove_prefix(4 + n);
  }
  return out;
}
}  // namespace

TEST(TakeLaunchFiles, EmptyQueue) {
  auto r = app_notes_lib::launch::read_all({}, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(records(*r), (std::vector<std::string>{R"({"failed":[],"files":[],"unsupported":[]})"}));
}

TEST(TakeLaunchFiles, ReadsFilesAndNamesFailures) {
  fs::path dir = fs::temp_directory_path() / ("take-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "a.md") << "# A";
  std::ofstream(dir / "b.html") << "";
  std::vector<fs::path> openable = {dir / "a.md", dir / "gone.md", dir / "b.html"};
  std::vector<fs::path> unsupported = {dir / "c.txt"};
  auto r = app_notes_lib::launch::read_all(openable, unsupported);
  ASSERT_TRUE(r);
  auto recs = records(*r);
  // Three records for three openable paths: the header, a.md and b.html. The missing file appears
  // only in the header, while the empty one still gets a record.
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0], R"({"failed":["gone.md: No such file or directory"],"files":["a.md","b.html"],"unsupported":["c.txt"]})");
  EXPECT_EQ(recs[1], "# A");
  EXPECT_EQ(recs[2], "");
  fs::remove_all(dir);
}

TEST(EmbeddedAssets, HoldThePageAndResolve) {
  auto table = app_notes_lib::assets::table();
  ASSERT_FALSE(table.empty());
  // Strict ordering also rules out duplicate keys.
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].key, table[i].key);
  const auto* page = desktop_shell::resolve_asset(table, "/");
  ASSERT_NE(page, nullptr);
  auto html = desktop_shell::unpack(*page);
  ASSERT_TRUE(html);
  EXPECT_NE(html->find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(html->find("<title>Velkora Notes</title>"), std::string::npos);
  for (const auto& a : table) EXPECT_TRUE(desktop_shell::unpack(a)) << a.key;
}
