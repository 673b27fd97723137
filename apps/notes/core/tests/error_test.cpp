/*
 * Checks the text and code of host errors, that both survive the conversion to a DispatchError,
 * and which ids are valid. Callers can branch on the code, while the text also carries the id,
 * path or cause.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "notes_core/host/error.h"
#include "notes_core/ids.h"

namespace notes_core::host {
namespace {

TEST(CoreError, TextsAndCodes) {
  struct Case {
    CoreError e;
    std::string text;
    std::string code;
  };
  // The system's text for an error number differs between platforms, so that row builds its
  // expectation at run time. Engine and export errors share the code "mavo" and are told apart
  // only by their prefix.
  const Case cases[] = {
      {CoreError::unknown_notebook("nb-1"), "no open notebook nb-1", "unknown_notebook"},
      {CoreError::unknown_doc("pg-1"), "unknown document pg-1", "unknown_doc"},
      {CoreError::notebook_open("nb-1"), "notebook nb-1 is already open", "notebook_open"},
      {CoreError::format("backup has no notebook.json"), "backup has no notebook.json", "format"},
      {CoreError::bad_request("bad id a/b"), "bad id a/b", "bad_request"},
      {CoreError::io(ENOSPC, "docs/a.log"),
       "io: docs/a.log: " + std::string(std::strerror(ENOSPC)) + " (os error " + std::to_string(ENOSPC) + ")", "io"},
      {CoreError::engine(mavo_common::error::MavoError::Unknown("boom")),
       "mavo: " + mavo_common::error::MavoError::Unknown("boom").to_string(), "mavo"},
      {CoreError::export_(mavo_common::error::MavoEncodeError::DecodeError("x")),
       "mavo export: " + mavo_common::error::MavoEncodeError::DecodeError("x").to_string(), "mavo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.to_string(), c.text);
    EXPECT_EQ(c.e.code(), c.code) << c.text;
    // The conversion consumes its argument, so a copy is moved and the table row stays usable.
    CoreError copy = c.e;
    DispatchError d = DispatchError::from(std::move(copy));
    EXPECT_EQ(d.code, c.code);
    EXPECT_EQ(d.message, c.text);
    // The ordered JSON type keeps insertion order, so the comparison also requires code before
    // message.
    EXPECT_EQ(d.to_json().dump(), nlohmann::ordered_json({{"code", c.code}, {"message", c.text}}).dump());
  }
}

// An id has 1 to 128 characters: 128 pass and 129 do not. Dots, slashes, spaces and non-ASCII
// letters are refused, which rules out "..", so an id cannot step out of a directory when used as
// a file name.
TEST(Ids, Rule) {
  for (const std::string& ok : std::vector<std::string>{"a", "-", "_", "-_-", std::string(128, 'z'), "nb-0123456789abcdef"}) {
    EXPECT_TRUE(is_valid_id(ok)) << ok;
  }
  for (const std::string& bad : std::vector<std::string>{"", " ", "a b", ".", "a.b", "a/b", "..", std::string(129, 'z'), "\xc3\xa9"}) {
    EXPECT_FALSE(is_valid_id(bad)) << bad;
  }
}

}  // namespace
}  // namespace notes_core::host
