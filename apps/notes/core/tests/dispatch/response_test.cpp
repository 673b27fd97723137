/*
 * Pins the exact text that to_json writes for replies and errors. Successful replies are wrapped
 * in "ok" with their type first, and errors in "err". Comparing whole strings fixes the key order
 * and the treatment of empty optionals as well as the values. A very deep tree and a message with
 * awkward bytes cover the writer's limits.
 */
#include <gtest/gtest.h>

#include "notes_core/dispatch/response.h"
#include "strict_json/strict_json.h"

namespace notes_core::dispatch {
namespace {

// Some replies carry ready-made JSON, which goes out without quoting: the hits text "[]" becomes
// an array, and the imported-file text is a run of members without braces that joins the enclosing
// object. Strings such as the id n"1 are escaped. An absent icon or color of a tag leaves its key
// out.
TEST(Replies, KeyOrderOfEachKind) {
  model_notes::TagDef bare{"t1", model_notes::TagKind::ToDo, "Do", std::nullopt, std::nullopt};
  host::LoadWarning w{"truncated_log", "pg-1", "cut"};
  host::ImportResult ir{"nb", "pg", true, false, {"3@7"}};
  const std::pair<Response, std::string> cases[] = {
      {reply::Done{}, R"({"ok":{"type":"done"}})"},
      {reply::Created{"n\"1"}, R"({"ok":{"type":"created","id":"n\"1"}})"},
      {reply::Purged{{"a", "b"}}, R"({"ok":{"type":"purged","docIds":["a","b"]}})"},
      {reply::Undone{true}, R"({"ok":{"type":"undone","changed":true}})"},
      {reply::Tags{{bare}}, R"({"ok":{"type":"tags","tags":[{"id":"t1","kind":"toDo","label":"Do"}]}})"},
      {reply::BlobIds{{}}, R"({"ok":{"type":"blobIds","ids":[]}})"},
      {reply::Version{{"1@2"}}, R"({"ok":{"type":"version","version":["1@2"]}})"},
      {reply::Loaded{{w}}, R"({"ok":{"type":"loaded","warnings":[{"code":"truncated_log","doc":"pg-1","message":"cut"}]}})"},
      {reply::Imported{ir}, R"({"ok":{"type":"imported","result":{"notebookId":"nb","docId":"pg","changed":true,)"
                            R"("pending":false,"version":["3@7"]}}})"},
      {reply::SearchHits{{"[]"}}, R"({"ok":{"type":"searchHits","hits":[]}})"},
      {reply::Tasks{{"[]"}}, R"({"ok":{"type":"tasks","tasks":[]}})"},
      {reply::FileImported{{R"("notebook":{},"tree":[],"nodes":[],"pages":[],"warnings":[])"}},
       R"({"ok":{"type":"fileImported","notebook":{},"tree":[],"nodes":[],"pages":[],"warnings":[]}})"},
      {reply::Pasted{nlohmann::json::parse(R"({"type":"doc"})"), {"[]"}},
       R"({"ok":{"type":"pasted","content":{"type":"doc"},"warnings":[]}})"},
      {reply::PageCreated{{"n1", "pg-1"}}, R"({"ok":{"type":"pageCreated","page":{"node":"n1","docId":"pg-1"}}})"},
  };
  for (const auto& [r, text] : cases) EXPECT_EQ(to_json(r), text);
  // Here an absent node id is written as null, not left out. The peer is the largest unsigned
  // 64-bit number and is written as a string, since readers that keep numbers as doubles are exact
  // only up to 2^53.
  host::OpenedPage p{"nb", "pg", std::nullopt, "T", false, {}, 18446744073709551615ull, 10};
  EXPECT_EQ(to_json(reply::Page{p}),
            R"({"ok":{"type":"page","page":{"notebookId":"nb","docId":"pg","nodeId":null,"title":"T",)"
            R"("canvas":false,"version":[],"mirrorPeer":"18446744073709551615","mergeIntervalSecs":10}}})");
}

// Builds a chain of 100000 links, where recursion per level could exhaust the stack. The reply is
// also destroyed at this depth, so tearing it down has to cope as well.
TEST(Replies, DeepTreeWithoutRecursion) {
  constexpr int kDepth = 100000;
  std::vector<TreeNode> tree(1);
  TreeNode* n = &tree[0];
  for (int i = 0; i < kDepth; ++i) {
    n->id = std::to_string(i);
    n->kind = model_notes::NodeKind::Page;
    // Resizing touches only this node's own children, so the nodes above do not move and the
    // pointer can step down safely.
    n->children.resize(1);
    n = &n->children[0];
  }
  auto text = to_json(reply::Tree{std::move(tree)});
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // check.
  EXPECT_EQ(text.rfind(R"({"ok":{"type":"tree","tree":[{"id":"0",)", 0), 0u);
  // The five characters close the first node's children, that node, the tree array, the "ok"
  // object and the whole reply.
  EXPECT_EQ(text.substr(text.size() - 5), "]}]}}");
}

TEST(Replies, ErrorsAreEscaped) {
  EXPECT_EQ(to_json(DispatchError{"io", "a\"\\\n\x01\xff"}),
            "{\"err\":{\"code\":\"io\",\"message\":\"a\\\"\\\\\\n\\u0001\xEF\xBF\xBD\"}}");
}

}  // namespace
}  // namespace notes_core::dispatch
