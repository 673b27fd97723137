/*
 * Pins the exact text of ShellError values made by the factories in the table: some pass their
 * detail through unchanged, others put a prefix before it. The whole text is compared, so a
 * changed prefix needs its row changed too.
 */
#include "app_notes_lib/shell_error.h"

#include <gtest/gtest.h>

using namespace app_notes_lib;

TEST(ShellError, Texts) {
  struct Case {
    ShellError error;
    const char* text;
  };
  const Case cases[] = {
      {ShellError::folder("no folder"), "no folder"},
      {ShellError::io("No such file or directory"), "i/o error: No such file or directory"},
      {ShellError::recent(app_common::session::SessionError::invalid_name(".x")), "invalid storage name \".x\""},
      {ShellError::relay("not an https:// URL: \"x\""), "not an https:// URL: \"x\""},
      {ShellError::bad_args("short body"), "bad arguments: short body"},
      {ShellError::non_file_path(), "the dialog returned a non-file path"},
      {ShellError::not_recent("/a/b"), "not a recent notebook: /a/b"},
      {ShellError::message(R"({"err":{"code":"io","message":"m"}})"), R"({"err":{"code":"io","message":"m"}})"},
      {ShellError::task("task panicked: boom"), "task panicked: boom"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
  // json() gives a bare JSON string, not an object, so the quote inside x"y comes back escaped.
  EXPECT_EQ(ShellError::bad_args("x\"y").json(), R"("bad arguments: x\"y")");
}
