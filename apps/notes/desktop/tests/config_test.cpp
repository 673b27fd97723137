/*
 * Pins down the desktop program's fixed settings: which commands a window may call, where data and
 * notes are kept, and how the icon is drawn. The folder functions take their candidate folders as
 * arguments, so the tests can pass made-up paths; the fallback data folder is really created and
 * needs a scratch folder on disk.
 */
#include "app_notes_lib/config.h"

#include <gtest/gtest.h>

#include "app_notes_lib/lib.h"

using namespace app_notes_lib::config;

TEST(Config, Permissions) {
  EXPECT_EQ(granted_count(), 97u);
  EXPECT_TRUE(permitted("plugin:window|set_title", "main"));
  EXPECT_TRUE(permitted("plugin:event|listen", "main"));
  EXPECT_TRUE(permitted("plugin:event|unlisten", "main"));
  EXPECT_TRUE(permitted("plugin:dialog|message", "main"));
  // A grant belongs to a command and a window label together: set_title passes for main and fails
  // for other, and an empty command name matches nothing.
  EXPECT_FALSE(permitted("plugin:window|set_size", "main"));
  EXPECT_FALSE(permitted("plugin:velkora-mobile|print", "main"));
  EXPECT_FALSE(permitted("plugin:window|set_title", "other"));
  EXPECT_FALSE(permitted("", "main"));
  EXPECT_TRUE(kIdentifier.size() > 6 && kIdentifier.substr(kIdentifier.size() - 6) == ".notes");
}

TEST(Folders, DataAndNotesRoots) {
  namespace fs = std::filesystem;
  EXPECT_EQ(app_notes_lib::app_data_dir(fs::path("/d"), "/tmp"), fs::path("/d") / std::string(kIdentifier));
  fs::path tmp = fs::temp_directory_path() / ("cfg-" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  fs::path fallback = app_notes_lib::app_data_dir(std::nullopt, tmp);
  EXPECT_EQ(fallback, tmp / "velkora-notes");
  EXPECT_EQ(fs::status(fallback).permissions() & fs::perms::all, fs::perms::owner_all);
  // A link in its place is not used.
  fs::remove(fallback);
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", fallback);
  // The link now occupies the fallback's name, so this call has to come up with a different
  // folder.
  fs::path other = app_notes_lib::app_data_dir(std::nullopt, tmp);
  EXPECT_NE(other, fallback);
  EXPECT_FALSE(fs::is_symlink(other));
  fs::remove_all(tmp);

  EXPECT_EQ(app_notes_lib::notes_root(fs::path("/docs"), fs::path("/home/u"), "/tmp"), "/docs/Velkora Notes");
  EXPECT_EQ(app_notes_lib::notes_root(std::nullopt, fs::path("/home/u"), "/tmp"), "/home/u/Velkora Notes");
  EXPECT_EQ(app_notes_lib::notes_root(std::nullopt, std::nullopt, "/tmp"), "/tmp/Velkora Notes");
}

TEST(Config, IconIsTheFaviconsShapes) {
  const auto& icon = icon_rgba();
  // Pixels lie row by row, 32 to a row and four bytes each, so (3, 16) starts at byte (16 * 32 +
  // 3) * 4 = 2060.
  auto px = [&](int x, int y) { return &icon[static_cast<std::size_t>((y * 32 + x) * 4)]; };
  // Rounded corners are clear, the square is the accent, the spine white.
  EXPECT_EQ(px(0, 0)[3], 0);
  EXPECT_EQ(px(3, 16)[0], 0x77);
  EXPECT_EQ(px(3, 16)[2], 0xAA);
  EXPECT_EQ(px(3, 16)[3], 255);
  EXPECT_EQ(px(9, 16)[0], 255);
  EXPECT_EQ(px(9, 16)[1], 255);
  // The page is white at 55 % over the accent.
  EXPECT_NEAR(px(16, 16)[1], 0x19 * 0.45 + 255 * 0.55, 1);
}
