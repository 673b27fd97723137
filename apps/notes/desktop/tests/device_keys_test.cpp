/*
 * Checks how the device-key record is kept: as hex text in a secret store when that store works,
 * otherwise in a private file in the application's folder. The tests go from the hex conversion
 * through load and store with scripted stores, then through the adapter for a result-returning
 * store, and last through the commands, which also report where the record lives.
 */
#include "app_notes_lib/device_keys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "commands_harness.h"

using namespace app_notes_lib;
using namespace app_notes_lib::device_keys;
namespace fs = std::filesystem;

namespace {

// A secret store scripted by the test: `up` false fails every call; `echo`
// false keeps what is written but reads back something else.
struct ScriptedStore {
  bool up = true;
  bool echo = true;
  std::optional<std::string> value;

  // The three functions capture this, so the entry reads and changes the live store, and a test
  // can flip `up` after handing the entry out. The store must stay in place for as long as an
  // entry made from it is used.
  SecretEntry entry() {
    return {[this]() -> std::optional<std::string> {
              if (!up) return std::nullopt;
              // One extra digit makes the text differ from what was written: 01fe comes back as
              // 01fe0.
              if (!echo && value) return *value + "0";
              return value;
            },
            [this](std::string_view text) {
              if (!up) return false;
              value = std::string(text);
              return true;
            },
            [this] {
              value.reset();
              return up;
            }};
  }
};

class DeviceKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time apart. Clearing the
    // folder first drops what an earlier run with the same id left behind.
    dir = fs::temp_directory_path() / ("velkora-device-keys-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  void put_file(const std::string& text) { std::ofstream(dir / kFile, std::ios::binary) << text; }
  // A missing file gives nullopt and an empty file an empty string; the test of the empty record
  // relies on the difference.
  std::optional<std::string> file() const {
    std::ifstream in(dir / kFile, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  unsigned mode() const {
    struct stat st {};
    EXPECT_EQ(::stat((dir / kFile).c_str(), &st), 0);
    return st.st_mode & 0777;
  }

  fs::path dir;
};

TEST(DeviceKeysHex, BothWays) {
  EXPECT_EQ(to_hex(""), "");
  // The length is passed because the bytes begin with a NUL, where a plain C string would end.
  EXPECT_EQ(to_hex(std::string("\x00\x7f\x80\xff\x0a", 5)), "007f80ff0a");
  struct Case {
    std::string_view text;
    std::optional<std::string> bytes;
  };
  // Both letter cases are read, but an odd count, a space or a sign is refused. The last two
  // matter because common number parsers would let some of them through.
  const Case cases[] = {
      {"", std::string()},
      {"007f80ff", std::string("\x00\x7f\x80\xff", 4)},
      {"ABcdEF", std::string("\xab\xcd\xef")},
      {"abc", std::nullopt},
      {"0g", std::nullopt},
      {"0 ", std::nullopt},
      {"+1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(from_hex(c.text), c.bytes) << c.text;
}

TEST_F(DeviceKeys, LoadPrefersTheStoreAndFallsBackToTheFile) {
  struct Case {
    const char* what;
    bool store_up;
    std::optional<std::string> in_store;
    std::optional<std::string> in_file;
    std::string record;
    bool from_file;
  };
  // A store that answers decides, even with unusable text: xyz gives an empty record, and 0304 in
  // the file is not tried. The file counts when the store fails or has no entry, and a file that
  // yields no bytes leaves in_file false.
  const Case cases[] = {
      {"the store's record", true, "0102", "0304", "\x01\x02", false},
      {"a broken store, the file", false, "0102", "0304", "\x03\x04", true},
      {"no entry, the file with a line feed", true, std::nullopt, "0a0B\n", "\x0a\x0b", true},
      {"an odd number of digits", true, std::nullopt, "abc", "", false},
      {"a character that is no digit", true, std::nullopt, "zz", "", false},
      {"an empty file", true, std::nullopt, "", "", false},
      {"nothing anywhere", true, std::nullopt, std::nullopt, "", false},
      {"invalid text in the store", true, "xyz", "0304", "", false},
  };
  for (const Case& c : cases) {
    fs::remove(dir / kFile);
    if (c.in_file) put_file(*c.in_file);
    ScriptedStore store{c.store_up, true, c.in_store};
    Loaded got = load(store.entry(), dir);
    EXPECT_EQ(got.record, c.record) << c.what;
    EXPECT_EQ(got.in_file, c.from_file) << c.what;
  }
  EXPECT_EQ(load(SecretEntry{}, dir / "missing").record, "");
}

TEST_F(DeviceKeys, StoreUsesTheStoreWhenItReadsBackTheRecord) {
  // An older file must go once the store has taken the record, or it could come back as the
  // current one when the store is down.
  put_file("stale");
  ScriptedStore keyring;
  auto r = store(keyring.entry(), dir, std::string("\x01\xfe", 2));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_FALSE(*r);
  EXPECT_EQ(keyring.value, "01fe");
  EXPECT_FALSE(fs::exists(dir / kFile));
}

TEST_F(DeviceKeys, StoreFallsBackToAPrivateFile) {
  struct Case {
    const char* what;
    ScriptedStore store;
  };
  // In the second row the store accepts abcd but reads back abcd0, so a successful write alone is
  // not enough to trust it with the record. The rows are not const because writing changes their
  // stores.
  Case cases[] = {{"no store", {false, true, std::nullopt}},
                  {"a store that reads back another text", {true, false, std::nullopt}}};
  for (Case& c : cases) {
    fs::remove(dir / kFile);
    auto r = store(c.store.entry(), dir, "\xab\xcd");
    ASSERT_TRUE(r) << c.what << ": " << r.error().to_string();
    EXPECT_TRUE(*r) << c.what;
    EXPECT_EQ(file(), "abcd") << c.what;
    EXPECT_EQ(mode(), 0600u) << c.what;
    // The temporary store lives until the end of this statement, long enough for load to call the
    // entry that points into it. Being down, it forces the read from the file.
    Loaded back = load(ScriptedStore{false, true, std::nullopt}.entry(), dir);
    EXPECT_EQ(back.record, "\xab\xcd");
    EXPECT_TRUE(back.in_file);
  }
  // The empty record is stored as the empty text and reads as none.
  ASSERT_TRUE(store(SecretEntry{}, dir, ""));
  EXPECT_EQ(file(), "");
  EXPECT_EQ(load(SecretEntry{}, dir).record, "");
  EXPECT_FALSE(load(SecretEntry{}, dir).in_file);
}

TEST_F(DeviceKeys, TheFileIsReplacedWholeAndNeverReusedWithAWiderMode) {
  put_file("old");
  // The old file starts out readable by everyone. The new one must not inherit that, so the mode
  // after the write has to be 0600 and not 0644.
  ASSERT_EQ(::chmod((dir / kFile).c_str(), 0644), 0);
  ASSERT_TRUE(write_file(dir / kFile, "new"));
  EXPECT_EQ(file(), "new");
  EXPECT_EQ(mode(), 0600u);
  // Nothing of the write is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  // A folder that cannot be made is the i/o error.
  std::ofstream(dir / "plain") << "x";
  // The parent is a regular file, so no folder can be made beneath it, whatever rights the test
  // runs with.
  auto r = store(SecretEntry{}, dir / "plain" / "sub", "\x01");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string().rfind("i/o error: ", 0), 0u) << r.error().to_string();
}

// A store with the process store's shape: results, with a failure as text.
struct ResultStore {
  bool up = true;
  // The transparent std::less<> lets find take a string_view without building a string first.
  std::map<std::string, std::string, std::less<>> entries;
  base::Result<std::optional<std::string>, std::string> get(std::string_view name) {
    if (!up) return base::Err(std::string("locked"));
    auto it = entries.find(name);
    return it == entries.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  base::Result<void, std::string> set(std::string_view name, std::string_view text) {
    if (!up) return base::Err(std::string("locked"));
    entries[std::string(name)] = std::string(text);
    return {};
  }
  base::Result<void, std::string> delete_(std::string_view name) {
    if (!up) return base::Err(std::string("locked"));
    entries.erase(std::string(name));
    return {};
  }
};

TEST_F(DeviceKeys, TheEntryOfTheProcessStore) {
  // The test keeps its own share of the store so that it can look inside and lock it after the
  // entry is made. The entry turns the store's locked errors into nullopt or false.
  auto keyring = std::make_shared<ResultStore>();
  SecretEntry entry = entry_of(keyring);
  ASSERT_TRUE(store(entry, dir, "\x09"));
  EXPECT_EQ(keyring->entries.at(std::string(kEntry)), "09");
  EXPECT_EQ(load(entry, dir).record, "\x09");
  EXPECT_TRUE(entry.remove());
  EXPECT_TRUE(keyring->entries.empty());
  keyring->up = false;
  EXPECT_EQ(entry.get(), std::nullopt);
  EXPECT_FALSE(entry.set("00"));
  EXPECT_FALSE(entry.remove());
}

// The commands through the table, over real states in a temporary folder.
class DeviceKeyCommands : public ::testing::Test {
 protected:
  void SetUp() override { h.app.device_secret = keyring.entry(); }
  app_notes_test::Answer set(const std::string& record) {
    return h.call_bytes("device_keys_set", app_notes_test::frame("{}", record));
  }
  std::string info() { return h.call("device_keys_info", "null").data; }
  fs::path file() const { return h.app.app_dir / kFile; }

  // Declared before the harness and so destroyed after it, because the application's entry points
  // into this store.
  ScriptedStore keyring;
  app_notes_test::Harness h{"device-keys"};
};

TEST_F(DeviceKeyCommands, TheFlagFollowsWhereTheRecordLives) {
  EXPECT_EQ(info(), R"({"inFile":false})");
  // With the store down the record goes to the file; the next set, with the store up again, moves
  // it back and deletes the file.
  keyring.up = false;
  auto a = set("\x01\x02");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.data, R"({"inFile":true})");
  EXPECT_EQ(info(), R"({"inFile":true})");
  auto got = h.call("device_keys_get", "null");
  EXPECT_TRUE(got.bytes);
  EXPECT_EQ(got.data, "\x01\x02");
  keyring.up = true;
  EXPECT_EQ(set("\x03").data, R"({"inFile":false})");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(h.call("device_keys_get", "null").data, "\x03");
  EXPECT_EQ(info(), R"({"inFile":false})");
  // A failed command leaves the flag alone.
  keyring.up = false;
  ASSERT_EQ(set("\x04").status, 200);
  fs::path saved = h.app.app_dir;
  // The record's file exists by now, so no folder can be made beneath it and the write fails. The
  // real folder is put back before the checks because file() is built from it.
  h.app.app_dir = file() / "sub";
  auto failed = set("\x05");
  h.app.app_dir = saved;
  EXPECT_EQ(failed.status, 400);
  EXPECT_NE(failed.data.find("i/o error: "), std::string::npos) << failed.data;
  EXPECT_EQ(info(), R"({"inFile":true})");
  EXPECT_EQ(h.call_bytes("device_keys_set", "sho").status, 400);
  // "store_clear" forgets the record in both places.
  keyring.up = true;
  // The file still holds the record 04 written above, so both places are filled before the clear.
  keyring.value = "0a";
  EXPECT_EQ(h.call("store_clear", "{}").data, "null");
  EXPECT_EQ(keyring.value, std::nullopt);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(DeviceKeyCommands, RebindDevice) {
  // Rebinding a device to its own name is accepted, even before the test has made a notebook.
  EXPECT_EQ(h.call("rebind_device", R"({"from":"desktop","to":"desktop"})").data, "null");
  ASSERT_TRUE(h.ask(R"({"type":"createNotebook","name":"Work","id":"nb-1","now":1000})").contains("ok"));
  EXPECT_EQ(h.call("rebind_device", R"({"from":"desktop","to":"4f2a"})").data, "null");
  auto bad = h.call("rebind_device", R"({"from":"desktop"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.data.find("to"), std::string::npos) << bad.data;
}

}  // namespace
