/*
 * Checks the pieces beneath the open and save commands: turning a dialog's answer into a path,
 * taking a name and an extension from a path, filling in the dialog requests, and replacing a file
 * as a whole. The dialogs run against a shell with a scripted answer, so their requests can be
 * inspected without a user. The file tests list their temporary folder to show that no working
 * file stays behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_notes_lib/dialogs.h"

using namespace app_notes_lib;
namespace fs = std::filesystem;
using desktop_shell::DialogAnswer;
using desktop_shell::DialogFilter;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp fills in the six X in place and returns the same buffer, so the pattern has to be a
    // writable string that lives until the path is copied.
    std::string pattern = (fs::temp_directory_path() / "velkora-dialogs-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order; sorting lets the lists be compared directly.
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace

TEST(IntoPath, PathsAndFileUrls) {
  struct Case {
    DialogAnswer::Kind kind;
    const char* in;
    const char* out;  // nullptr: not a file path
  };
  using K = DialogAnswer::Kind;
  const Case cases[] = {
      {K::Path, "/tmp/a b/c.txt", "/tmp/a b/c.txt"},
      {K::Path, "relative/x", "relative/x"},
      {K::Url, "file:///tmp/a%20b/%C3%A9.txt", "/tmp/a b/é.txt"},
      {K::Url, "file://localhost/srv/x", "/srv/x"},
      {K::Url, "file://LocalHost/srv/x", "/srv/x"},
      {K::Url, "file:/tmp/x", "/tmp/x"},
      {K::Url, "file:///tmp/x?query#frag", "/tmp/x"},
      {K::Url, "file:///tmp/%ff%zz", "/tmp/\xff%zz"},
      {K::Url, "sftp:///tmp/x", "/tmp/x"},
      {K::Url, "file://", "/"},
      {K::Url, "file://nas/share/x.txt", nullptr},
      {K::Url, "smb://server/share/x", nullptr},
      {K::Url, "https://example.com/x", nullptr},
      {K::Url, "mailto:someone@example.com", nullptr},
      {K::Url, "file:relative", nullptr},
      {K::Url, "file:///tmp/a%00b", nullptr},
  };
  for (const auto& c : cases) {
    auto p = into_path({c.kind, c.in});
    if (c.out == nullptr) {
      ASSERT_FALSE(p) << c.in;
      EXPECT_EQ(p.error().to_string(), "the dialog returned a non-file path");
    } else {
      ASSERT_TRUE(p) << c.in;
      EXPECT_EQ(p->native(), c.out) << c.in;
    }
  }
}

TEST(FileNames, LastComponentAndSaveExtension) {
  // A trailing slash or dot is skipped, so /tmp/x/. still gives x, while the root and a final ..
  // have no name. A byte that is not UTF-8 becomes the replacement character, EF BF BD.
  const std::pair<const char*, const char*> names[] = {
      {"/tmp/a.txt", "a.txt"}, {"/tmp/x/", "x"}, {"/tmp/x/.", "x"}, {"/", ""},
      {"/tmp/..", ""},         {"plain", "plain"}, {"/tmp/\xff.txt", "\xEF\xBF\xBD.txt"},
  };
  for (const auto& [in, out] : names) EXPECT_EQ(file_name_text(in), out) << in;

  // The last dot counts, and a dot at the very start does not: .bashrc has no extension,
  // .config.json has json. Letter case is kept.
  const std::pair<const char*, std::optional<std::string>> extensions[] = {
      {"notes", std::nullopt},     {"notes.", std::nullopt},   {".bashrc", std::nullopt},
      {"a.tar.gz", "gz"},          {"Report.DOCX", "DOCX"},    {"dir.d/file", std::nullopt},
      {".config.json", "json"},    {"..", std::nullopt},       {"x.\xfe", "\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : extensions) EXPECT_EQ(save_extension(in), out) << in;
}

TEST(Dialogs, WhatOpenAndSaveShow) {
  desktop_shell::ShellOptions o;
  o.dialog_answer = "cancel";
  desktop_shell::Shell shell(std::move(o));
  struct SaveCase {
    const char* name;
    std::optional<DialogText> text;
    std::vector<DialogFilter> filters;
  };
  // The filter comes from the suggested name's extension, labelled with the given filter name or
  // else with the extension itself. Without an extension there is no filter, so the label MD for
  // notes is dropped.
  const SaveCase saves[] = {
      {"notes", DialogText{std::nullopt, "MD"}, {}},
      {"notes.", std::nullopt, {}},
      {".hidden", std::nullopt, {}},
      {"page.tar.gz", std::nullopt, {{"gz", {"gz"}}}},
      {"Page.docx", DialogText{"Export", "DOCX"}, {{"DOCX", {"docx"}}}},
      {"Page.md", DialogText{"Export", std::nullopt}, {{"md", {"md"}}}},
  };
  for (const auto& c : saves) {
    auto d = save_dialog(shell, "main", SaveArgs{c.name, c.text});
    const auto& r = d.request();
    EXPECT_EQ(r.parent, "main");
    EXPECT_EQ(r.file_name, c.name);
    EXPECT_EQ(r.filters, c.filters) << c.name;
    EXPECT_EQ(r.title, c.text ? c.text->title : std::nullopt) << c.name;
    EXPECT_FALSE(r.directory);
    EXPECT_FALSE(d.save_file()) << "a scripted cancel";
  }
  // An open dialog takes its filters from the caller as they are; of the text, the title is used
  // and the filter name is not.
  OpenArgs open{DialogText{"Restore a backup", "ignored"},
                {{"Backups", {"vnotes"}}, {"Everything", {"vnotes", "zip"}}}};
  auto d = open_dialog(shell, "main", open);
  EXPECT_EQ(d.request().title, "Restore a backup");
  EXPECT_EQ(d.request().filters, (std::vector<DialogFilter>{{"Backups", {"vnotes"}}, {"Everything", {"vnotes", "zip"}}}));
  EXPECT_FALSE(d.request().file_name);
  EXPECT_FALSE(open_dialog(shell, "main", OpenArgs{}).request().title) << "the plug-in's own title";
}

TEST(WholeFile, ReplacesOrLeavesTheOldFile) {
  TempDir dir;
  const fs::path target = dir.path / "notes.md";

  ASSERT_TRUE(write_whole_file(target, "first"));
  EXPECT_EQ(slurp(target), "first");

  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(write_whole_file(target, std::string(100000, 'x')));
  EXPECT_EQ(slurp(target), std::string(100000, 'x'));
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the old file's permission bits stay";

  // A writer that fails: the old file stays and nothing is left beside it.
  auto failed = replace_file(target, [](const fs::path& temp) -> base::Result<void, ShellError> {
    std::ofstream(temp) << "half";
    return base::Err(ShellError::io("No space left on device"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "i/o error: No space left on device");
  EXPECT_EQ(slurp(target), std::string(100000, 'x'));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"notes.md"});

  // Through a link the linked file is written and the link stays.
  const fs::path link = dir.path / "link.md";
  fs::create_symlink(target, link);
  // Putting a new file in the link's own place would turn the link into a regular file and leave
  // the target old, so both are checked.
  ASSERT_TRUE(write_whole_file(link, "via link"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(target), "via link");

  auto missing = write_whole_file(dir.path / "gone" / "x.md", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "i/o error: No such file or directory");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"link.md", "notes.md"}));
}
