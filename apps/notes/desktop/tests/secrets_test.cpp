/*
 * Exercises the secret storage that prefers the system keyring and falls back to an owner-only
 * file for AI key names. NotesSecrets wraps an inner store: a write goes to the inner store and is
 * read back, and the file takes over if either step fails, while other names just get the inner
 * store's error. The in_file() flag tells where the key was last found or put. Most tests script
 * the inner store, two use the real keyring under special environments, and the last ones reach
 * the same storage through the JSON commands.
 */
#include "app_notes_lib/secrets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "app_notes_lib/commands.h"

using namespace app_notes_lib::secrets;
using app_common::ConnectorErrorKind;
namespace fs = std::filesystem;

namespace {

// An inner store whose behaviour each case scripts.
class ScriptedStore final : public SecretStore {
 public:
  // Each operation can be made to fail by itself, so a test can combine, for instance, a write
  // that works with a read that does not.
  bool fail_get = false, fail_set = false, fail_delete = false;
  // Answers this on every read-back instead of what was stored.
  std::optional<std::string> read_back;
  // Tests also fill this directly, to place a secret in the system store without passing through
  // NotesSecrets.
  std::map<std::string, std::string> entries;
  std::mutex mutex;

  base::Result<std::optional<std::string>, ConnectorError> get(std::string_view name) override {
    std::lock_guard lock(mutex);
    // A failing read is checked first, so it wins over a scripted read_back.
    if (fail_get) return base::Err(app_common::storage_err("no bus"));
    if (read_back) return read_back;
    auto it = entries.find(std::string(name));
    return it == entries.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  base::Result<void, ConnectorError> set(std::string_view name, std::string_view secret) override {
    std::lock_guard lock(mutex);
    if (fail_set) return base::Err(app_common::storage_err("no bus"));
    entries[std::string(name)] = std::string(secret);
    return {};
  }
  base::Result<void, ConnectorError> delete_(std::string_view name) override {
    std::lock_guard lock(mutex);
    if (fail_delete) return base::Err(app_common::storage_err("no bus"));
    // Erasing a name that is absent does nothing, so deletion succeeds for unknown names too.
    entries.erase(std::string(name));
    return {};
  }
};

// The fixture and NotesSecrets share the same inner store, so changing a flag between two calls
// changes what the next call meets. The app directory is not created here; whether it appears
// later is part of what the tests observe.
struct NotesSecretsTest : ::testing::Test {
  fs::path root;
  std::shared_ptr<ScriptedStore> inner = std::make_shared<ScriptedStore>();
  std::unique_ptr<NotesSecrets> store;

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "secrets-test-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    store = std::make_unique<NotesSecrets>(root / "app" / "secrets", inner);
  }
  void TearDown() override { fs::remove_all(root); }

  // Reads the raw bytes past the store, so a test can tell what is in the file from what get()
  // answers.
  std::string file_text(std::string_view name) {
    std::ifstream in(store->file_of(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Plants a file as if it came from elsewhere. The mode is set after writing because the process
  // umask would otherwise narrow it.
  void put_file(std::string_view name, std::string_view text, mode_t mode) {
    fs::create_directories(store->file_of(name).parent_path());
    std::ofstream(store->file_of(name), std::ios::binary) << text;
    ::chmod(store->file_of(name).c_str(), mode);
  }
  unsigned mode_of(const fs::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    // The mask drops the file type bits and keeps only the permissions.
    return st.st_mode & 0777;
  }
};

}  // namespace

TEST(Secrets, AiEntryNames) {
  struct Case { std::string name; bool ai; };
  // The part after the prefix must be non-empty and made of lowercase letters, digits or hyphens.
  // Length plays no part in this answer.
  const Case cases[] = {
      {"velkora-ai-anthropic", true}, {"velkora-ai-openai", true}, {"velkora-ai-a-1", true},
      {"velkora-ai-", false},       // the bare prefix
      {"velkora-ai-OpenAI", false}, // upper case
      {"velkora-ai-open_ai", false}, {"velkora-notes-device-keys", false}, {"", false},
      {"velkora-ai-" + std::string(59, 'x'), true},  // 70 bytes: still an AI name
  };
  for (const auto& c : cases) EXPECT_EQ(is_ai_entry(c.name), c.ai) << c.name;
}

TEST_F(NotesSecretsTest, FlagFollowsWhereTheKeyLives) {
  const std::string ai = "velkora-ai-anthropic";
  // Found in the system store.
  inner->entries[ai] = "k1";
  EXPECT_EQ(*store->get(ai), std::optional<std::string>("k1"));
  EXPECT_FALSE(store->in_file());
  // The store breaks: the write lands in the file.
  inner->fail_set = inner->fail_get = true;
  ASSERT_TRUE(store->set(ai, "k2"));
  EXPECT_TRUE(store->in_file());
  // The inner read still fails here, and the file answers in its place without an error.
  EXPECT_EQ(*store->get(ai), std::optional<std::string>("k2"));
  EXPECT_TRUE(store->in_file());
  // It works again: the write is proven, the old file removed.
  inner->fail_set = inner->fail_get = false;
  // The inner store returns k3 on read-back, and only after that proof is the file with k2
  // removed. Removing it earlier could lose the only copy.
  ASSERT_TRUE(store->set(ai, "k3"));
  EXPECT_FALSE(store->in_file());
  EXPECT_FALSE(fs::exists(store->file_of(ai)));
  // A read-back that differs: the file holds the key.
  inner->read_back = "other";
  // The inner write itself succeeds, but reading back gives "other" instead of k4, so the write is
  // not trusted and the file is used.
  ASSERT_TRUE(store->set(ai, "k4"));
  EXPECT_TRUE(store->in_file());
  EXPECT_EQ(file_text(ai), "k4");
  inner->read_back.reset();
  // Deleting: the inner failure is discarded, the file goes, the flag clears.
  inner->fail_delete = true;
  ASSERT_TRUE(store->delete_(ai));
  EXPECT_FALSE(store->in_file());
  EXPECT_FALSE(fs::exists(store->file_of(ai)));
  // Nowhere at all: none, no error, flag false.
  inner->fail_get = true;
  ASSERT_TRUE(store->set(ai, "k5"));
  ASSERT_TRUE(store->delete_(ai));
  EXPECT_EQ(*store->get(ai), std::nullopt);
  EXPECT_FALSE(store->in_file());
  // Deleting what exists nowhere succeeds.
  EXPECT_TRUE(store->delete_(ai));
}

TEST_F(NotesSecretsTest, OtherNamesNeverTouchAFile) {
  inner->fail_set = true;
  for (std::string name : {"velkora-ai-", "velkora-ai-OpenAI", "velkora-notes-device-keys"}) {
    auto r = store->set(name, "s");
    ASSERT_FALSE(r) << name;
    // The inner store's error comes through unchanged for names that have no file fallback.
    EXPECT_EQ(r.error().message, "no bus");
    EXPECT_FALSE(fs::exists(store->file_of(name)));
  }
  // Even the secrets directory is not created for these names.
  EXPECT_FALSE(fs::exists(root / "app" / "secrets"));
  EXPECT_FALSE(store->in_file());
}

TEST_F(NotesSecretsTest, FileHoldsExactBytesOwnerOnly) {
  const std::string ai = "velkora-ai-openai";
  inner->fail_set = inner->fail_get = true;
  ASSERT_TRUE(store->set(ai, "first"));
  EXPECT_EQ(mode_of(store->file_of(ai).parent_path()), 0700u);
  // An older file every user could read is replaced, not reused.
  put_file(ai, "old old old", 0644);
  // The new key is shorter than the 11 bytes planted before it, so remains of the old text would
  // show in the comparison. The mode must also go from 0644 to 0600.
  ASSERT_TRUE(store->set(ai, "sk-\xc3\xa9\n"));
  EXPECT_EQ(file_text(ai), "sk-\xc3\xa9\n");
  EXPECT_EQ(mode_of(store->file_of(ai)), 0600u);
  // A trailing newline is kept on reading, and an empty file is the empty key.
  EXPECT_EQ(*store->get(ai), std::optional<std::string>("sk-\xc3\xa9\n"));
  put_file(ai, "", 0600);
  // An empty file is a stored empty key, which differs from having no key.
  EXPECT_EQ(*store->get(ai), std::optional<std::string>(""));
  // No stray temporary files are left beside it.
  int files = 0;
  // The bool adds one for each regular file, and the total must be just the key file after two
  // writes.
  for (auto& e : fs::directory_iterator(store->file_of(ai).parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(NotesSecretsTest, UnreadableFileIsAStorageError) {
  const std::string ai = "velkora-ai-anthropic";
  inner->fail_get = true;
  // These two bytes are not valid UTF-8, so the read reports an error instead of a damaged key or
  // none. The flag stays false because no key was obtained.
  put_file(ai, "\xff\xfe", 0600);
  auto r = store->get(ai);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ConnectorErrorKind::Storage);
  EXPECT_FALSE(store->in_file());
  // A folder that cannot be made reports the system's error text.
  fs::remove_all(root / "app");
  // With a regular file named "app", the secrets directory below it cannot be created.
  std::ofstream(root / "app") << "a file where the folder belongs";
  inner->fail_set = true;
  auto w = store->set(ai, "k");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind, ConnectorErrorKind::Storage);
  EXPECT_NE(w.error().message.find("(os error "), std::string::npos) << w.error().message;
}

TEST_F(NotesSecretsTest, LongAiNameFallsBackToTheFile) {
  // The system store refuses names over 64 bytes as invalid.
  KeyringSecrets keyring;
  // The prefix has 11 bytes, and 11 + 59 = 70 is over the limit.
  auto refused = keyring.set("velkora-ai-" + std::string(59, 'x'), "k");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ConnectorErrorKind::Invalid);
  NotesSecrets real(root / "long", std::make_shared<KeyringSecrets>());
  const std::string name = "velkora-ai-" + std::string(59, 'x');
  // The refusal is of kind Invalid, not Storage, and still leads to the file, so the fallback does
  // not depend on why the inner store failed.
  ASSERT_TRUE(real.set(name, "long-key"));
  EXPECT_TRUE(real.in_file());
  EXPECT_EQ(*real.get(name), std::optional<std::string>("long-key"));
}

TEST_F(NotesSecretsTest, CommandsAnswerJson) {
  // An empty error field marks a row that must succeed; otherwise reply is ignored.
  struct Case { std::string command, body, reply, error; };
  inner->entries["velkora-notes-device-keys"] = "abc";
  // The rows run in order against one store, so the "sk" read depends on the set before it, and
  // the delete follows both. Argument errors come back as a JSON string, while a missing secret is
  // a successful null.
  const Case cases[] = {
      {"connector_secret_get", R"({"id":"velkora-notes-device-keys"})", R"("abc")", ""},
      {"connector_secret_get", R"({"id":"nothing"})", "null", ""},
      {"connector_secret_set", R"({"id":"velkora-ai-openai","secret":"sk"})", "null", ""},
      {"connector_secret_get", R"({"id":"velkora-ai-openai"})", R"("sk")", ""},
      {"connector_secret_delete", R"({"id":"velkora-ai-openai"})", "null", ""},
      {"connector_secret_get", R"({"id":7})", "", R"("invalid args `id` for command `connector_secret_get`: missing or not a string")"},
      {"connector_secret_set", R"({"id":"x"})", "", R"("invalid args `secret` for command `connector_secret_set`: missing or not a string")"},
      {"connector_secret_delete", "[]", "", R"("invalid args for command `connector_secret_delete`: not a JSON object")"},
  };
  for (const auto& c : cases) {
    auto r = secret_call(*store, c.command, c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.body << " " << r.error();
      EXPECT_EQ(*r, c.reply) << c.body;
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // A name the system store refuses, and a broken store: the error object.
  NotesSecrets real(root / "real", std::make_shared<KeyringSecrets>());
  auto bad = secret_call(real, "connector_secret_get", R"({"id":"a b"})");
  ASSERT_FALSE(bad);
  // Store errors are JSON objects with a kind, unlike the plain strings for bad arguments. The
  // quotes around the id are escaped once more by the JSON encoding.
  EXPECT_EQ(bad.error(), R"({"kind":"invalid","message":"invalid connection id \"a b\"","status":null})");
  inner->fail_set = true;
  auto broken = secret_call(*store, "connector_secret_set", R"({"id":"velkora-notes-device-keys","secret":"s"})");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), R"({"kind":"storage","message":"no bus","status":null})");
}

// Against the real Secret Service: run by the keyring test entry inside its
// own session bus and an unlocked gnome-keyring.
TEST(Keyring, RealSecretService) {
  if (!std::getenv("VELKORA_KEYRING_TEST")) GTEST_SKIP() << "needs the keyring test entry's session";
  KeyringSecrets k;
  const std::string name = "velkora-ai-anthropic";
  // Clears anything an earlier run left in the keyring, so the next check does not depend on it.
  ASSERT_TRUE(k.delete_(name));
  EXPECT_EQ(*k.get(name), std::nullopt);
  ASSERT_TRUE(k.set(name, "first"));
  EXPECT_EQ(*k.get(name), std::optional<std::string>("first"));
  // A second write under the same name replaces the first value.
  ASSERT_TRUE(k.set(name, "second"));
  EXPECT_EQ(*k.get(name), std::optional<std::string>("second"));
  ASSERT_TRUE(k.delete_(name));
  EXPECT_EQ(*k.get(name), std::nullopt);
  EXPECT_TRUE(k.delete_(name));
  // The keyring store does not apply the AI name rule itself: the bare prefix is simply not found,
  // and the uppercase name below can be stored.
  EXPECT_EQ(*k.get("velkora-ai-"), std::nullopt);
  ASSERT_TRUE(k.set("velkora-ai-OpenAI", "x"));
  EXPECT_EQ(*k.get("velkora-ai-OpenAI"), std::optional<std::string>("x"));
}

// Without a session bus: AI names fall back to files, others fail.
TEST(Keyring, NoSessionBus) {
  if (!std::getenv("VELKORA_NO_BUS_TEST")) GTEST_SKIP() << "needs the keyring test entry's environment";
  std::string pattern = (fs::temp_directory_path() / "secrets-nobus-XXXXXX").string();
  fs::path dir = ::mkdtemp(pattern.data());
  NotesSecrets s(dir / "secrets", std::make_shared<KeyringSecrets>());
  ASSERT_TRUE(s.set("velkora-ai-anthropic", "sk-ant"));
  EXPECT_TRUE(s.in_file());
  EXPECT_EQ(*s.get("velkora-ai-anthropic"), std::optional<std::string>("sk-ant"));
  // This name has no file fallback, so the missing bus surfaces as a storage error.
  auto device = s.set("velkora-notes-device-keys", "00");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().kind, ConnectorErrorKind::Storage);
  fs::remove_all(dir);
}


// The rows of the command table, as the page reaches them.
TEST_F(NotesSecretsTest, CommandRows) {
  // The app keeps only a pointer to the shell, so the shell is declared first and outlives it.
  desktop_shell::Shell shell{desktop_shell::ShellOptions{}};
  app_notes_lib::App app;
  app.shell = &shell;
  app.app_dir = root / "app";
  // A separate NotesSecrets over the fixture's inner store and directory: the scripted failures
  // apply to it, but it has its own flag.
  app.secrets = std::make_shared<NotesSecrets>(root / "app" / "secrets", inner);
  auto call = [&](std::string command, std::string body) {
    // The callback holds its own share of the promise, so the promise lives for as long as a reply
    // may still arrive.
    auto answer = std::make_shared<std::promise<std::pair<int, std::string>>>();
    auto inv = desktop_shell::Invocation::detached(std::move(command), std::move(body), false, "main",
                                                   [answer](int status, std::string_view, std::string data) {
                                                     answer->set_value({status, std::move(data)});
                                                   });
    EXPECT_TRUE(app_notes_lib::command_handler(app, inv));
    // Gives up the test's hold on the invocation, then get() waits until the callback has
    // delivered status and body.
    inv.reset();
    return answer->get_future().get();
  };
  using Answer = std::pair<int, std::string>;
  EXPECT_EQ(call("ai_key_info", "{}"), Answer(200, R"({"inFile":false})"));
  inner->fail_set = inner->fail_get = true;
  EXPECT_EQ(call("connector_secret_set", R"({"id":"velkora-ai-anthropic","secret":"sk"})"), Answer(200, "null"));
  EXPECT_EQ(call("ai_key_info", "{}"), Answer(200, R"({"inFile":true})"));
  EXPECT_EQ(call("connector_secret_get", R"({"id":"velkora-ai-anthropic"})"), Answer(200, R"("sk")"));
  EXPECT_EQ(call("connector_secret_delete", R"({"id":"velkora-ai-anthropic"})"), Answer(200, "null"));
  // Reads still fail at this point, and this name cannot fall back to a file, so the error object
  // arrives with status 400.
  EXPECT_EQ(call("connector_secret_get", R"({"id":"velkora-notes-device-keys"})"),
            Answer(400, R"({"kind":"storage","message":"no bus","status":null})"));
  EXPECT_EQ(call("ai_host_set", R"({"origin":"https://llm.example"})"), Answer(200, "true"));
  // The host must pass the same address check as a relay, and its message is wrapped in a JSON
  // string, not an error object.
  EXPECT_EQ(call("ai_host_set", R"({"origin":"relay.lan"})"),
            Answer(400, R"("bad arguments: not an https:// URL: \"relay.lan\"")"));
}
