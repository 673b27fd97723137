/*
 * Checks the three parts of the smoke run: judging a finished report, reading a report from JSON,
 * and spotting the command-line flag. The judging table pins both the success line and the exact
 * failure texts, while the reading test goes through strict_json first, as read_report takes a
 * parsed value.
 */
#include "app_notes_lib/smoke.h"

#include <gtest/gtest.h>

#include "strict_json/strict_json.h"

using namespace app_notes_lib::smoke;

namespace {
constexpr const char* kOkReply = R"({"ok":{"type":"notebooks","notebooks":[]}})";
const std::string kPing = "Velkora Notes 3.14159.0";
}  // namespace

TEST(SmokeCheck, Rules) {
  struct Case {
    Report report;
    std::string title;
    bool ok;
    std::string text;
  };
  // Each failing row spoils one input and leaves the others good, so its text points to a single
  // rule. The title rows show a case-sensitive substring match: a page name before the product
  // name passes, lower case does not.
  const Case cases[] = {
      {{kPing, kOkReply, std::nullopt}, "Velkora Notes", true, "Velkora Notes 3.14159.0 | Velkora Notes"},
      {{kPing, kOkReply, "Error: the UI did not render within 60 s"}, "Velkora Notes", false,
       "page script: Error: the UI did not render within 60 s"},
      {{std::nullopt, kOkReply, std::nullopt}, "Velkora Notes", false, "no ping reply"},
      {{"Velkora Notes 1.0", kOkReply, std::nullopt}, "Velkora Notes", false,
       "ping answered \"Velkora Notes 1.0\", expected \"Velkora Notes 3.14159.0\""},
      {{kPing, std::nullopt, std::nullopt}, "Velkora Notes", false, "no dispatch reply"},
      {{kPing, R"({"err":{"code":"io","message":"m"}})", std::nullopt}, "Velkora Notes", false,
       R"(dispatch failed: {"err":{"code":"io","message":"m"}})"},
      {{kPing, "[1]", std::nullopt}, "Velkora Notes", false, "dispatch failed: [1]"},
      {{kPing, R"({"ok":{"type":"x"}})", std::nullopt}, "Velkora Notes", false,
       R"(unexpected listNotebooks reply: {"type":"x"})"},
      {{kPing, R"({"ok":{"notebooks":{}}})", std::nullopt}, "Velkora Notes", false,
       R"(unexpected listNotebooks reply: {"notebooks":{}})"},
      {{kPing, kOkReply, std::nullopt}, "", false, "window title \"\" lacks \"Velkora Notes\""},
      {{kPing, kOkReply, std::nullopt}, "velkora notes", false,
       "window title \"velkora notes\" lacks \"Velkora Notes\""},
      {{kPing, kOkReply, std::nullopt}, "Page – Velkora Notes", true,
       "Velkora Notes 3.14159.0 | Page – Velkora Notes"},
  };
  for (const auto& c : cases) {
    auto r = check("Velkora Notes", "3.14159.0", c.title, c.report);
    // Must stop here on a mismatch, since the next line reads either the value or the error
    // depending on c.ok.
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    EXPECT_EQ(c.ok ? *r : r.error(), c.text);
  }
  // Kept out of the table because the parser's own wording follows the prefix; rfind from position
  // 0 tests only the start.
  auto bad = check("Velkora Notes", "3.14159.0", "Velkora Notes", {kPing, "not json", std::nullopt});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("dispatch reply is not JSON: ", 0), 0u);
}

TEST(SmokeReport, Reading) {
  // Dereferences the parse result unchecked, so the texts given to it must be valid JSON; the
  // duplicate-key text below goes to parse() directly.
  auto read = [](const char* text) { return read_report(*strict_json::parse(text)); };
  auto r = read(R"({"ping":"p","extra":1})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ping, "p");
  EXPECT_FALSE(r->reply);
  // The array form is positional: ping, reply, error, with null for an absent part. Two elements
  // are refused.
  auto a = read(R"(["p",null,"e"])");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, "e");
  EXPECT_FALSE(read(R"(["p",null])"));
  EXPECT_FALSE(read(R"({"ping":3})"));
  EXPECT_FALSE(read("\"x\""));
  EXPECT_FALSE(strict_json::parse(R"({"ping":"a","ping":"b"})"));
}

TEST(SmokeArgs, OnlyTheExactFlag) {
  std::vector<std::string> on = {"velkora-notes", "a.md", "--smoke"};
  std::vector<std::string> off = {"velkora-notes", "--SMOKE", "--smoke=1", "\xff"};
  std::vector<std::string> program = {"--smoke"};
  EXPECT_TRUE(Smoke::from_args(on));
  EXPECT_FALSE(Smoke::from_args(off));
  // The first argument is the program's name and does not count, even when it equals the flag.
  EXPECT_FALSE(Smoke::from_args(program));
}
