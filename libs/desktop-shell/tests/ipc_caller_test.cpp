/*
 * Runs ipc_caller_allowed over a table with one accepted call and seven refused ones. Each refused
 * row differs from the accepted one in a single argument, so a failure points at the check that
 * let it through.
 */
#include <gtest/gtest.h>

#include "desktop_shell/shell.h"

using desktop_shell::ipc_caller_allowed;

TEST(IpcCaller, OnlyTheMainViewShowingThePage) {
  struct Case {
    const char* label;
    const char* view;
    const char* origin;
    const char* method;
    const char* uri;
    bool ok;
  };
  const Case cases[] = {
      {"main", "app://localhost/index.html", "app://localhost", "POST", "ipc://localhost/ping", true},
      {"other", "app://localhost/index.html", "app://localhost", "POST", "ipc://localhost/ping", false},
      {"main", "blob:app://localhost/1", "app://localhost", "POST", "ipc://localhost/ping", false},
      {"main", "app://localhost.evil/", "app://localhost", "POST", "ipc://localhost/ping", false},
      {"main", "app://localhost/index.html", "null", "POST", "ipc://localhost/ping", false},
      {"main", "app://localhost/index.html", "app://localhost:1", "POST", "ipc://localhost/ping", false},
      {"main", "app://localhost/index.html", "app://localhost", "GET", "ipc://localhost/ping", false},
      {"main", "app://localhost/index.html", "app://localhost", "POST", "ipc://other/ping", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ipc_caller_allowed(c.label, c.view, c.origin, c.method, c.uri), c.ok)
        << c.label << " " << c.view << " " << c.origin << " " << c.method << " " << c.uri;
  }
}
