/*
 * Drives a host in memory and checks two things after each call: the state it holds and the
 * storage effects it queued. Calls such as create, open, flush, compact and import push effects in
 * order, and take_effects hands them over and empties the queue, so tests drain it first to see
 * only what the next call adds. Some tests replay the drained effects, or stored bytes, into a
 * second host to check that a restart gives the same content. Pages move between an open document
 * and a closed slot of snapshot and log, and several tests cross that border on purpose.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "host_fixture.h"
#include "notes_core/backup.h"

namespace notes_core::host {
namespace {

using testing::add_page;
using testing::add_section;
using testing::count_kind;
using testing::make_host;
using testing::write_text;
using Kind = PersistEffect::Kind;

// The one-argument constructor has to pick both peers itself, so the check is repeated 20 times
// rather than trusting one draw. Peers passed to with_peers are taken as they are, even when both
// are 7.
TEST(Host, PeersAndIds) {
  for (int i = 0; i < 20; ++i) {
    NotesHost h("desktop");
    EXPECT_NE(h.peer, h.mirror_peer);
    EXPECT_GE(h.peer, 2u);
    EXPECT_GE(h.mirror_peer, 2u);
  }
  NotesHost same = NotesHost::with_peers("d", 7, 7);
  EXPECT_EQ(same.peer, 7u);
  EXPECT_EQ(same.mirror_peer, 7u);
}

// A generated id is "nb-" plus 16 lowercase hex digits, which gives the 19 characters. The search
// for other characters starts at position 3 to step over the prefix.
TEST(Host, CreateNotebookQueuesOneAppend) {
  NotesHost h = make_host();
  h.now = 1700000000000;
  auto s = h.create_notebook("Work");
  ASSERT_TRUE(s) << s.error().to_string();
  ASSERT_EQ(s->id.size(), 19u);
  EXPECT_EQ(s->id.substr(0, 3), "nb-");
  EXPECT_EQ(s->id.find_first_not_of("0123456789abcdef", 3), std::string::npos) << s->id;
  EXPECT_EQ(s->info.name, "Work");
  EXPECT_EQ(s->pages, 0u);
  auto effects = h.take_effects();
  ASSERT_EQ(effects.size(), 1u);
  EXPECT_EQ(effects[0].kind, Kind::Append);
  EXPECT_EQ(effects[0].doc, s->id);
  // Taking the effects empties the queue, so a second call returns nothing.
  EXPECT_TRUE(h.take_effects().empty());
  auto again = h.create_notebook("x", s->id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "notebook " + s->id + " is already open");
  auto bad = h.create_notebook("x", std::string("a b"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "bad id a b");
  // Both refused creations, one for an id in use and one for an id with a space, leave the list as
  // it was.
  EXPECT_EQ(h.list_notebooks().size(), 1u);
}

// Loading only parks bytes under the notebook id until open_notebook is called. Ids are checked at
// load time, and the message joins notebook and document id, so an empty notebook id with page p
// reads "/p".
TEST(Host, LoadDocRules) {
  NotesHost h = make_host();
  auto bad = h.load_doc("", "p", Bytes{}, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "bad id /p");
  auto long_id = h.load_doc("nb", std::string(129, 'x'), Bytes{}, {});
  ASSERT_FALSE(long_id);
  EXPECT_EQ(long_id.error().code(), "bad_request");
  Bytes log = effects::log_record(Bytes{1, 2});
  // One whole record followed by three stray bytes, as after a write that was cut short. The load
  // still succeeds and reports the length of the ignored tail, 3.
  log.insert(log.end(), {9, 9, 9});
  auto w = h.load_doc("nb", "p", Bytes{}, log);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->size(), 1u);
  EXPECT_EQ((*w)[0], LoadWarning::truncated_ignored("p", 3));
  // A second load of the same id replaces the parked snapshot, here the empty one by a single
  // byte.
  ASSERT_TRUE(h.load_doc("nb", "p", Bytes{5}, {}));
  EXPECT_EQ(h.pending.at("nb").docs.at("p").snapshot, Bytes{5});
  // Only page p was loaded and not the notebook's own document, which carries the notebook's id,
  // so opening fails. The failed open also discards everything parked for that notebook.
  auto open = h.open_notebook("nb");
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().to_string(), "unknown document nb");
  EXPECT_FALSE(h.pending.count("nb"));
  EXPECT_TRUE(h.list_notebooks().empty());
}

TEST(Host, ErrorsOfLookups) {
  NotesHost h = make_host();
  auto nb = h.create_notebook("N", std::string("nb"));
  ASSERT_TRUE(nb);
  auto unknown = h.doc_ref("nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "unknown document nope");
  EXPECT_EQ(unknown.error().code(), "unknown_doc");
  // A notebook id resolves as a document too, so opening it as a page needs its own error, apart
  // from the one for an unknown id.
  auto as_page = h.open_page("nb");
  ASSERT_FALSE(as_page);
  EXPECT_EQ(as_page.error().to_string(), "nb is a notebook");
  EXPECT_EQ(as_page.error().code(), "bad_request");
  EXPECT_EQ(h.notebook_of("nb"), "nb");
  EXPECT_FALSE(h.notebook_of("x"));
  auto bad = h.load_page("nb", "../evil");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "bad id ../evil");
  // A refused id must leave no empty slot behind, or later passes over the slots would meet it.
  EXPECT_FALSE(h.notebooks.at("nb")->slots.count("../evil"));
  auto model = h.notebook_doc("nb");
  // The model reports errors of its own type; from_model turns them into host errors with a code
  // the caller can test.
  auto moved = (*model)->move_node("0@1", std::nullopt, 0, 0);
  ASSERT_FALSE(moved);
  EXPECT_EQ(from_model(moved.error()).code(), "unknown_node");
}

// The tree names the page before any bytes are stored for it. The first open therefore builds the
// document and queues it as one append; the queue was drained just before, so that append comes
// from the opening.
TEST(Host, PageNamedByTheTreeOpensFromGenesis) {
  NotesHost h = make_host();
  ASSERT_TRUE(h.create_notebook("N", std::string("nb")));
  std::string section = add_section(h, "nb");
  auto page = add_page(h, "nb", section, "First");
  h.take_effects();
  EXPECT_EQ(h.notebook_of(page.doc_id), "nb");
  auto opened = h.open_page(page.doc_id);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(opened->title, "First");
  EXPECT_EQ(opened->node_id, page.node);
  EXPECT_EQ(opened->version, std::vector<std::string>{"7@0"});
  EXPECT_EQ(opened->merge_interval_secs, 10u);
  // This is the second peer given in make_host, written to JSON as a string and not as a number.
  EXPECT_EQ(opened->to_json()["mirrorPeer"], "2002");
  auto effects = h.take_effects();
  EXPECT_EQ(count_kind(effects, Kind::Append, page.doc_id), 1u);
  EXPECT_TRUE(h.notebooks.at("nb")->slots.at(page.doc_id).is_open());
  // Closing keeps one snapshot and no log; closing again changes nothing.
  ASSERT_TRUE(h.close_page(page.doc_id));
  const Slot& slot = h.notebooks.at("nb")->slots.at(page.doc_id);
  EXPECT_FALSE(slot.is_open());
  EXPECT_FALSE(slot.snapshot.empty());
  EXPECT_TRUE(slot.log.empty());
  ASSERT_TRUE(h.close_page(page.doc_id));
  EXPECT_TRUE(h.take_effects().empty());
}

// Deletes are queued in the order given, p2 before p1, even though neither page is known here. The
// malformed id is skipped without failing the call, while an unknown notebook fails even with an
// empty list.
TEST(Host, DropPages) {
  NotesHost h = make_host();
  ASSERT_TRUE(h.create_notebook("N", std::string("nb")));
  h.take_effects();
  ASSERT_TRUE(h.drop_pages("nb", {"p2", "p1", "bad/id"}));
  auto effects = h.take_effects();
  ASSERT_EQ(effects.size(), 2u);
  EXPECT_EQ(effects[0], PersistEffect::delete_("nb", "p2"));
  EXPECT_EQ(effects[1], PersistEffect::delete_("nb", "p1"));
  auto missing = h.drop_pages("zz", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "no open notebook zz");
}

TEST(Host, Blobs) {
  NotesHost h = make_host();
  ASSERT_TRUE(h.create_notebook("N", std::string("a")));
  ASSERT_TRUE(h.create_notebook("N", std::string("b")));
  h.take_effects();
  Bytes img{1, 2, 3};
  auto id1 = h.put_blob("a", img);
  auto id2 = h.put_blob("a", img);
  ASSERT_TRUE(id1 && id2);
  EXPECT_EQ(*id1, *id2);
  // The id depends on the bytes alone, so equal images share one id within a notebook and across
  // notebooks.
  EXPECT_EQ(*id1, effects::blob_id(img));
  ASSERT_TRUE(h.put_blob("b", img));
  h.queue_blobs("closed", {img, img});
  // Repeats are dropped per notebook: one effect for a, one for b and one for "closed" make 3.
  // queue_blobs also accepts a notebook that is not open.
  EXPECT_EQ(h.take_effects().size(), 3u);
  // Only effects still in the queue count as repeats. Once they are taken, the same blob is queued
  // again.
  ASSERT_TRUE(h.put_blob("a", img));
  EXPECT_EQ(h.take_effects().size(), 1u);
  EXPECT_FALSE(h.put_blob("zz", img));
}

// Stored documents as a folder would hand them over.
struct Stored {
  std::string id;
  // Stays empty for a document that has only been appended to.
  Bytes snapshot;
  // The records since the last snapshot, oldest first; their order must be kept for the replay.
  std::vector<Bytes> log;
};

// Replays effects into the state that storage would end up with. They must be passed in the order
// they were queued, and from one notebook, since documents are keyed by their own id alone.
std::vector<Stored> stored_from(const std::vector<PersistEffect>& effects) {
  std::map<std::string, Stored> docs;
  for (const auto& e : effects) {
    Stored& d = docs[e.doc];
    d.id = e.doc;
    if (e.kind == Kind::Append) d.log.push_back(e.bytes);
    if (e.kind == Kind::Replace) {
      d.snapshot = e.bytes;
      // A snapshot takes the place of all earlier records, so the log starts over; appends that
      // follow it are kept.
      d.log.clear();
    }
    // This has to stay the last case, because erasing the entry ends the life of the one d refers
    // to.
    if (e.kind == Kind::Delete) docs.erase(e.doc);
  }
  std::vector<Stored> out;
  for (auto& [id, d] : docs) out.push_back(std::move(d));
  return out;
}

// Frames each record and puts them end to end, which is the form load_doc expects for a log.
Bytes joined(const std::vector<Bytes>& records) {
  Bytes out;
  for (const auto& r : records) effects::append_log_record(out, r);
  return out;
}

TEST(Host, ThresholdsByRealFlushes) {
  // The write that would be record 500 becomes a snapshot instead. With 498 stored, the first edit
  // is appended as number 499 and the second one replaces; with 499 the first edit replaces
  // already; 520 shows that a log past the limit is handled the same way.
  for (std::size_t records : {498u, 499u, 520u}) {
    SCOPED_TRACE(records);
    NotesHost h = make_host();
    ASSERT_TRUE(h.create_notebook("N", std::string("nb")));
    std::string section = add_section(h, "nb");
    auto page = add_page(h, "nb", section, "P");
    std::vector<PersistEffect> all = h.take_effects();
    ASSERT_TRUE(h.open_page(page.doc_id));
    for (std::size_t i = all.size(); count_kind(all, Kind::Append, page.doc_id) < records; ++i) {
      h.now += 1000;
      // Opens the page again if the previous round closed it; without this the slot would have no
      // open document to edit.
      auto d = h.load_page("nb", page.doc_id);
      // The title differs in each round, so each flush has a change to write.
      ASSERT_TRUE(h.notebooks.at("nb")->slots.at(page.doc_id).open->set_title("t" + std::to_string(i), h.now));
      ASSERT_TRUE(h.flush("nb", page.doc_id));
      // Each load of a closed page counts its appends from 0 again.
      if (i % 300 == 299) {
        ASSERT_TRUE(h.close_page(page.doc_id));
      }
      for (auto& e : h.take_effects()) all.push_back(std::move(e));
      // A snapshot here would reset the log and spoil the count being built up. Closing at least
      // every 300 rounds keeps the running count below the limit, which is how a log of 520 can
      // arise.
      ASSERT_EQ(count_kind(all, Kind::Replace, page.doc_id), 0u);
    }
    NotesHost fresh = make_host();
    for (const auto& d : stored_from(all)) ASSERT_TRUE(fresh.load_doc("nb", d.id, d.snapshot, joined(d.log)));
    ASSERT_TRUE(fresh.open_notebook("nb"));
    ASSERT_TRUE(fresh.load_page("nb", page.doc_id));
    // Unlike the reload of a page closed in the same host, loading from storage counts the records
    // found in the log.
    EXPECT_EQ(fresh.notebooks.at("nb")->persist.at(page.doc_id).appends, records);
    auto edit = [&] {
      fresh.now += 1000;
      // A second call sets the same title, so only the time passed in differs, and that is enough
      // to give the flush something to write.
      ASSERT_TRUE(fresh.notebooks.at("nb")->slots.at(page.doc_id).open->set_title("x", fresh.now + 1));
      ASSERT_TRUE(fresh.flush("nb", page.doc_id));
    };
    edit();
    auto first = fresh.take_effects();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].kind, records == 498 ? Kind::Append : Kind::Replace);
    if (records == 498) {
      edit();
      auto second = fresh.take_effects();
      ASSERT_EQ(second.size(), 1u);
      EXPECT_EQ(second[0].kind, Kind::Replace);
    }
    // Whichever edit caused the snapshot, the count starts again from 0.
    EXPECT_EQ(fresh.notebooks.at("nb")->persist.at(page.doc_id).appends, 0u);
    // Unchanged: nothing more.
    ASSERT_TRUE(fresh.flush("nb", page.doc_id));
    EXPECT_TRUE(fresh.take_effects().empty());
  }
}

TEST(Host, CompactQueuesASnapshotEvenUnchanged) {
  NotesHost h = make_host();
  ASSERT_TRUE(h.create_notebook("N", std::string("nb")));
  h.take_effects();
  ASSERT_TRUE(h.compact("nb"));
  auto effects = h.take_effects();
  ASSERT_EQ(effects.size(), 1u);
  EXPECT_EQ(effects[0].kind, Kind::Replace);
  // The snapshot covers all there is, so the flush after it finds nothing to write.
  ASSERT_TRUE(h.flush("nb", "nb"));
  EXPECT_TRUE(h.take_effects().empty());
}

// Changes that wait for missing dependencies are left out of snapshots; the
// host writes their blobs again after each one until they apply.
TEST(Host, HeldBackChangesSurviveSnapshots) {
  NotesHost h = make_host();
  ASSERT_TRUE(h.create_notebook("N", std::string("nb")));
  std::string section = add_section(h, "nb");
  auto page = add_page(h, "nb", section, "P");
  ASSERT_TRUE(h.open_page(page.doc_id));
  // The front end's replica makes two changes; the second arrives first.
  auto genesis = h.load_page("nb", page.doc_id);
  auto base_snap = snapshot_of(**genesis);
  ASSERT_TRUE(base_snap);
  auto replica = model_notes::PageDoc::from_bytes(*base_snap, {});
  ASSERT_TRUE(replica);
  // The replica edits under the mirror peer, the identity the host sets apart for the front end,
  // so its changes do not collide with the host's own.
  ASSERT_TRUE(own(replica->doc, h.mirror_peer));
  mavo::VersionVector v0 = replica->doc.oplog_vv();
  ASSERT_TRUE(replica->import_blocks({testing::paragraph("one")}, 0));
  replica->doc.commit();
  mavo::VersionVector v1 = replica->doc.oplog_vv();
  // Exported before "two" is written, so u1 holds only the first paragraph. u2 starts from v1 and
  // therefore depends on u1.
  auto u1 = replica->doc.export_(mavo::ExportMode::updates(v0));
  ASSERT_TRUE(replica->import_blocks({testing::paragraph("two")}, 0));
  replica->doc.commit();
  auto u2 = replica->doc.export_(mavo::ExportMode::updates(v1));
  ASSERT_TRUE(u1 && u2);
  h.take_effects();
  auto r2 = h.import_updates(page.doc_id, *u2);
  ASSERT_TRUE(r2) << r2.error().to_string();
  // The blob is accepted but cannot be applied yet, so the document is unchanged. It is still
  // queued for storage byte for byte, otherwise a restart would lose it.
  EXPECT_TRUE(r2->pending);
  EXPECT_FALSE(r2->changed);
  std::vector<PersistEffect> all = h.take_effects();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], PersistEffect::append("nb", page.doc_id, *u2));
  // A snapshot now would lose u2: it is written again behind it.
  ASSERT_TRUE(h.compact(page.doc_id));
  auto after_compact = h.take_effects();
  ASSERT_EQ(after_compact.size(), 2u);
  EXPECT_EQ(after_compact[0].kind, Kind::Replace);
  EXPECT_EQ(after_compact[1], PersistEffect::append("nb", page.doc_id, *u2));
  // Closing keeps it as the stored log.
  ASSERT_TRUE(h.close_page(page.doc_id));
  EXPECT_EQ(h.notebooks.at("nb")->slots.at(page.doc_id).log, std::vector<Bytes>{*u2});
  // The page is closed at this point. Importing u1 brings in the held-back u2 from the stored log
  // as well, so nothing is pending any more.
  auto r1 = h.import_updates(page.doc_id, *u1);
  ASSERT_TRUE(r1);
  EXPECT_FALSE(r1->pending);
  EXPECT_TRUE(r1->changed);
  ASSERT_TRUE(h.compact(page.doc_id));
  auto settled = h.take_effects();
  EXPECT_EQ(count_kind(settled, Kind::Replace, page.doc_id), 1u);
  // The snapshot is now the last effect: with both changes applied, no blob has to be written
  // again behind it.
  EXPECT_EQ(settled.back().kind, Kind::Replace);
  h.refresh();
  auto text = h.notebooks.at("nb")->index.at(page.doc_id).text;
  EXPECT_NE(text.find("one"), std::string::npos);
  EXPECT_NE(text.find("two"), std::string::npos);
}

TEST(Host, DamagedPageNeitherBlocksNorIsOverwritten) {
  NotesHost h = make_host();
  ASSERT_TRUE(h.create_notebook("N", std::string("nb")));
  std::string section = add_section(h, "nb");
  auto page = add_page(h, "nb", section, "P");
  auto notebook_bytes = h.notebooks.at("nb")->doc.snapshot();
  ASSERT_TRUE(notebook_bytes);
  NotesHost fresh = make_host();
  Bytes garbage{0xde, 0xad, 0xbe, 0xef, 1, 2, 3};
  ASSERT_TRUE(fresh.load_doc("nb", "nb", *notebook_bytes, {}));
  ASSERT_TRUE(fresh.load_doc("nb", page.doc_id, garbage, {}));
  // Opening reads the notebook document only, and the page count comes from its tree, so a page
  // with unreadable bytes does not stand in the way.
  auto s = fresh.open_notebook("nb");
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->pages, 1u);
  // The second try shows that a failed open leaves the slot as it was and does not put a new empty
  // page in its place.
  for (int i = 0; i < 2; ++i) {
    auto opened = fresh.open_page(page.doc_id);
    ASSERT_FALSE(opened);
    EXPECT_EQ(fresh.notebooks.at("nb")->slots.at(page.doc_id).snapshot, garbage);
  }
  ASSERT_TRUE(fresh.flush_all("nb"));
  EXPECT_EQ(count_kind(fresh.take_effects(), Kind::Replace, page.doc_id), 0u);
  // The backup carries the raw bytes of a page it cannot read, so they can still be recovered from
  // the archive.
  auto archive = fresh.export_backup("nb", {});
  ASSERT_TRUE(archive) << archive.error().to_string();
  auto back = backup::Backup::read(*archive);
  ASSERT_TRUE(back);
  bool found = false;
  for (const auto& d : back->first.docs) found = found || (d.id == page.doc_id && d.snapshot == garbage);
  EXPECT_TRUE(found);
}

TEST(Host, BackupRoundTrip) {
  NotesHost h = make_host();
  ASSERT_TRUE(h.create_notebook("Trip", std::string("nb")));
  std::string section = add_section(h, "nb");
  auto p1 = add_page(h, "nb", section, "One");
  auto p2 = add_page(h, "nb", section, "Two");
  write_text(h, "nb", p1.doc_id, "hello world");
  write_text(h, "nb", p2.doc_id, "second page");
  // One page is closed and the other left open, so the export has to gather both a stored slot and
  // a live document.
  ASSERT_TRUE(h.close_page(p2.doc_id));
  Bytes blob{7, 7, 7};
  auto archive = h.export_backup("nb", {blob, blob});
  ASSERT_TRUE(archive) << archive.error().to_string();
  auto read = backup::Backup::read(*archive);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->second.empty());
  EXPECT_EQ(read->first.blobs.size(), 1u);
  EXPECT_EQ(read->first.docs.front().id, "nb");
  EXPECT_FALSE(h.export_backup("zz", {}));

  NotesHost other = make_host();
  auto imported = other.import_backup(*archive);
  ASSERT_TRUE(imported) << imported.error().to_string();
  EXPECT_TRUE(imported->second.empty());
  EXPECT_EQ(imported->first.pages, 2u);
  EXPECT_EQ(imported->first.info.name, "Trip");
  // An import stores each document as a whole snapshot, so there is one replace for the notebook
  // and one for each page. The blob, passed twice to the export, comes back once.
  auto effects = other.take_effects();
  EXPECT_EQ(count_kind(effects, Kind::Replace, "nb"), 1u);
  EXPECT_EQ(count_kind(effects, Kind::Replace, p1.doc_id), 1u);
  EXPECT_EQ(count_kind(effects, Kind::Replace, p2.doc_id), 1u);
  EXPECT_EQ(count_kind(effects, Kind::PutBlob, effects::blob_id(blob)), 1u);
  other.refresh();
  EXPECT_NE(other.notebooks.at("nb")->index.at(p1.doc_id).text.find("hello world"), std::string::npos);
  EXPECT_NE(other.notebooks.at("nb")->index.at(p2.doc_id).text.find("second page"), std::string::npos);
  // The archive keeps the notebook id, so a host that already has it open refuses the import.
  auto twice = other.import_backup(*archive);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().to_string(), "notebook nb is already open");
}

}  // namespace
}  // namespace notes_core::host

namespace notes_core::host {
namespace {

// Writes the host fuzz target's seeds: a stored notebook and page.
TEST(Host, FuzzSeeds) {
  // Does nothing in a normal run: without the variable the test is skipped. The folder it names
  // must exist, because the stream creates the file but no folders.
  const char* dir = std::getenv("NOTES_FUZZ_SEEDS_DIR");
  if (!dir) GTEST_SKIP() << "set NOTES_FUZZ_SEEDS_DIR to write seeds";
  NotesHost h = testing::make_host();
  ASSERT_TRUE(h.create_notebook("Seed", std::string("nb")));
  std::string section = testing::add_section(h, "nb");
  auto page = testing::add_page(h, "nb", section, "P");
  testing::write_text(h, "nb", page.doc_id, "seed text");
  auto nb = h.notebooks.at("nb")->doc.snapshot();
  auto pg = snapshot_of(**h.load_page("nb", page.doc_id));
  ASSERT_TRUE(nb && pg);
  Bytes seed;
  // Each snapshot is framed as a log record, so a reader can split the file again; the notebook
  // comes first, then the page.
  auto put = [&](const Bytes& b) { effects::append_log_record(seed, b); };
  put(*nb);
  put(*pg);
  std::ofstream(std::string(dir) + "/stored.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
}

}  // namespace
}  // namespace notes_core::host
