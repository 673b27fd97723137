/*
 * Tests the recent list at three levels: the pure list and its JSON form, the session working on
 * real files, and the storage below it. Session tests mostly write or compare the raw bytes of
 * recent.json, so the file format is pinned along with the behaviour. Each test that touches the
 * disk gets its own temporary folder, removed when the test ends.
 */
#include "app_common/session.h"

#include <sys/stat.h>

#include <fstream>
#include <random>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace app_common::session;

namespace {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("app-common-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The owner's rights are added back first, as a folder without them could not be emptied.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads the bytes as they are; a file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream closes on return, so the code under test sees the full text.
void spit(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Builds an entry with a path and no blob, whose key is therefore its path.
RecentEntry folder(std::string name, std::string path, double at = 1) {
  return {std::move(name), std::move(path), std::nullopt, at};
}

// Reduces a list to its keys, so that one comparison checks both content and order.
std::vector<std::string> keys(const std::vector<RecentEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.key());
  return out;
}

}  // namespace

TEST(PushRecent, KeepsTheNewestTenAndReportsWhatLeft) {
  std::vector<RecentEntry> list;
  // Eleven pushes, n0 to n10: the last one drops /p0, which leaves /p10 in front and /p1 at the
  // end.
  for (int i = 0; i < 11; ++i) push_recent(list, folder("n" + std::to_string(i), "/p" + std::to_string(i)));
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front().key(), "/p10");
  EXPECT_EQ(list.back().key(), "/p1");

  // The same key leaves first, then the tail, in order.
  auto removed = push_recent(list, folder("new", "/p5"));
  // /p5 was in the list, so the length stays ten and nothing leaves from the end; the next push
  // has a new key and drives out /p1.
  EXPECT_EQ(keys(removed), (std::vector<std::string>{"/p5"}));
  EXPECT_EQ(list.front().name, "new");
  removed = push_recent(list, folder("x", "/x"));
  EXPECT_EQ(keys(removed), (std::vector<std::string>{"/p1"}));
}

// Key "Work" matches two entries here: one by its name, as it has no path, and one whose path is
// the text "Work". The third is only named "Work"; its key is "/w", so it stays.
TEST(PushRecent, PathlessEntriesAreKeyedByName) {
  std::vector<RecentEntry> list = {{"Work", std::nullopt, std::nullopt, 1}, folder("other", "Work"),
                                   folder("Work", "/w")};
  auto removed = push_recent(list, {"Work", std::nullopt, std::nullopt, 2});
  EXPECT_EQ(removed.size(), 2u);
  EXPECT_EQ(keys(list), (std::vector<std::string>{"Work", "/w"}));
}

TEST(PushRecent, RemovedCopiesKeepTheBlobTheNewEntryUses) {
  std::vector<RecentEntry> list = {{"A", std::nullopt, "blob1", 1}, {"B", std::nullopt, "blob2", 1}};
  auto removed = push_recent(list, {"A", std::nullopt, "blob1", 2});
  ASSERT_EQ(removed.size(), 1u);
  // Both the old and the new entry name blob1, so the returned copy no longer carries the id.
  EXPECT_FALSE(removed[0].blob_id.has_value());
}

// Compares the full text, which fixes the key order, the explicit nulls and the fraction on whole
// numbers: 5 is written as 5.0.
TEST(RecentCodec, WritesAllFourKeysCompactly) {
  std::vector<RecentEntry> list = {{"Café", "/n", std::nullopt, 5}, {"b", std::nullopt, "x", 1.5}};
  EXPECT_EQ(encode_recent(list),
            "[{\"name\":\"Café\",\"path\":\"/n\",\"blobId\":null,\"openedAt\":5.0},"
            "{\"name\":\"b\",\"path\":null,\"blobId\":\"x\",\"openedAt\":1.5}]");
  auto back = decode_recent(encode_recent(list));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, list);
}

// Accepted are objects with unknown keys or without a path, and arrays of four. A missing or
// mistyped time, a repeated key, a three-value array and empty text are refused.
TEST(RecentCodec, ReadsEveryAcceptedFormAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {R"([{"openedAt":1,"name":"a","extra":[1]}])", true},
      {R"([["a","/p",null,2]])", true},
      {R"([{"name":"a","path":null,"openedAt":1.25}])", true},
      {"[]", true},
      {"{}", false},
      {"[1,2]", false},
      {R"([{"name":"a"}])", false},
      {R"([{"name":"a","openedAt":"1"}])", false},
      {R"([{"name":"a","name":"b","openedAt":1}])", false},
      {R"([{"name":"a","path":3,"openedAt":1}])", false},
      {R"([["a","/p",null]])", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_recent(c.text).has_value(), c.ok) << c.text;
}

TEST(Session, MissingFileIsEmptyAndCreatesNothing) {
  TempDir dir;
  DirStorage storage(dir.path() / "app");
  Session s(storage);
  auto list = s.recent();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  // Reading must not create the storage folder; only a write does.
  EXPECT_FALSE(fs::exists(dir.path() / "app"));
}

TEST(Session, UnreadableListsReadEmptyAndTheNextAddReplacesThem) {
  // The last case is an empty file: it exists, so its text is decoded and refused, unlike a
  // missing one.
  for (const char* bad : {"{}", "[1,2]", R"([{"name":"a"}])", ""}) {
    TempDir dir;
    spit(dir.path() / "recent.json", bad);
    DirStorage storage(dir.path());
    Session s(storage);
    ASSERT_TRUE(s.recent());
    EXPECT_TRUE(s.recent()->empty()) << bad;
    ASSERT_TRUE(s.add_recent(folder("n", "/n", 3)));
    EXPECT_EQ(slurp(dir.path() / "recent.json"),
              R"([{"name":"n","path":"/n","blobId":null,"openedAt":3.0}])");
  }
}

TEST(Session, AddRemoveAndFindOnARealFolder) {
  TempDir dir;
  // Two folder levels are missing, and the first write has to create both.
  DirStorage storage(dir.path() / "nested" / "app");
  Session s(storage);
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(s.add_recent(folder("n" + std::to_string(i), "/p" + std::to_string(i))));
  auto list = s.recent();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 10u);
  EXPECT_EQ(list->back().key(), "/p1");

  ASSERT_TRUE(s.add_recent(folder("renamed", "/p3", 9)));
  list = s.recent();
  EXPECT_EQ(list->front().name, "renamed");
  // /p3 was already listed, so adding it again renames the entry without changing the length.
  EXPECT_EQ(list->size(), 10u);

  auto found = s.recent_path("/p3");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->name, "renamed");
  ASSERT_TRUE(s.add_recent({"Loose", std::nullopt, std::nullopt, 1}));
  // "Loose" is a name without a path, and recent_path looks at paths only.
  EXPECT_FALSE(*s.recent_path("Loose"));

  std::string before = slurp(dir.path() / "nested" / "app" / "recent.json");
  ASSERT_TRUE(s.remove_recent("nothing"));
  // Removing an unknown key still rewrites the file, which must come out byte for byte the same.
  EXPECT_EQ(slurp(dir.path() / "nested" / "app" / "recent.json"), before);
  auto after = s.remove_recent("/p3");
  ASSERT_TRUE(after);
  EXPECT_FALSE(*s.recent_path("/p3"));
  // A successful write leaves no temporary file, as the rename has moved it.
  EXPECT_FALSE(fs::exists(dir.path() / "nested" / "app" / ".recent.json.tmp"));
}

TEST(Session, RemoveOnAMissingFileWritesAnEmptyList) {
  TempDir dir;
  DirStorage storage(dir.path());
  Session s(storage);
  ASSERT_TRUE(s.remove_recent("x"));
  EXPECT_EQ(slurp(dir.path() / "recent.json"), "[]");
}

// A time stored as an integer is read as a double, and the rewrite forced by remove_recent adds
// ".0". The absent blobId comes back as an explicit null.
TEST(Session, IntegralTimesComeBackWithAFraction) {
  TempDir dir;
  spit(dir.path() / "recent.json", R"([{"name":"a","path":"/a","openedAt":1700000000000}])");
  DirStorage storage(dir.path());
  Session s(storage);
  ASSERT_TRUE(s.remove_recent("zzz"));
  EXPECT_EQ(slurp(dir.path() / "recent.json"),
            R"([{"name":"a","path":"/a","blobId":null,"openedAt":1700000000000.0}])");
}

TEST(Session, AFailedWriteLeavesTheOldList) {
  TempDir dir;
  DirStorage storage(dir.path());
  Session s(storage);
  ASSERT_TRUE(s.add_recent(folder("a", "/a")));
  std::string before = slurp(dir.path() / "recent.json");
  // A folder under the temporary name makes opening it for writing fail, so the rename is never
  // reached and the old list survives.
  fs::create_directories(dir.path() / ".recent.json.tmp");
  auto r = s.add_recent(folder("b", "/b"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SessionError::Kind::Io);
  EXPECT_EQ(r.error().to_string().rfind("storage error: ", 0), 0u);
  EXPECT_EQ(slurp(dir.path() / "recent.json"), before);
}

// Something is there, so this is not the missing-file case: the failure must surface instead of
// reading as an empty list.
TEST(Session, AFolderInTheFilesPlaceIsAnIoError) {
  TempDir dir;
  fs::create_directories(dir.path() / "recent.json");
  DirStorage storage(dir.path());
  Session s(storage);
  auto r = s.recent();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SessionError::Kind::Io);
}

TEST(DirStorage, RefusesInvalidNames) {
  TempDir dir;
  DirStorage storage(dir.path());
  // One name for each rule: empty, leading dot, path separator and a letter outside ASCII.
  for (const char* name : {"", ".hidden", "a/b", "ä"}) {
    auto r = storage.read(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind, SessionError::Kind::InvalidName);
    EXPECT_FALSE(storage.write(name, "x"));
  }
  EXPECT_EQ(SessionError::invalid_name("a/b").to_string(), "invalid storage name \"a/b\"");
  EXPECT_EQ(SessionError::io("denied").to_string(), "storage error: denied");
  EXPECT_TRUE(valid_storage_name("notebooks.json"));
  EXPECT_TRUE(valid_storage_name("a-b_c.d"));
}

TEST(DirStorage, NonUtf8FileIsAnIoError) {
  TempDir dir;
  // The byte 0xff occurs in no valid UTF-8 text, so the read itself works and the check after it
  // fails.
  spit(dir.path() / "recent.json", "\xff\xfe");
  DirStorage storage(dir.path());
  auto r = storage.read("recent.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SessionError::Kind::Io);
}

TEST(Clock, NowIsWholeMilliseconds) {
  double t = now_ms();
  EXPECT_GT(t, 1.6e12);
  // The trip through long long would drop a fraction, so equality shows there is none. The lower
  // bound above would also catch a value in seconds.
  EXPECT_EQ(t, static_cast<double>(static_cast<long long>(t)));
}
