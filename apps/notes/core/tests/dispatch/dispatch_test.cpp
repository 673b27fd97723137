#include <gtest/gtest.h>

#include <string>

#include "../host/host_fixture.h"
#include "base/panic.h"
#include "notes_core/dispatch/binary.h"
#include "notes_core/dispatch/dispatch.h"
#include "strict_json/strict_json.h"

namespace notes_core::dispatch {
namespace {

using host::CoreError;
using host::NotesHost;
using host::testing::add_page;
using host::testing::add_section;
using host::testing::make_host;

// A host at a fixed clock with the open notebook "nb-1".
struct Dispatch : ::testing::Test {
  NotesHost h = make_host();
  void SetUp() override {
    ASSERT_EQ(dispatch_with(h, R"({"type":"createNotebook","name":"Work","id":"nb-1","now":1000})"),
              R"({"ok":{"type":"notebook","notebook":{"id":"nb-1","info":{"name":"Work","color":null,)"
              R"("formatVersion":1,"created":1000},"pages":0},"tree":[]}})");
    h.take_effects();
  }
  nlohmann::json ask(const std::string& text) {
    auto reply = dispatch_with(h, text);
    auto v = strict_json::parse(reply);
    EXPECT_TRUE(v) << reply;
    return v ? *v : nlohmann::json();
  }
};

TEST_F(Dispatch, EnvelopeAndClock) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type":"closeNotebook","id":"nb-1","now":5})", R"({"ok":{"type":"done"}})"},
      {R"({"type":"getTree","notebook":"nb-1"})",
       R"({"err":{"code":"unknown_notebook","message":"no open notebook nb-1"}})"},
      {R"({"type":"listNotebooks","anything":{"deep":[1,2]}})", R"({"ok":{"type":"notebooks","notebooks":[]}})"},
      {R"({"type":"exportPage","docId":"nope","format":"md"})",
       R"({"err":{"code":"bad_request","message":"exports return bytes: use the binary export function"}})"},
      {R"({"type":"exportSection","notebook":"x","section":"y","format":"docx"})",
       R"({"err":{"code":"bad_request","message":"exports return bytes: use the binary export function"}})"},
      {R"({"type":"importMarkdown","fileName":"a.md","notebook":"nb-1","parent":"s"})",
       R"({"err":{"code":"bad_request","message":"this import takes the file's bytes: use import_file"}})"},
      {R"({"type":"importHtml","fileName":"a.html","notebook":"nb-1","parent":"s","html":null})",
       R"({"err":{"code":"bad_request","message":"this import takes the file's bytes: use import_file"}})"},
      {R"({"type":"importOneNote","fileName":"a.one"})",
       R"({"err":{"code":"bad_request","message":"this import takes the file's bytes: use import_file"}})"},
      {R"({"type":"importDocx","fileName":"a.docx","notebook":"n","parent":"p"})",
       R"({"err":{"code":"bad_request","message":"this import takes the file's bytes: use import_file"}})"},
      {R"({"type":"nope","now":77})",
       R"({"err":{"code":"bad_request","message":"unknown variant `nope`, expected one of `hello`, `createNotebook`, )"
       R"(`openNotebook`, `closeNotebook`, `listNotebooks`, `renameNotebook`, `setNotebookColor`, `getTree`, )"
       R"(`recycleBin`, `createGroup`, `createSection`, `createPage`, `rename`, `setColor`, `move`, `delete`, )"
       R"(`restoreNode`, `purge`, `purgeNode`, `undo`, `redo`, `tags`, `addTag`, `updateTag`, `openPage`, )"
       R"(`closePage`, `setCanvas`, `search`, `tasks`, `backlinks`, `referencedBlobs`, `history`, )"
       R"(`checkoutPreview`, `restore`, `compact`, `importOneNote`, `importMarkdown`, `importHtml`, )"
       R"(`importDocx`, `pasteHtml`, `exportPage`, `exportSection`, `importContext`, `pageExportSource`, )"
       R"(`sectionExportSource` at line 1 column 14"}})"},
      {R"({"now":78})", R"({"err":{"code":"bad_request","message":"missing field `type` at line 1 column 10"}})"},
  };
  for (const auto& [text, reply] : cases) EXPECT_EQ(dispatch_with(h, text), reply) << text;
  // Only the first request was read; the refused ones left the clock.
  EXPECT_EQ(h.now, 5);
  const std::pair<std::string, std::int64_t> clocks[] = {
      {R"({"type":"listNotebooks","now":12.9})", 12},
      {R"({"type":"listNotebooks","now":-0.5})", 0},
      {R"({"type":"listNotebooks","now":1e19})", INT64_MAX},
      {R"({"type":"listNotebooks","now":-1e19})", INT64_MIN},
      {R"({"type":"listNotebooks","now":40})", 40},
      {R"({"type":"listNotebooks","now":null})", 40},
      {R"({"type":"listNotebooks","now":"50"})", 40},
  };
  for (const auto& [text, now] : clocks) {
    EXPECT_EQ(dispatch_with(h, text), R"({"ok":{"type":"notebooks","notebooks":[]}})");
    EXPECT_EQ(h.now, now) << text;
  }
}

TEST_F(Dispatch, HelloAndPeers) {
  EXPECT_EQ(dispatch_with(h, R"({"type":"hello","deviceId":"laptop"})"),
            R"({"ok":{"type":"hello","version":"3.14159.0","peer":"1001","mirrorPeer":"2002"}})");
  EXPECT_EQ(h.device_id, "laptop");
  NotesHost big = NotesHost::with_peers("d", 18446744073709551615ull, 9007199254740993ull);
  EXPECT_EQ(dispatch_with(big, R"({"type":"hello","deviceId":""})"),
            R"({"ok":{"type":"hello","version":"3.14159.0","peer":"18446744073709551615",)"
            R"("mirrorPeer":"9007199254740993"}})");
  EXPECT_EQ(big.device_id, "");
}

TEST_F(Dispatch, NotebooksPagesAndQueries) {
  std::string section = add_section(h, "nb-1");
  auto page = add_page(h, "nb-1", section, "Plan");
  h.take_effects();
  // Queries queue no effect.
  auto list = ask(R"({"type":"listNotebooks"})");
  EXPECT_EQ(list["ok"]["notebooks"][0]["pages"], 1);
  auto tree = ask(R"({"type":"getTree","notebook":"nb-1"})");
  EXPECT_EQ(tree["ok"]["tree"][0]["id"], section);
  EXPECT_EQ(tree["ok"]["tree"][0]["children"][0]["pageDoc"], page.doc_id);
  auto tags = ask(R"({"type":"tags","notebook":"nb-1"})");
  EXPECT_TRUE(tags["ok"]["tags"].is_array());
  EXPECT_TRUE(h.effects().empty());

  auto opened = ask(R"({"type":"openPage","docId":")" + page.doc_id + R"("})");
  EXPECT_EQ(opened["ok"]["type"], "page");
  EXPECT_EQ(opened["ok"]["page"]["nodeId"], page.node);
  EXPECT_EQ(opened["ok"]["page"]["title"], "Plan");
  EXPECT_EQ(opened["ok"]["page"]["mirrorPeer"], "2002");
  EXPECT_EQ(dispatch_with(h, R"({"type":"compact","docId":")" + page.doc_id + R"("})"), R"({"ok":{"type":"done"}})");
  EXPECT_FALSE(h.effects().empty());
  EXPECT_EQ(dispatch_with(h, R"({"type":"closePage","docId":")" + page.doc_id + R"("})"),
            R"({"ok":{"type":"done"}})");

  // Two steps: a notebook opened, then its tree; without an id the host picks one.
  auto made = ask(R"({"type":"createNotebook","name":"Other"})");
  std::string id = made["ok"]["notebook"]["id"];
  EXPECT_NE(id, "nb-1");
  EXPECT_EQ(made["ok"]["tree"], nlohmann::json::array());
  EXPECT_EQ(dispatch_with(h, R"({"type":"createNotebook","name":"Again","id":"nb-1"})"),
            R"({"err":{"code":"notebook_open","message":"notebook nb-1 is already open"}})");
}

TEST_F(Dispatch, IllFormedTitleIsWrittenAsReplacement) {
  auto doc = h.notebook_doc("nb-1");
  ASSERT_TRUE(doc);
  ASSERT_TRUE((*doc)->create_section(std::nullopt, std::nullopt, "a\xff" "b\xed\xa0\x80", h.now));
  auto reply = dispatch_with(h, R"({"type":"getTree","notebook":"nb-1"})");
  EXPECT_NE(reply.find("\"title\":\"a\xEF\xBF\xBD" "b"), std::string::npos) << reply;
  EXPECT_TRUE(strict_json::parse(reply));
}

TEST_F(Dispatch, EscapedFailureLeavesTheHostUsable) {
  testing::set_host_hook([] { base::panic("engine stop \"x\""); });
  EXPECT_EQ(dispatch_with(h, R"({"type":"listNotebooks"})"),
            R"({"err":{"code":"internal","message":"engine stop \"x\""}})");
  EXPECT_EQ(binary::import_updates(h, "pg", {}), R"({"err":{"code":"internal","message":"engine stop \"x\""}})");
  auto blob = binary::put_blob(h, "nb-1", {});
  ASSERT_FALSE(blob);
  EXPECT_EQ(blob.error(), R"({"err":{"code":"internal","message":"engine stop \"x\""}})");
  testing::set_host_hook([] { throw std::bad_alloc(); });
  EXPECT_EQ(dispatch_with(h, R"({"type":"listNotebooks"})"),
            R"({"err":{"code":"internal","message":"std::bad_alloc"}})");
  testing::set_host_hook(nullptr);
  EXPECT_EQ(ask(R"({"type":"listNotebooks"})")["ok"]["notebooks"].size(), 1u);
}

TEST_F(Dispatch, BinaryEntryPoints) {
  const std::uint8_t bytes[] = {1, 2, 3};
  auto id = binary::put_blob(h, "nb-1", bytes);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, effects::blob_id(bytes));
  EXPECT_EQ(binary::put_blob(h, "nb-1", bytes), id);
  auto missing = binary::put_blob(h, "nb-x", bytes);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), R"({"err":{"code":"unknown_notebook","message":"no open notebook nb-x"}})");

  EXPECT_EQ(binary::import_updates(h, "pg-none", bytes),
            R"({"err":{"code":"unknown_doc","message":"unknown document pg-none"}})");
  auto loaded = strict_json::parse(binary::load_doc(h, "nb-2", "nb-2", bytes, {}));
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->contains("ok") || loaded->contains("err"));

  // apply_import reads the clock before it refuses a kind.
  h.now = 1;
  EXPECT_EQ(binary::apply_import(h, R"({"type":"listNotebooks","now":5})", {}),
            R"({"err":{"code":"bad_request","message":"apply_import takes an import request"}})");
  EXPECT_EQ(h.now, 5);
  binary::apply_import(h, R"({"type":"importDocx","fileName":"f","notebook":"n","parent":"p","now":"9"})", {});
  EXPECT_EQ(h.now, 5);
  EXPECT_EQ(binary::apply_import(h, R"({"type":"importDocx","now":9})", {}),
            R"({"err":{"code":"bad_request","message":"missing field `fileName`"}})");
  EXPECT_EQ(h.now, 5);

  // A backup travels into a second host as "backupImported" with its tree.
  std::string section = add_section(h, "nb-1");
  add_page(h, "nb-1", section, "Kept");
  auto archive = h.export_backup("nb-1", {});
  ASSERT_TRUE(archive);
  NotesHost other = make_host();
  auto restored = strict_json::parse(binary::import_backup(other, *archive));
  ASSERT_TRUE(restored);
  const auto& ok = (*restored)["ok"];
  EXPECT_EQ(ok["type"], "backupImported");
  EXPECT_EQ(ok["notebook"]["id"], "nb-1");
  EXPECT_EQ(ok["tree"][0]["children"][0]["title"], "Kept");
  EXPECT_EQ(ok["warnings"], nlohmann::json::array());
  EXPECT_EQ(binary::import_backup(other, *archive),
            R"({"err":{"code":"notebook_open","message":"notebook nb-1 is already open"}})");
  const std::uint8_t junk[] = {'P', 'K', 0, 1};
  EXPECT_TRUE(strict_json::parse(binary::import_backup(other, junk))->contains("err"));
}

TEST(ErrorJson, EveryKindReadsBack) {
  const CoreError errors[] = {
      CoreError::model("unknown node n1", "unknown_node"),
      CoreError::unknown_notebook("nb\"1"),
      CoreError::unknown_doc("d\n"),
      CoreError::notebook_open("nb"),
      CoreError::format("bad \x01 file"),
      CoreError::bad_request("no"),
      CoreError::io(2, "open"),
      CoreError::io_message("disk \xff"),
  };
  for (const auto& e : errors) {
    auto text = binary::error_json(e);
    auto v = strict_json::parse(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ((*v)["err"]["code"], std::string(e.code()));
    EXPECT_EQ(v->size(), 1u);
  }
  EXPECT_EQ(binary::error_json(CoreError::format("a\"b\x01")),
            R"({"err":{"code":"format","message":"a\"b\u0001"}})");
}

}  // namespace
}  // namespace notes_core::dispatch

namespace notes_core::dispatch {
namespace {

constexpr const char* kDone = R"({"ok":{"type":"done"}})";

TEST_F(Dispatch, StructureTagsAndHistory) {
  auto section = ask(R"({"type":"createSection","notebook":"nb-1","title":"S","now":2000})")["ok"];
  ASSERT_EQ(section["type"], "created");
  std::string s = section["id"];
  auto group = ask(R"({"type":"createGroup","notebook":"nb-1","title":"G","index":0})")["ok"];
  std::string g = group["id"];
  auto page = ask(R"({"type":"createPage","notebook":"nb-1","parent":")" + s + R"(","title":"P"})")["ok"];
  ASSERT_EQ(page["type"], "pageCreated") << page;
  std::string node = page["page"]["node"], doc = page["page"]["docId"];
  const std::string nb = R"("notebook":"nb-1",)";
  for (const std::string& text : std::vector<std::string>{
           R"({"type":"rename",)" + nb + R"("node":")" + node + R"(","title":"Plan"})",
           R"({"type":"setColor",)" + nb + R"("node":")" + node + R"(","color":"#f00"})",
           R"({"type":"renameNotebook",)" + nb + R"("name":"Work 2"})",
           R"({"type":"setNotebookColor",)" + nb + R"("color":null})",
           R"({"type":"move",)" + nb + R"("node":")" + s + R"(","parent":")" + g + R"(","index":0})",
           R"({"type":"setCanvas","docId":")" + doc + R"(","canvas":true})",
       }) {
    EXPECT_EQ(dispatch_with(h, text), kDone) << text;
  }
  EXPECT_EQ(dispatch_with(h, R"({"type":"move",)" + nb + R"("node":")" + g + R"(","parent":")" + s + R"(","index":0})"),
            R"({"err":{"code":"cycle","message":"a node cannot be moved under itself"}})");
  auto tree = ask(R"({"type":"getTree","notebook":"nb-1"})")["ok"]["tree"];
  EXPECT_EQ(tree[0]["children"][0]["children"][0]["title"], "Plan");
  EXPECT_EQ(tree[0]["children"][0]["children"][0]["color"], "#f00");

  auto tag = ask(R"({"type":"addTag",)" + nb + R"("label":"Later","kind":"remember"})")["ok"];
  ASSERT_EQ(tag["type"], "created");
  EXPECT_EQ(dispatch_with(h, R"({"type":"updateTag",)" + nb + R"("id":")" + std::string(tag["id"]) + R"(","icon":"*"})"),
            kDone);
  auto tags = ask(R"({"type":"tags","notebook":"nb-1"})")["ok"]["tags"];
  EXPECT_EQ(tags.back()["label"], "Later");

  EXPECT_EQ(dispatch_with(h, R"({"type":"delete",)" + nb + R"("node":")" + node + R"("})"), kDone);
  auto bin = ask(R"({"type":"recycleBin","notebook":"nb-1"})")["ok"];
  EXPECT_EQ(bin["entries"][0]["node"]["id"], node);
  EXPECT_EQ(dispatch_with(h, R"({"type":"restoreNode",)" + nb + R"("node":")" + node + R"("})"), kDone);
  EXPECT_EQ(ask(R"({"type":"undo","notebook":"nb-1"})")["ok"], (nlohmann::json{{"type", "undone"}, {"changed", true}}));
  EXPECT_EQ(ask(R"({"type":"redo","notebook":"nb-1"})")["ok"]["changed"], true);

  h.take_effects();
  for (const std::string& q : std::vector<std::string>{
           R"({"type":"tasks","filter":"all"})",
           R"({"type":"backlinks","pageId":")" + doc + R"("})",
           R"({"type":"referencedBlobs","notebook":"nb-1"})",
           R"({"type":"history","docId":")" + doc + R"("})",
       }) {
    EXPECT_TRUE(ask(q).contains("ok")) << q << dispatch_with(h, q);
  }
  EXPECT_EQ(dispatch_with(h, R"({"type":"tasks","filter":"open"})"), R"({"ok":{"type":"tasks","tasks":[]}})");
  EXPECT_EQ(dispatch_with(h, R"({"type":"backlinks","pageId":"none"})"), R"({"ok":{"type":"pages","pages":[]}})");
  auto history = ask(R"({"type":"history","docId":")" + doc + R"("})")["ok"]["entries"];
  ASSERT_FALSE(history.empty());
  auto frontiers = history.back()["frontiers"].dump();
  auto preview = ask(R"({"type":"checkoutPreview","docId":")" + doc + R"(","frontiers":)" + frontiers + "}")["ok"];
  EXPECT_EQ(preview["type"], "preview") << preview;
  EXPECT_TRUE(h.effects().empty());
  auto version = ask(R"({"type":"restore","docId":")" + doc + R"(","frontiers":)" + frontiers + "}")["ok"];
  EXPECT_EQ(version["type"], "version") << version;
  EXPECT_EQ(dispatch_with(h, R"({"type":"restore","docId":")" + doc + R"(","frontiers":["x"]})"),
            R"({"err":{"code":"invalid_content","message":"invalid content: bad op id x"}})");

  EXPECT_EQ(dispatch_with(h, R"({"type":"delete",)" + nb + R"("node":")" + node + R"("})"), kDone);
  EXPECT_EQ(dispatch_with(h, R"({"type":"purgeNode",)" + nb + R"("node":")" + node + R"("})"),
            R"({"ok":{"type":"purged","docIds":[")" + doc + R"("]}})");
  EXPECT_EQ(dispatch_with(h, R"({"type":"purge","notebook":"nb-1"})"), R"({"ok":{"type":"purged","docIds":[]}})");
}

}  // namespace
}  // namespace notes_core::dispatch
