/*
 * Checks how an AI server origin is validated, stored in ai-host.json and read back at start-up.
 * The table test sends raw JSON arguments to ai_host_set together with the origin that start-up
 * had loaded, then compares the reply and the file left behind. Separate tests cover loading a
 * file that can't be used, saving into a path that can't be a folder, and the small key reply.
 * Each case works in its own temporary folder, so no saved origin carries over to the next.
 */
#include "app_notes_lib/ai_host.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

using namespace app_notes_lib::ai_host;
namespace fs = std::filesystem;

namespace {

// Both texts are pasted into expected JSON replies below without escaping. The curly quotes need
// none, but a plain quote or backslash added here would have to be escaped there.
const std::string kHttpNotAllowed =
    "plain http:// is allowed only for a server on your local network, with \u201cAllow http\u201d on";
// Ends in a colon and a blank because the reply appends the refused input in escaped quotes.
const std::string kNotServer =
    "enter only the server address (https://host[:port]), without a path, user, query or fragment: ";

// Owns one temporary folder and removes it with its contents on destruction. Don't copy it: the
// copy's destructor would remove the folder the original still uses.
struct Dir {
  fs::path path;
  Dir() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string
    // and not a temporary.
    std::string pattern = (fs::temp_directory_path() / "ai-host-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Dir() { fs::remove_all(path); }
  fs::path file() const { return path / "ai-host.json"; }
  // A missing file reads as empty text here, so absence has to be checked with fs::exists.
  std::string text() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The stream is a temporary that closes at the end of the statement, so the bytes are written
  // out before the code under test opens the file.
  void write(std::string_view t) const { std::ofstream(file(), std::ios::binary) << t; }
};

}  // namespace

// One table for the rule, the saved file and the command's reply.
TEST(AiHost, OriginsThroughTheCommand) {
  struct Case {
    std::string origin_json;       // the "origin" argument
    std::optional<std::string> loaded;  // what start-up loaded
    std::string reply;             // "true", "false" or the rejection JSON
    // The word keep is a third marker: the origin written before the call must still be there,
    // byte for byte.
    std::string file;              // the file afterwards ("" = absent)
  };
  const Case cases[] = {
      {R"("http://localhost:11434")", std::nullopt, "false", ""},
      {R"("http://127.0.0.1:8080/")", std::nullopt, "false", ""},
      {R"("https://api.anthropic.com")", std::nullopt, "false", ""},
      {R"("https://api.openai.com/")", std::nullopt, "false", ""},
      {R"(null)", std::nullopt, "false", ""},
      {R"("   ")", std::nullopt, "false", ""},
      {R"("  HTTPS://LLM.Example.COM:8443/ ")", std::nullopt, "true", R"({"origin":"https://llm.example.com:8443"})"},
      // The start-up copy decides: same origin loaded means no restart.
      {R"("https://llm.example.com")", "https://llm.example.com", "false", R"({"origin":"https://llm.example.com"})"},
      {R"("https://llm.example.com")", "https://other.example.com", "true", R"({"origin":"https://llm.example.com"})"},
      {R"("http://192.168.1.20:8000")", std::nullopt, "true", R"({"origin":"http://192.168.1.20:8000"})"},
      {R"("http://[::1]:8000")", std::nullopt, "true", R"({"origin":"http://[::1]:8000"})"},
      {R"("https://localhost")", std::nullopt, "true", R"({"origin":"https://localhost"})"},
      {R"("ftp://x")", std::nullopt, R"("bad arguments: not an https:// URL: \"ftp://x\"")", "keep"},
      {R"("https://x.example/v1")", std::nullopt, "\"bad arguments: " + kNotServer + "\\\"https://x.example/v1\\\"\"", "keep"},
      {R"("http://203.0.113.7")", std::nullopt, "\"bad arguments: " + kHttpNotAllowed + "\"", "keep"},
  };
  for (const auto& c : cases) {
    Dir d;
    // Starting from an existing file lets a row tell apart replaced, removed and untouched.
    d.write(R"({"origin":"https://old.example"})");
    auto r = ai_host_set(d.path, c.loaded, "{\"origin\":" + c.origin_json + "}");
    EXPECT_EQ(r ? *r : r.error(), c.reply) << c.origin_json;
    if (c.file == "keep") {
      EXPECT_EQ(d.text(), R"({"origin":"https://old.example"})") << c.origin_json;
    } else if (c.file.empty()) {
      EXPECT_FALSE(fs::exists(d.file())) << c.origin_json;
    } else {
      EXPECT_EQ(d.text(), c.file) << c.origin_json;
      // Dropping the first and last character strips the JSON quotes, which works while saved rows
      // contain no escapes. Blanks inside the quotes stay, so check_ai_origin has to normalise
      // them to match the loaded value.
      EXPECT_EQ(load_ai_host(d.path), check_ai_origin(c.origin_json.substr(1, c.origin_json.size() - 2)).value());
    }
  }
}

// The reply compares with the start-up origin passed in and not with the file. The second round
// saves what the file already holds and still answers true.
TEST(AiHost, SecondCallRepliesTrueUntilRestart) {
  Dir d;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(*ai_host_set(d.path, std::nullopt, R"({"origin":"https://llm.example"})"), "true");
  EXPECT_FALSE(ai_host_set(d.path, std::nullopt, R"({"origin":5})"));
  // A missing origin is refused, whereas an explicit null in the table above clears the file.
  EXPECT_FALSE(ai_host_set(d.path, std::nullopt, R"({})"));
}

TEST(AiHost, LoadIgnoresWhatItCannotUse) {
  struct Case { std::optional<std::string> file; std::optional<std::string> loaded; };
  // A file that can't be used counts as no file and raises no error. The localhost row is well
  // formed but loads as nothing, just as saving it leaves no file. An extra field is ignored, and
  // upper case or a final slash is normalised on load too.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"not json", std::nullopt},
      {R"({"origin":7})", std::nullopt},
      {R"({"other":"https://x.example"})", std::nullopt},
      {R"({"origin":"http://localhost:1234"})", std::nullopt},
      {R"({"origin":"http://203.0.113.7"})", std::nullopt},
      {R"({"origin":"https://x.example","more":1})", "https://x.example"},
      {R"({"origin":"HTTPS://X.Example/"})", "https://x.example"},
  };
  for (const auto& c : cases) {
    Dir d;
    if (c.file) d.write(*c.file);
    EXPECT_EQ(load_ai_host(d.path), c.loaded) << c.file.value_or("(none)");
  }
}

TEST(AiHost, SaveReportsIoErrors) {
  Dir d;
  // A regular file in the folder's place fails for any user, while a write-protected folder would
  // not stop a privileged one.
  std::ofstream(d.path / "blocker") << "a file where the folder belongs";
  auto r = save_ai_host(d.path / "blocker", std::string_view("https://x.example"));
  ASSERT_FALSE(r);
  // Only the start of the message is fixed, since the rest may differ between systems.
  EXPECT_EQ(r.error().to_string().rfind("i/o error: ", 0), 0u) << r.error().to_string();
}

TEST(AiHost, KeyInfo) {
  EXPECT_EQ(key_info(false), R"({"inFile":false})");
  EXPECT_EQ(key_info(true), R"({"inFile":true})");
}
