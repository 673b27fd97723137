/*
 * Pins how a notebook manifest is written as JSON and which texts its parser takes. The first test
 * fixes the exact output, with quotes in the name escaped, then parses it back to an equal value.
 * The second runs a table of texts through the parser. A failing row must carry the code "format"
 * and either the exact message or the right start of one.
 */
#include <gtest/gtest.h>

#include "notes_core/store/manifest.h"

namespace notes_core::store {
namespace {

TEST(Manifest, ToJsonAndBack) {
  NotebookManifest m = NotebookManifest::new_("nb-1", "Work \"notes\"");
  EXPECT_EQ(m.to_json(),
            "{\n  \"format\": \"velkora-notes\",\n  \"formatVersion\": 1,\n  \"notebookId\": \"nb-1\",\n"
            "  \"name\": \"Work \\\"notes\\\"\"\n}");
  auto back = NotebookManifest::parse(m.to_json());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
}

TEST(Manifest, ParseTable) {
  struct Case {
    const char* text;
    // A text ending in a space is only the required start of the message; other texts must match
    // in full.
    const char* error;  // null: parses
  };
  const Case cases[] = {
      {R"({"format":"velkora-notes","formatVersion":0,"notebookId":"a","name":"n"})", nullptr},
      {R"({"format":"velkora-notes","formatVersion":1,"notebookId":"a","name":"n","extra":[1]})", nullptr},
      {R"({"format":"velkora-notes","formatVersion":1,"notebookId":"a","name":"n"}  )", nullptr},
      {R"({"format":"velkora-notes","formatVersion":1,"notebookId":"a"})", "notebook.json: missing field `name`"},
      {R"({"format":"velkora-notes","formatVersion":1,"notebookId":"a","name":"n","name":"m"})",
       "notebook.json: "},
      {R"({"format":"velkora-notes","formatVersion":-1,"notebookId":"a","name":"n"})", "notebook.json: "},
      {R"({"format":"velkora-notes","formatVersion":4294967296,"notebookId":"a","name":"n"})",
       "notebook.json: "},
      {R"({"format":"velkora-notes","formatVersion":1.5,"notebookId":"a","name":"n"})", "notebook.json: "},
      {R"({"format":"velkora-notes","formatVersion":1,"notebookId":"a","name":"n"} x)", "notebook.json: "},
      {R"([1,2])", "notebook.json: "},
      {"", "notebook.json: "},
      {R"({"format":"other","formatVersion":1,"notebookId":"a","name":"n"})", "not a Velkora Notes notebook (other)"},
      {R"({"format":"velkora-notes","formatVersion":2,"notebookId":"a","name":"n"})",
       "notebook format 2 is newer than this app (1)"},
      {R"({"format":"velkora-notes","formatVersion":1,"notebookId":"a/b","name":"n"})", "bad notebook id"},
  };
  for (const auto& c : cases) {
    auto r = NotebookManifest::parse(c.text);
    if (!c.error) {
      // The streamed part runs only when the expectation fails, so error() is not called on a
      // result that holds a manifest.
      EXPECT_TRUE(r) << c.text << ": " << r.error().to_string();
      continue;
    }
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().code(), "format");
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(r.error().to_string().rfind(c.error, 0), 0u) << c.text << " gave " << r.error().to_string();
    if (std::string_view(c.error).back() != ' ') {
      EXPECT_EQ(r.error().to_string(), c.error);
    }
  }
}

}  // namespace
}  // namespace notes_core::store
