#include "app_notes_lib/device_keys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "app_notes_lib/app.h"
#include "app_notes_lib/commands.h"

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

  SecretEntry entry() {
    return {[this]() -> std::optional<std::string> {
              if (!up) return std::nullopt;
              if (!echo && value) return *value + "0";
              return value;
            },
            [this](std::string_view text) {
              if (!up) return false;
              value = std::string(text);
              return true;
            }};
  }
};

class DeviceKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("velkora-device-keys-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  void put_file(const std::string& text) { std::ofstream(dir / kFile, std::ios::binary) << text; }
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
  EXPECT_EQ(to_hex(std::string("\x00\x7f\x80\xff\x0a", 5)), "007f80ff0a");
  struct Case {
    std::string_view text;
    std::optional<std::string> bytes;
  };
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
  Case cases[] = {{"no store", {false, true, std::nullopt}},
                  {"a store that reads back another text", {true, false, std::nullopt}}};
  for (Case& c : cases) {
    fs::remove(dir / kFile);
    auto r = store(c.store.entry(), dir, "\xab\xcd");
    ASSERT_TRUE(r) << c.what << ": " << r.error().to_string();
    EXPECT_TRUE(*r) << c.what;
    EXPECT_EQ(file(), "abcd") << c.what;
    EXPECT_EQ(mode(), 0600u) << c.what;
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
  ASSERT_EQ(::chmod((dir / kFile).c_str(), 0644), 0);
  ASSERT_TRUE(write_file(dir / kFile, "new"));
  EXPECT_EQ(file(), "new");
  EXPECT_EQ(mode(), 0600u);
  // Nothing of the write is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  // A folder that cannot be made is the i/o error.
  std::ofstream(dir / "plain") << "x";
  auto r = store(SecretEntry{}, dir / "plain" / "sub", "\x01");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string().rfind("i/o error: ", 0), 0u) << r.error().to_string();
}

// The commands through the table, answered into a sink.
struct Answer {
  int status = 0;
  std::string data;
};

class DeviceKeyCommands : public DeviceKeys {
 protected:
  void SetUp() override {
    DeviceKeys::SetUp();
    app.shell = &shell;
    app.app_dir = dir;
    app.device_secret = store.entry();
  }
  Answer call(std::string command, std::string body, bool bytes = false) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    auto inv = desktop_shell::Invocation::detached(std::move(command), std::move(body), bytes, "main",
                                                   [promise](int status, std::string_view, std::string data) {
                                                     promise->set_value({status, std::move(data)});
                                                   });
    EXPECT_TRUE(command_handler(app, inv));
    inv.reset();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
  }
  // Framed: an empty JSON object, then the record.
  Answer set(std::string record) {
    std::string body("\x02\x00\x00\x00{}", 6);
    return call("device_keys_set", body + record, true);
  }

  ScriptedStore store;
  desktop_shell::Shell shell{desktop_shell::ShellOptions{}};
  App app;
};

TEST_F(DeviceKeyCommands, TheFlagFollowsWhereTheRecordLives) {
  EXPECT_EQ(call("device_keys_info", "null").data, R"({"inFile":false})");
  store.up = false;
  Answer a = set("\x01\x02");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.data, R"({"inFile":true})");
  EXPECT_EQ(call("device_keys_info", "null").data, R"({"inFile":true})");
  EXPECT_EQ(call("device_keys_get", "null").data, "\x01\x02");
  store.up = true;
  EXPECT_EQ(set("\x03").data, R"({"inFile":false})");
  EXPECT_FALSE(fs::exists(dir / kFile));
  EXPECT_EQ(call("device_keys_get", "null").data, "\x03");
  EXPECT_EQ(call("device_keys_info", "null").data, R"({"inFile":false})");
  // A failed command leaves the flag alone.
  store.up = false;
  ASSERT_EQ(set("\x04").status, 200);
  app.app_dir = dir / kFile / "sub";
  Answer failed = set("\x05");
  EXPECT_EQ(failed.status, 400);
  EXPECT_NE(failed.data.find("i/o error: "), std::string::npos) << failed.data;
  EXPECT_EQ(call("device_keys_info", "null").data, R"({"inFile":true})");
  EXPECT_EQ(set("short").status, 400);
}

TEST_F(DeviceKeyCommands, RebindDevice) {
  EXPECT_EQ(call("rebind_device", R"({"from":"desktop","to":"desktop"})").data, "null");
  EXPECT_EQ(call("rebind_device", R"({"from":"desktop","to":"4f2a"})").data, "null");
  Answer bad = call("rebind_device", R"({"from":"desktop"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.data.find("to"), std::string::npos) << bad.data;
}

}  // namespace
