/*
 * Checks how launch arguments become file paths, how extensions and display names are judged, and
 * how the queue drops repeats. The URL, extension and name tests only handle text and the queue
 * test uses invented paths, so none of them needs a file on disk. The argument tests create real
 * files in a temporary folder, because paths_from_args keeps only what exists.
 */
#include "app_common/launch.h"

#include <fstream>
#include <random>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace app_common::launch;

namespace {

// Two random numbers make the folder name, so runs side by side are unlikely to meet. Removal
// takes an error_code, so a failed cleanup does not throw from the destructor.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("launch-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path file(const std::string& name, const std::string& text = "x") const {
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // path is returned.
    std::ofstream(path_ / name) << text;
    return path_ / name;
  }

 private:
  fs::path path_;
};

}  // namespace

TEST(FileUrl, Table) {
  struct Case {
    std::string url;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file:///home/u/My%20Notes.md", "/home/u/My Notes.md"},
      {"file://localhost/tmp/a.md", "/tmp/a.md"},
      {"FILE:///tmp/a.md", "/tmp/a.md"},
      {"file:///C:/x.md", "C:/x.md"},
      {"file:///a+b%2B", "/a+b+"},
      {"file:///%c3%a9", "/\xc3\xa9"},
      {"File:///tmp/a.md", std::nullopt},
      {"file://server/a.md", std::nullopt},
      {"file:///tmp/a%2", std::nullopt},
      {"file:///tmp/a%", std::nullopt},
      {"file:///tmp/%zz", std::nullopt},
      {"file:///tmp/%ff", std::nullopt},
      {"file:///tmp/a.md%00.txt", std::nullopt},
      {"file://", std::nullopt},
      {"file://localhost", std::nullopt},
      {"file:/", std::nullopt},
      {"/tmp/a.md", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_url_path(c.url), c.path) << c.url;
}

// The call leaves out the table and so uses the default one. Only the text after the last dot
// counts, which refuses "a.md.bak", and "dir.md/" has an empty last component.
TEST(Openable, Table) {
  struct Case {
    const char* name;
    bool ok;
  };
  const Case cases[] = {{"a.MD", true},       {"b.Docx", true},    {"c.vnotes", true},
                        {"/x/y.onepkg", true}, {"d.txt", false},    {"noext", false},
                        {".md", false},        {"a.", false},       {"a.md.bak", false},
                        {"a.\xff", false},     {"a.htm", true},     {"dir.md/", false}};
  for (const auto& c : cases) EXPECT_EQ(openable(c.name), c.ok) << c.name;
}

TEST(FileName, LastComponentAsText) {
  EXPECT_EQ(file_name("/a/b/c.md"), "c.md");
  EXPECT_EQ(file_name("/a/b/"), "");
  EXPECT_EQ(file_name("/a/\xff.md"), "\xef\xbf\xbd.md");
}

TEST(PathsFromArgs, KeepsExistingFilesInOrder) {
  TempDir dir;
  fs::path a = dir.file("a.md");
  fs::path b = dir.file("My Notes.md");
  fs::create_directories(dir.path() / "folder.md");
  std::vector<std::string> args = {"velkora-notes",
                                   "--smoke",
                                   "-x",
                                   "",
                                   "a.md",
                                   "file://" + dir.path().string() + "/My%20Notes.md",
                                   "missing.md",
                                   "folder.md",
                                   "\xff.md",
                                   b.string(),
                                   "File://" + a.string()};
  auto got = paths_from_args(args, dir.path());
  EXPECT_EQ(got, (std::vector<fs::path>{dir.path() / "a.md", b, b}));
}

// The one argument names a real file but sits at index 0, which is skipped as the program name.
TEST(PathsFromArgs, SkipsTheProgram) {
  TempDir dir;
  dir.file("a.md");
  std::vector<std::string> args = {"a.md"};
  EXPECT_TRUE(paths_from_args(args, dir.path()).empty());
}

TEST(LaunchQueue, QueuesEachPathOnceUntilTaken) {
  LaunchQueue q;
  // Paths compare by component, so "/t//a.md" equals "/t/a.md" and four paths leave two in the
  // queue.
  std::vector<fs::path> first = {"/t/a.md", "/t//a.md", "/t/b.txt", "/t/a.md"};
  EXPECT_TRUE(q.push(first));
  EXPECT_EQ(q.size(), 2u);
  std::vector<fs::path> again = {"/t/a.md"};
  EXPECT_FALSE(q.push(again));
  std::vector<fs::path> more = {"/t/c.DOCX", "/t/noext"};
  EXPECT_TRUE(q.push(more));
  auto t = q.take();
  EXPECT_EQ(t.openable, (std::vector<fs::path>{"/t/a.md", "/t/c.DOCX"}));
  EXPECT_EQ(t.unsupported, (std::vector<fs::path>{"/t/b.txt", "/t/noext"}));
  EXPECT_EQ(q.size(), 0u);
  // Taking forgets the paths, so one seen before counts as new again.
  EXPECT_TRUE(q.push(again));
  std::vector<fs::path> none;
  EXPECT_FALSE(q.push(none));
}
