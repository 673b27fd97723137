/*
 * Exercises how the host records which device each peer belongs to, and how it lists, previews and
 * restores versions of pages and of the notebook document. Changes go through the host or arrive
 * as a replica's updates, and the tests then look at the document, the host's sets and the queued
 * effects. take_effects empties that queue, so it is called before a step whose own effects are to
 * be counted. History shows a device only for peers registered in the notebook, which ties the two
 * groups of tests together.
 */
#include <gtest/gtest.h>

#include "host_fixture.h"

namespace notes_core::host {
namespace {

using testing::make_host;
using testing::Replica;
using testing::text_of;
using testing::World;
using testing::write_text;
using Kind = PersistEffect::Kind;


// The host's own peer is registered from the start, the mirror peer only once a change made under
// it arrives.
TEST(HostPeers, RegisteredOnceByTheirFirstChange) {
  World w;
  EXPECT_EQ(w.book().doc.device_of(w.h.peer), "desktop");
  EXPECT_FALSE(w.book().doc.device_of(w.h.mirror_peer));
  auto page = w.h.create_page(w.nb, w.section, std::nullopt, "P");
  ASSERT_TRUE(page);
  w.h.take_effects();
  // A page only the replica changed records the mirror peer, not again later.
  Replica r = Replica::of(w.h, page->doc_id, w.h.mirror_peer);
  ASSERT_TRUE(w.h.import_updates(page->doc_id, r.type("a")));
  EXPECT_EQ(w.book().doc.device_of(w.h.mirror_peer), "desktop");
  EXPECT_EQ(w.book().known_peers, (std::set<std::uint64_t>{w.h.peer, w.h.mirror_peer}));
  w.h.take_effects();
  ASSERT_TRUE(w.h.import_updates(page->doc_id, r.type("b")));
  auto fx = w.h.take_effects();
  // The second import stores just the page. A second effect would mean that the notebook was
  // written again for a peer already known.
  ASSERT_EQ(fx.size(), 1u);
  EXPECT_EQ(fx[0].doc, page->doc_id);
  // Stored pages and closed notebooks are left alone.
  EXPECT_TRUE(w.h.register_peers("nb-none", "x"));
  EXPECT_TRUE(w.h.register_peers(w.nb, "pg-none"));
}

TEST(HostPeers, RebindRewritesEntriesByKey) {
  World w;
  // Entries made by earlier installations, with keys good and bad.
  auto peers = *w.book().doc.doc.get_map("peers");
  // The keys try the limits of reading a peer number: 18446744073709551616 is one more than 64
  // bits hold, and "+7" reads as 7 although it is not the usual spelling.
  for (const char* key : {"+7", "", "7a", "18446744073709551616", "9", "-", "+"}) {
    ASSERT_TRUE(peers.insert(key, mavo::MavoValue::from(std::string("desktop"))));
  }
  ASSERT_TRUE(peers.insert("10", mavo::MavoValue::from(std::string("other"))));
  w.book().doc.doc.commit();
  // The map was edited behind the host's back, so the host is told of the change here; the effects
  // this causes are then dropped to leave only those of the rebind.
  ASSERT_TRUE(w.h.after_notebook_change(w.nb));
  w.h.take_effects();

  ASSERT_TRUE(w.h.rebind_device("desktop", "dev-2"));
  EXPECT_EQ(w.h.device_id, "dev-2");
  auto& doc = w.book().doc;
  // Peer 7 was present only as "+7". Its new device is stored under another key, and the loop
  // below finds the "+7" entry unchanged.
  EXPECT_EQ(doc.device_of(7), "dev-2");
  EXPECT_EQ(doc.device_of(9), "dev-2");
  // Only entries that name the old device are rewritten; this one belongs to another.
  EXPECT_EQ(doc.device_of(10), "other");
  EXPECT_EQ(doc.device_of(w.h.peer), "dev-2");
  auto value = peers.get_value();
  ASSERT_TRUE(value);
  const auto& map = **value->as_map();
  for (const char* key : {"", "7a", "18446744073709551616", "-", "+", "+7"}) {
    ASSERT_TRUE(map.get(key)) << key;
    EXPECT_EQ(map.get(key)->as_string()->as_str(), "desktop") << key;
  }
  auto fx = w.h.take_effects();
  // All the rewritten entries go out in a single effect for the notebook.
  ASSERT_EQ(fx.size(), 1u);
  EXPECT_EQ(fx[0].doc, w.nb);
  // The history shows the new device for every change of the host's peer.
  auto hist = w.h.history(w.nb);
  ASSERT_TRUE(hist);
  for (const auto& e : *hist) {
    if (e.peer == std::to_string(w.h.peer)) {
      EXPECT_EQ(e.device_id, "dev-2");
    }
  }

  // The same id again: no document changes, the peers are known again.
  ASSERT_TRUE(w.h.rebind_device("dev-2", "dev-2"));
  EXPECT_TRUE(w.h.take_effects().empty());
  // The mirror peer is absent because it has made no change in this test.
  EXPECT_EQ(w.book().known_peers, std::set<std::uint64_t>{w.h.peer});
}

TEST(HostHistory, NewPageHasOneEntryOfTheHost) {
  World w;
  auto page = w.h.create_page(w.nb, w.section, std::nullopt, "Fresh");
  ASSERT_TRUE(page);
  auto hist = w.h.history(page->doc_id);
  ASSERT_TRUE(hist) << hist.error().to_string();
  ASSERT_EQ(hist->size(), 1u);
  // Refers into hist, which is assigned again further down, so it must not be used after that.
  const HistoryEntry& e = (*hist)[0];
  EXPECT_EQ(e.peer, std::to_string(w.h.peer));
  EXPECT_EQ(e.device_id, "desktop");
  EXPECT_EQ(e.start, 1700000000000);
  // The version of the newest entry is the document's current one, in the text form that preview
  // and restore accept.
  EXPECT_EQ(e.frontiers, frontiers_to_strings(w.book().slots.at(page->doc_id).open->doc.oplog_frontiers()));
  auto j = e.to_json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The order of the keys is checked, not just their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"peer", "deviceId", "start", "end", "ops", "frontiers"}));

  // A peer that no device registered shows no device.
  Replica r = Replica::of(w.h, page->doc_id, 4242);
  ASSERT_TRUE(w.h.import_updates(page->doc_id, r.type("stranger", 1700000100000)));
  hist = w.h.history(page->doc_id);
  ASSERT_TRUE(hist);
  ASSERT_EQ(hist->size(), 2u);
  EXPECT_EQ((*hist)[1].peer, "4242");
  EXPECT_FALSE((*hist)[1].device_id);
  // An unknown device is written as null, so the key stays in the JSON.
  EXPECT_EQ((*hist)[1].to_json()["deviceId"], nullptr);
  EXPECT_EQ(w.h.history("pg-none").error().code(), "unknown_doc");
}

TEST(HostHistory, PreviewLeavesTheDocumentAndRestoreGoesBothWays) {
  World w;
  auto page = w.h.create_page(w.nb, w.section, std::nullopt, "Title");
  ASSERT_TRUE(page);
  const std::string doc = page->doc_id;
  write_text(w.h, w.nb, doc, "first words");
  // Moving the clock on by two minutes makes the second write an entry of its own; the first
  // shares the entry of the page's creation, which happened at the same time.
  w.h.now += 120000;
  write_text(w.h, w.nb, doc, "second words");
  w.h.take_effects();
  auto hist = w.h.history(doc);
  ASSERT_TRUE(hist);
  ASSERT_EQ(hist->size(), 2u);
  const auto old_version = (*hist)[0].frontiers;
  const auto new_version = (*hist)[1].frontiers;

  mavo::MavoDoc& live = w.book().slots.at(doc).open->doc;
  // Version, dirty set and effects are noted before the previews and compared after them, to show
  // that a preview works without touching the open document.
  const mavo::VersionVector before = live.oplog_vv();
  const std::set<std::string> dirty = w.book().dirty;
  auto old = w.h.checkout_preview(doc, old_version);
  ASSERT_TRUE(old) << old.error().to_string();
  EXPECT_NE(old->text.find("first words"), std::string::npos);
  EXPECT_EQ(old->text.find("second words"), std::string::npos);
  EXPECT_EQ(old->title, "Title");
  auto cur = w.h.checkout_preview(doc, new_version);
  ASSERT_TRUE(cur);
  EXPECT_EQ(cur->text, w.book().slots.at(doc).open->plain_text());
  EXPECT_EQ(cur->pm, w.book().slots.at(doc).open->to_pm_json());
  // An empty version stands for the time before any change, so even the title is empty.
  auto blank = w.h.checkout_preview(doc, {});
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->title, "");
  EXPECT_EQ(blank->text, "");
  EXPECT_EQ(live.oplog_vv(), before);
  EXPECT_TRUE(w.h.take_effects().empty());
  EXPECT_EQ(w.book().dirty, dirty);

  // Restoring adds new changes that lead back to the old content and does not cut the history.
  // That is why it yields effects, marks the page dirty, ends the history with the host's peer and
  // still lets the newer version be restored afterwards.
  auto restored = w.h.restore_version(doc, old_version);
  ASSERT_TRUE(restored) << restored.error().to_string();
  EXPECT_EQ(*restored, frontiers_to_strings(live.oplog_frontiers()));
  EXPECT_EQ(text_of(w.h, w.nb, doc), old->text);
  auto fx = w.h.take_effects();
  ASSERT_FALSE(fx.empty());
  EXPECT_EQ(fx.back().doc, doc);
  EXPECT_TRUE(w.book().dirty.count(doc));
  hist = w.h.history(doc);
  EXPECT_EQ(hist->back().peer, std::to_string(w.h.peer));

  ASSERT_TRUE(w.h.restore_version(doc, new_version));
  EXPECT_EQ(text_of(w.h, w.nb, doc), cur->text);
  // The current version: nothing to revert.
  const auto vv = live.oplog_vv();
  ASSERT_TRUE(w.h.restore_version(doc, frontiers_to_strings(live.oplog_frontiers())));
  EXPECT_EQ(live.oplog_vv(), vv);
}

TEST(HostHistory, BadVersions) {
  World w;
  auto page = w.h.create_page(w.nb, w.section, std::nullopt, "T");
  w.h.take_effects();
  // The plus signs turn both lambdas into plain function pointers of one type, which the list
  // needs; each lambda reduces its call to the error, as the two calls succeed with different
  // results.
  for (auto* op : {+[](NotesHost& h, const std::string& d) { return h.restore_version(d, {"x"}).error(); },
                   +[](NotesHost& h, const std::string& d) { return h.checkout_preview(d, {"x"}).error(); }}) {
    CoreError e = op(w.h, page->doc_id);
    EXPECT_EQ(e.code(), "invalid_content");
    EXPECT_EQ(e.to_string(), "invalid content: bad op id x");
    // The text is read before the document.
    EXPECT_EQ(op(w.h, "pg-none").code(), "invalid_content");
  }
  // Well formed, but names an operation the document does not hold, so the fault comes from the
  // engine and not from reading the text. Nothing may be queued for saving.
  auto unknown = w.h.restore_version(page->doc_id, {"5@99999"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), "mavo");
  EXPECT_TRUE(w.h.take_effects().empty());
  auto fork = w.h.checkout_preview(page->doc_id, {"5@99999"});
  ASSERT_FALSE(fork);
  EXPECT_EQ(fork.error().code(), "mavo");
}

// The notebook document takes the same calls under the notebook's id. The version is taken before
// the rename, so restoring it brings back the name "Work" and queues the notebook for saving.
TEST(HostHistory, RestoreOfTheNotebookDocument) {
  World w;
  auto hist = w.h.history(w.nb);
  ASSERT_TRUE(hist);
  auto version = hist->back().frontiers;
  w.h.now += 120000;
  ASSERT_TRUE(w.h.rename_notebook(w.nb, "Renamed"));
  ASSERT_TRUE(w.h.restore_version(w.nb, version));
  EXPECT_EQ(w.book().doc.info().name, "Work");
  EXPECT_EQ(w.h.take_effects().back().doc, w.nb);
}

}  // namespace
}  // namespace notes_core::host
