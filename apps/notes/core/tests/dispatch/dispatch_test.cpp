/*
 * Sends requests to the notes host through its JSON text function and its binary entry points,
 * then checks the reply text, the host's clock and its queue of effects. The fixture tests start
 * from a fresh host with one open notebook and an empty queue. Ids read from one reply are spliced
 * into later requests, so the requests within a test depend on their order. Whole replies are
 * compared as text where member order and wording count; elsewhere they are parsed and only some
 * members are checked. Document ids that change from run to run are swapped for fixed marks before
 * the text is compared.
 */
#include <gtest/gtest.h>

#include <string>

#include "../host/host_fixture.h"
#include "base/panic.h"
#include "notes_core/dispatch/binary.h"
#include "notes_core/dispatch/dispatch.h"
#include "notes_core/plan/frame.h"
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
  // GoogleTest builds a new fixture for each test, so host state and the ids it hands out start
  // over, which lets later tests expect literal ids such as 59@1001.
  NotesHost h = make_host();
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no test runs against a host without nb-1.
    // The "now" of 1000 is the "created" time in the reply, and it stays the clock until a request
    // brings another.
    ASSERT_EQ(dispatch_with(h, R"({"type":"createNotebook","name":"Work","id":"nb-1","now":1000})"),
              R"({"ok":{"type":"notebook","notebook":{"id":"nb-1","info":{"name":"Work","color":null,)"
              R"("formatVersion":1,"created":1000},"pages":0},"tree":[]}})");
    // Drains what creating the notebook queued, so a test that finds effects later knows its own
    // requests queued them.
    h.take_effects();
  }
  // Dispatches and parses with the strict parser, so each use also checks that the reply is valid
  // JSON. An unreadable reply is recorded as a failure and comes back as JSON null, and the test
  // goes on.
  nlohmann::json ask(const std::string& text) {
    auto reply = dispatch_with(h, text);
    auto v = strict_json::parse(reply);
    EXPECT_TRUE(v) << reply;
    return v ? *v : nlohmann::json();
  }
};

TEST_F(Dispatch, EnvelopeAndClock) {
  // Order matters: the first request closes nb-1, which is why getTree then finds no open
  // notebook. An unknown member such as "anything" is ignored, and an "html" of null counts as no
  // inline text. The columns are 1-based: in the `nope` request, column 14 is the closing quote of
  // the type's value; in {"now":78}, column 10 is the closing brace.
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
  // Each row leaves its clock for the next. Fractions are cut toward zero (12.9 gives 12, -0.5
  // gives 0), and numbers beyond the 64-bit range stop at its ends, as 1e19 is above the maximum
  // of about 9.22e18. A null or a string is not an error but leaves the clock, so the last two
  // rows still read 40.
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
    // The list is empty because the first case above closed nb-1.
    EXPECT_EQ(dispatch_with(h, text), R"({"ok":{"type":"notebooks","notebooks":[]}})");
    EXPECT_EQ(h.now, now) << text;
  }
}

TEST_F(Dispatch, HelloAndPeers) {
  EXPECT_EQ(dispatch_with(h, R"({"type":"hello","deviceId":"laptop"})"),
            R"({"ok":{"type":"hello","version":"3.14159.0","peer":"1001","mirrorPeer":"2002"}})");
  // The device id is kept on the host as a side effect of the hello request.
  EXPECT_EQ(h.device_id, "laptop");
  // Peers travel as decimal strings. The first is the largest unsigned 64-bit value and the second
  // is 2^53 + 1, which a double cannot hold, so a reply that passed them through floating point
  // would change the digits.
  NotesHost big = NotesHost::with_peers("d", 18446744073709551615ull, 9007199254740993ull);
  EXPECT_EQ(dispatch_with(big, R"({"type":"hello","deviceId":""})"),
            R"({"ok":{"type":"hello","version":"3.14159.0","peer":"18446744073709551615",)"
            R"("mirrorPeer":"9007199254740993"}})");
  // An empty device id replaces the "d" given at construction; it is not treated as absent.
  EXPECT_EQ(big.device_id, "");
}

TEST_F(Dispatch, NotebooksPagesAndQueries) {
  std::string section = add_section(h, "nb-1");
  auto page = add_page(h, "nb-1", section, "Plan");
  // The fixture calls above change the notebook, so the queue is drained again; otherwise the
  // check that queries leave it empty would see their effects.
  h.take_effects();
  // Queries queue no effect.
  auto list = ask(R"({"type":"listNotebooks"})");
  EXPECT_EQ(list["ok"]["notebooks"][0]["pages"], 1);
  auto tree = ask(R"({"type":"getTree","notebook":"nb-1"})");
  EXPECT_EQ(tree["ok"]["tree"][0]["id"], section);
  // The page node carries its document's id in "pageDoc". Page requests such as openPage take that
  // id, while tree requests such as rename take the node id.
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
  // The implicit conversion throws if the member is not a string, so an error reply ends the test
  // here instead of carrying an empty id along.
  std::string id = made["ok"]["notebook"]["id"];
  EXPECT_NE(id, "nb-1");
  EXPECT_EQ(made["ok"]["tree"], nlohmann::json::array());
  EXPECT_EQ(dispatch_with(h, R"({"type":"createNotebook","name":"Again","id":"nb-1"})"),
            R"({"err":{"code":"notebook_open","message":"notebook nb-1 is already open"}})");
}

TEST_F(Dispatch, IllFormedTitleIsWrittenAsReplacement) {
  auto doc = h.notebook_doc("nb-1");
  ASSERT_TRUE(doc);
  // Written straight into the notebook document, without going through request JSON. 0xff cannot
  // occur in UTF-8, and ed a0 80 is an encoded surrogate, which UTF-8 forbids. The literal is
  // split before "b" because b is a hex digit and would otherwise join the \xff escape.
  ASSERT_TRUE((*doc)->create_section(std::nullopt, std::nullopt, "a\xff" "b\xed\xa0\x80", h.now));
  auto reply = dispatch_with(h, R"({"type":"getTree","notebook":"nb-1"})");
  // EF BF BD is U+FFFD in UTF-8. The match ends at "b", so how many replacements the three
  // surrogate bytes turn into is left open.
  EXPECT_NE(reply.find("\"title\":\"a\xEF\xBF\xBD" "b"), std::string::npos) << reply;
  EXPECT_TRUE(strict_json::parse(reply));
}

TEST_F(Dispatch, EscapedFailureLeavesTheHostUsable) {
  // The hook makes the host fail inside a call. The JSON function and the binary entry points must
  // both turn that into an "internal" error carrying the panic's text, with its quotes escaped,
  // rather than let it reach the caller.
  testing::set_host_hook([] { base::panic("engine stop \"x\""); });
  EXPECT_EQ(dispatch_with(h, R"({"type":"listNotebooks"})"),
            R"({"err":{"code":"internal","message":"engine stop \"x\""}})");
  EXPECT_EQ(binary::import_updates(h, "pg", {}), R"({"err":{"code":"internal","message":"engine stop \"x\""}})");
  auto blob = binary::put_blob(h, "nb-1", {});
  ASSERT_FALSE(blob);
  // put_blob returns an id or an error, and the error is already the complete JSON reply text,
  // ready to pass on.
  EXPECT_EQ(blob.error(), R"({"err":{"code":"internal","message":"engine stop \"x\""}})");
  // An ordinary C++ exception takes the same way out, with its what() text as the message.
  testing::set_host_hook([] { throw std::bad_alloc(); });
  EXPECT_EQ(dispatch_with(h, R"({"type":"listNotebooks"})"),
            R"({"err":{"code":"internal","message":"std::bad_alloc"}})");
  // The hook is set without naming a host, so it has to be cleared before requests can work again.
  // The same host then still lists its one notebook: the failures cost it no state.
  testing::set_host_hook(nullptr);
  EXPECT_EQ(ask(R"({"type":"listNotebooks"})")["ok"]["notebooks"].size(), 1u);
}

TEST_F(Dispatch, BinaryEntryPoints) {
  const std::uint8_t bytes[] = {1, 2, 3};
  auto id = binary::put_blob(h, "nb-1", bytes);
  ASSERT_TRUE(id);
  // The blob's id depends on its bytes alone, so storing the same bytes twice gives the same id
  // and is no error.
  EXPECT_EQ(*id, effects::blob_id(bytes));
  EXPECT_EQ(binary::put_blob(h, "nb-1", bytes), id);
  auto missing = binary::put_blob(h, "nb-x", bytes);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), R"({"err":{"code":"unknown_notebook","message":"no open notebook nb-x"}})");

  EXPECT_EQ(binary::import_updates(h, "pg-none", bytes),
            R"({"err":{"code":"unknown_doc","message":"unknown document pg-none"}})");
  auto loaded = strict_json::parse(binary::load_doc(h, "nb-2", "nb-2", bytes, {}));
  ASSERT_TRUE(loaded);
  // Only the form of the reply is fixed here: three arbitrary bytes may be taken or refused, but
  // the answer must be a readable envelope.
  EXPECT_TRUE(loaded->contains("ok") || loaded->contains("err"));

  // apply_import reads the clock before it refuses a kind.
  h.now = 1;
  EXPECT_EQ(binary::apply_import(h, R"({"type":"listNotebooks","now":5})", {}),
            R"({"err":{"code":"bad_request","message":"apply_import takes an import request"}})");
  EXPECT_EQ(h.now, 5);
  // A "now" given as a string is ignored here just as in the JSON function, so the clock stays at
  // 5. The reply itself is not looked at.
  binary::apply_import(h, R"({"type":"importDocx","fileName":"f","notebook":"n","parent":"p","now":"9"})", {});
  EXPECT_EQ(h.now, 5);
  // A request that cannot be decoded leaves the clock alone: "fileName" is absent, so its 9 is not
  // taken. The order is decode, set the clock, then check the kind.
  EXPECT_EQ(binary::apply_import(h, R"({"type":"importDocx","now":9})", {}),
            R"({"err":{"code":"bad_request","message":"missing field `fileName`"}})");
  EXPECT_EQ(h.now, 5);

  // A backup travels into a second host as "backupImported" with its tree.
  std::string section = add_section(h, "nb-1");
  add_page(h, "nb-1", section, "Kept");
  auto archive = h.export_backup("nb-1", {});
  ASSERT_TRUE(archive);
  // The second host must not have nb-1 open, because restoring keeps the notebook's id. The
  // repeated import below is refused for that very reason.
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
  // Begins with the letters of a ZIP signature but holds no archive; the result must be an error
  // reply, not an escaped exception.
  const std::uint8_t junk[] = {'P', 'K', 0, 1};
  EXPECT_TRUE(strict_json::parse(binary::import_backup(other, junk))->contains("err"));
}

TEST(ErrorJson, EveryKindReadsBack) {
  // The messages hold what JSON text cannot carry raw: a quote, a newline, a control character
  // and, in the last one, a byte that is not UTF-8. Each must still give text that the strict
  // parser accepts.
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
    // The envelope has one member, so a reply is either "ok" or "err", not both.
    EXPECT_EQ(v->size(), 1u);
  }
  EXPECT_EQ(binary::error_json(CoreError::format("a\"b\x01")),
            R"({"err":{"code":"format","message":"a\"b\u0001"}})");
}

}  // namespace
}  // namespace notes_core::dispatch

namespace notes_core::dispatch {
namespace {

// The full reply of a request that succeeds and has nothing to return.
constexpr const char* kDone = R"({"ok":{"type":"done"}})";

TEST_F(Dispatch, StructureTagsAndHistory) {
  // Moves the clock to 2000; the later requests carry no "now" and run at that time.
  auto section = ask(R"({"type":"createSection","notebook":"nb-1","title":"S","now":2000})")["ok"];
  ASSERT_EQ(section["type"], "created");
  std::string s = section["id"];
  auto group = ask(R"({"type":"createGroup","notebook":"nb-1","title":"G","index":0})")["ok"];
  std::string g = group["id"];
  auto page = ask(R"({"type":"createPage","notebook":"nb-1","parent":")" + s + R"(","title":"P"})")["ok"];
  ASSERT_EQ(page["type"], "pageCreated") << page;
  std::string node = page["page"]["node"], doc = page["page"]["docId"];
  // Ends with a comma so it can be spliced in between the type and the next member.
  const std::string nb = R"("notebook":"nb-1",)";
  // The move puts section s under group g. The cycle check and the tree paths after the loop rely
  // on it.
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
  // g is now the parent of s, so moving g under s would close a loop.
  EXPECT_EQ(dispatch_with(h, R"({"type":"move",)" + nb + R"("node":")" + g + R"(","parent":")" + s + R"(","index":0})"),
            R"({"err":{"code":"cycle","message":"a node cannot be moved under itself"}})");
  auto tree = ask(R"({"type":"getTree","notebook":"nb-1"})")["ok"]["tree"];
  // The path is group, section, page: the group is the only root left once the section has moved
  // into it.
  EXPECT_EQ(tree[0]["children"][0]["children"][0]["title"], "Plan");
  EXPECT_EQ(tree[0]["children"][0]["children"][0]["color"], "#f00");

  auto tag = ask(R"({"type":"addTag",)" + nb + R"("label":"Later","kind":"remember"})")["ok"];
  ASSERT_EQ(tag["type"], "created");
  // Only the icon is sent. The label is still "Later" afterwards, so a member left out of an
  // update keeps its value.
  EXPECT_EQ(dispatch_with(h, R"({"type":"updateTag",)" + nb + R"("id":")" + std::string(tag["id"]) + R"(","icon":"*"})"),
            kDone);
  auto tags = ask(R"({"type":"tags","notebook":"nb-1"})")["ok"]["tags"];
  EXPECT_EQ(tags.back()["label"], "Later");

  EXPECT_EQ(dispatch_with(h, R"({"type":"delete",)" + nb + R"("node":")" + node + R"("})"), kDone);
  auto bin = ask(R"({"type":"recycleBin","notebook":"nb-1"})")["ok"];
  // Deleting a page moves it to the recycle bin under the same node id, which is what lets
  // restoreNode and purgeNode name it.
  EXPECT_EQ(bin["entries"][0]["node"]["id"], node);
  EXPECT_EQ(dispatch_with(h, R"({"type":"restoreNode",)" + nb + R"("node":")" + node + R"("})"), kDone);
  // Compares the whole object, so a further member would fail the test. The redo that follows
  // takes back the undo, and the page goes on being used below.
  EXPECT_EQ(ask(R"({"type":"undo","notebook":"nb-1"})")["ok"], (nlohmann::json{{"type", "undone"}, {"changed", true}}));
  EXPECT_EQ(ask(R"({"type":"redo","notebook":"nb-1"})")["ok"]["changed"], true);

  // Drained so that the empty-queue check after the preview covers the four queries, the tasks and
  // backlinks lookups, the history and the preview together.
  h.take_effects();
  for (const std::string& q : std::vector<std::string>{
           R"({"type":"tasks","filter":"all"})",
           R"({"type":"backlinks","pageId":")" + doc + R"("})",
           R"({"type":"referencedBlobs","notebook":"nb-1"})",
           R"({"type":"history","docId":")" + doc + R"("})",
       }) {
    // The streamed part runs only on failure, so the query is sent a second time just to print its
    // reply.
    EXPECT_TRUE(ask(q).contains("ok")) << q << dispatch_with(h, q);
  }
  EXPECT_EQ(dispatch_with(h, R"({"type":"tasks","filter":"open"})"), R"({"ok":{"type":"tasks","tasks":[]}})");
  EXPECT_EQ(dispatch_with(h, R"({"type":"backlinks","pageId":"none"})"), R"({"ok":{"type":"pages","pages":[]}})");
  auto history = ask(R"({"type":"history","docId":")" + doc + R"("})")["ok"]["entries"];
  ASSERT_FALSE(history.empty());
  // The frontiers are put back into the next requests as the same JSON the history gave; the test
  // does not build any itself.
  auto frontiers = history.back()["frontiers"].dump();
  auto preview = ask(R"({"type":"checkoutPreview","docId":")" + doc + R"(","frontiers":)" + frontiers + "}")["ok"];
  EXPECT_EQ(preview["type"], "preview") << preview;
  EXPECT_TRUE(h.effects().empty());
  auto version = ask(R"({"type":"restore","docId":")" + doc + R"(","frontiers":)" + frontiers + "}")["ok"];
  EXPECT_EQ(version["type"], "version") << version;
  // "x" is not an operation id, so the restore is refused as invalid content.
  EXPECT_EQ(dispatch_with(h, R"({"type":"restore","docId":")" + doc + R"(","frontiers":["x"]})"),
            R"({"err":{"code":"invalid_content","message":"invalid content: bad op id x"}})");

  EXPECT_EQ(dispatch_with(h, R"({"type":"delete",)" + nb + R"("node":")" + node + R"("})"), kDone);
  // The page must be deleted first so that it is in the bin. The reply names the documents that
  // went with the node, here the page's one.
  EXPECT_EQ(dispatch_with(h, R"({"type":"purgeNode",)" + nb + R"("node":")" + node + R"("})"),
            R"({"ok":{"type":"purged","docIds":[")" + doc + R"("]}})");
  // purgeNode has already taken the only entry, and emptying an empty bin succeeds with an empty
  // list.
  EXPECT_EQ(dispatch_with(h, R"({"type":"purge","notebook":"nb-1"})"), R"({"ok":{"type":"purged","docIds":[]}})");
}

}  // namespace
}  // namespace notes_core::dispatch

namespace notes_core::dispatch {
namespace {

// The notebook's tags as a fresh notebook has them.
const std::string kTags =
    R"([{"id":"todo","kind":"toDo","label":"","icon":"checkbox"},{"id":"important","kind":"important","label":"",)"
    R"("icon":"star"},{"id":"question","kind":"question","label":"","icon":"question"},{"id":"idea","kind":"idea",)"
    R"("label":"","icon":"lightbulb"},{"id":"critical","kind":"critical","label":"","icon":"exclamation"},)"
    R"({"id":"contact","kind":"contact","label":"","icon":"person"},{"id":"address","kind":"address","label":"",)"
    R"("icon":"house"},{"id":"phone","kind":"phone","label":"","icon":"phone"},{"id":"remember","kind":"remember",)"
    R"("label":"","icon":"bookmark"},{"id":"definition","kind":"definition","label":"","icon":"book"},)"
    R"({"id":"highlight","kind":"highlight","label":"","icon":"marker"}])";

// Imported pages get made-up document ids: each new one is written as {Dn}.
struct Masks {
  // Pairs of real id and mark, in the order first seen. They are kept across calls, so a document
  // imported in one reply has the same mark in later ones.
  std::vector<std::pair<std::string, std::string>> ids;
  // Learns new ids from a "fileImported" reply, then replaces every known id in the text. Other
  // replies, errors among them, are only rewritten. An import has to pass through here before a
  // later reply that mentions its document can be compared.
  std::string operator()(std::string text) {
    auto v = strict_json::parse(text);
    if (v && v->contains("ok") && (*v)["ok"].contains("pages") && (*v)["ok"]["type"] == "fileImported") {
      for (const auto& p : (*v)["ok"]["pages"]) {
        std::string doc = p["docId"];
        bool known = false;
        for (const auto& [id, mask] : ids) known = known || id == doc;
        // The number is the count before this entry is added: the first document becomes {D0}, the
        // second {D1}.
        if (!known) ids.emplace_back(doc, "{D" + std::to_string(ids.size()) + "}");
      }
    }
    for (const auto& [id, mask] : ids) {
      // The search resumes where the mark was written; that moves on because a mark does not
      // contain the id it stands for.
      for (auto at = text.find(id); at != std::string::npos; at = text.find(id, at)) text.replace(at, id.size(), mask);
    }
    return text;
  }
};

// Takes the children as finished JSON text, with the commas between them supplied by the caller.
// The times stay at 1000 even where a page is imported at 3000: gaining a child does not touch the
// section's "modified".
std::string section_node(const std::string& children) {
  return R"({"id":"59@1001","parent":null,"kind":"section","title":"Section","color":null,"pageDoc":null,)"
         R"("created":1000,"modified":1000,"children":[)" + children + "]}";
}
std::string page_node(const std::string& id, const std::string& title, const std::string& doc) {
  return R"({"id":")" + id + R"(","parent":"59@1001","kind":"page","title":")" + title +
         R"(","color":null,"pageDoc":")" + doc + R"(","created":1000,"modified":1000,"children":[]})";
}
// Gives a member, not an object, to be placed right after the reply's type.
std::string summary(int pages) {
  return R"("notebook":{"id":"nb-1","info":{"name":"Work","color":null,"formatVersion":1,"created":1000},"pages":)" +
         std::to_string(pages) + "}";
}

TEST_F(Dispatch, InlineImportsPasteAndSources) {
  std::string s = add_section(h, "nb-1");
  auto old = add_page(h, "nb-1", s, "Old");
  // The expected texts below spell these ids out. If the ids change, the test stops here rather
  // than failing in every case. The 3e9 in the document id is 1001, the host's peer, in
  // hexadecimal.
  ASSERT_EQ(s, "59@1001");
  ASSERT_EQ(old.doc_id, "pg-3e9-64");
  h.take_effects();
  const std::string into = R"("notebook":"nb-1","parent":"59@1001")";
  const std::string old_page = page_node("64@1001", "Old", "pg-3e9-64");
  const std::string plan_page = page_node("70@1001", "Plan", "{D0}");
  const std::string html_page = page_node("76@1001", "a", "{D1}");
  // Sorted by document id, which is made up: checked apart and written as {T}.
  const std::string titles = "{T}";
  const std::string empty_doc = R"({"content":[{"type":"paragraph"}],"type":"doc"})";
  // The cases build on each other: the HTML page is 76@1001 only because the Markdown import took
  // 70@1001 before it, and the export cases expect both pages. The heading "# Plan" becomes the
  // page title and leaves only "Hi" in the body, while the HTML has no heading and is titled "a"
  // after a.html. In the import context the title keys are lower case: "Plan" is found under
  // "plan".
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type":"importMarkdown","fileName":"a.md",)" + into + R"(,"text":"# Plan\n\nHi"})",
       R"({"ok":{"type":"fileImported",)" + summary(2) + R"(,"tree":[)" + section_node(old_page + "," + plan_page) +
           R"(],"nodes":["70@1001"],"pages":[{"node":"70@1001","docId":"{D0}"}],"warnings":[]}})"},
      {R"({"type":"importHtml","fileName":"a.html",)" + into + R"(,"html":"<p>x <b>y</b></p>"})",
       R"({"ok":{"type":"fileImported",)" + summary(3) + R"(,"tree":[)" +
           section_node(old_page + "," + plan_page + "," + html_page) +
           R"(],"nodes":["76@1001"],"pages":[{"node":"76@1001","docId":"{D1}"}],"warnings":[]}})"},
      {R"({"type":"importMarkdown","fileName":"a.md","notebook":"nb-x","parent":"59@1001","text":""})",
       R"({"err":{"code":"unknown_notebook","message":"no open notebook nb-x"}})"},
      {R"({"type":"pasteHtml","notebook":"nb-1","html":"<p>x <b>y</b><img src=\"http://e/a.png\"></p>"})",
       R"({"ok":{"type":"pasted","content":{"content":[{"content":[{"text":"x ","type":"text"},{"marks":[{"type":)"
       R"("bold"}],"text":"y","type":"text"},{"marks":[{"attrs":{"href":"http://e/a.png"},"type":"link"}],"text":)"
       R"("http://e/a.png","type":"text"}],"type":"paragraph"}],"type":"doc"},"warnings":[{"code":)"
       R"("notes.image.remote","text":"Images from the web are not downloaded; kept as links","count":1}]}})"},
      {R"({"type":"pasteHtml","notebook":"nb-x","html":""})",
       R"({"err":{"code":"unknown_notebook","message":"no open notebook nb-x"}})"},
      {R"({"type":"importContext","notebook":"nb-1"})",
       R"({"ok":{"type":"importContext","context":{"titles":{"a":"{D1}","old":"pg-3e9-64","plan":"{D0}"},"tags":)" +
           kTags + "}}}"},
      {R"({"type":"importContext","notebook":"nb-x"})",
       R"({"err":{"code":"unknown_notebook","message":"no open notebook nb-x"}})"},
      {R"({"type":"pageExportSource","docId":"pg-3e9-64"})",
       R"({"ok":{"type":"exportSource","source":{"section":false,"title":"Old","pages":[{"title":"Old","doc":)" +
           empty_doc + R"(,"level":0}],"titles":)" + titles + R"(,"tags":)" + kTags + R"(,"blobs":[]}}})"},
      {R"({"type":"sectionExportSource","notebook":"nb-1","section":"59@1001"})",
       R"({"ok":{"type":"exportSource","source":{"section":true,"title":"Section","pages":[{"title":"Old","doc":)" +
           empty_doc + R"(,"level":0},{"title":"Plan","doc":{"content":[{"content":[{"text":"Hi","type":"text"}],)"
           R"("type":"paragraph"}],"type":"doc"},"level":0},{"title":"a","doc":{"content":[{"content":[{"text":"x ",)"
           R"("type":"text"},{"marks":[{"type":"bold"}],"text":"y","type":"text"}],"type":"paragraph"}],"type":"doc"},)"
           R"("level":0}],"titles":)" + titles + R"(,"tags":)" + kTags + R"(,"blobs":[]}}})"},
      {R"({"type":"pageExportSource","docId":"pg-none"})",
       R"({"err":{"code":"unknown_doc","message":"unknown document pg-none"}})"},
      {R"({"type":"sectionExportSource","notebook":"nb-1","section":"nope"})",
       R"({"err":{"code":"unknown_node","message":"unknown node nope"}})"},
  };
  Masks mask;
  for (const auto& [text, reply] : cases) {
    // The queue is not drained between cases, so a query is judged by an unchanged count rather
    // than by an empty queue.
    std::size_t before = h.effects().size();
    bool query = text.find("Export") != std::string::npos || text.find("importContext") != std::string::npos;
    std::string got = dispatch_with(h, text);
    // Export sources map document id to title, so made-up ids decide the order of the members. The
    // map is compared as an object, where order does not count. The import context maps title to
    // id, has a stable order and stays in the text.
    if (auto at = got.find(R"("titles":{)"); at != std::string::npos && text.find("Export") != std::string::npos) {
      auto v = strict_json::parse(got);
      ASSERT_TRUE(v) << got;
      // Needs the real ids, so it runs before masking, and at(0) and at(1) need both imports to
      // have been masked already.
      EXPECT_EQ((*v)["ok"]["source"]["titles"], (nlohmann::json{{mask.ids.at(0).first, "Plan"},
                                                                 {"pg-3e9-64", "Old"},
                                                                 {mask.ids.at(1).first, "a"}}));
      // The pattern is ten characters long, so at + 9 is the opening brace. The length runs from
      // there through the first closing brace, which ends the map because it holds only strings
      // without braces.
      got.replace(at + 9, got.find('}', at) - at - 8, "{T}");
    }
    EXPECT_EQ(mask(got), reply) << text;
    if (query) EXPECT_EQ(h.effects().size(), before) << text;
  }
  // An empty inline text is still a file.
  auto empty = ask(R"({"type":"importMarkdown","fileName":"empty.md",)" + into + R"(,"text":""})")["ok"];
  EXPECT_EQ(empty["type"], "fileImported");
  EXPECT_EQ(empty["pages"].size(), 1u);
}

TEST_F(Dispatch, ApplyImportOfAFrame) {
  std::string s = add_section(h, "nb-1");
  ASSERT_EQ(s, "59@1001");
  // Packs the plan's JSON with an empty list of attached byte blocks. The result is dereferenced
  // unchecked, as these plans are expected to encode.
  auto frame = [](std::string_view json) { return *plan::encode_frame(json, std::vector<plan::Bytes>{}); };
  const std::string md = R"({"type":"importMarkdown","fileName":"a.md","notebook":"nb-1","parent":"59@1001",)"
                         R"("text":"ignored","now":3000})";
  // Two bytes are too few for a frame, so the refusal comes before any plan is read.
  const plan::Bytes short_frame = {1, 0};
  EXPECT_EQ(binary::apply_import(h, md, short_frame),
            R"({"err":{"code":"bad_request","message":"truncated import frame"}})");
  // The request was valid, so its clock holds although the frame was refused.
  EXPECT_EQ(h.now, 3000);
  EXPECT_EQ(binary::apply_import(h, md, frame(R"({"page":7})")),
            R"({"err":{"code":"bad_request","message":"import plan: invalid type: integer `7`, expected struct PlanPage"}})");
  // The inline text is not used: the frame's plan is applied, at the request's clock.
  Masks mask;
  // The page gets 64@1001, the same id as the first page after the section in the inline test, so
  // the two refused frames wrote nothing to the notebook. The title keeps its outer spaces, and
  // "created" is the request's 3000.
  EXPECT_EQ(mask(binary::apply_import(h, md, frame(R"({"page":{"title":" One ","blocks":[]}})"))),
            R"({"ok":{"type":"fileImported",)" + summary(1) + R"(,"tree":[)" +
                section_node(R"({"id":"64@1001","parent":"59@1001","kind":"page","title":" One ","color":null,)"
                             R"("pageDoc":"{D0}","created":3000,"modified":3000,"children":[]})") +
                R"(],"nodes":["64@1001"],"pages":[{"node":"64@1001","docId":"{D0}"}],"warnings":[]}})");
  // The frame is well formed here, so the unknown notebook is what stops the import.
  EXPECT_EQ(binary::apply_import(h, R"({"type":"importDocx","fileName":"a","notebook":"nb-x","parent":"p"})",
                                 frame(R"({"page":{"title":"p","blocks":[]}})")),
            R"({"err":{"code":"unknown_notebook","message":"no open notebook nb-x"}})");
  // A OneNote request without a notebook makes one from the plan's.
  auto made = strict_json::parse(binary::apply_import(
      h, R"({"type":"importOneNote","fileName":"b.onepkg"})",
      frame(R"({"notebook":{"name":"Trip"},"items":[{"kind":"section","name":"Day 1","pages":[]}]})")));
  ASSERT_TRUE(made);
  EXPECT_EQ((*made)["ok"]["notebook"]["info"]["name"], "Trip") << *made;
  // The plan's section sits at the root of the new notebook, with its "name" as the node's title.
  EXPECT_EQ((*made)["ok"]["tree"][0]["title"], "Day 1");
}

}  // namespace
}  // namespace notes_core::dispatch
