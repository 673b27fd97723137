// The whole road on a real folder: host, queue, effect list, folder, and a
// fresh host reading it back. A random run checks it against replicas that
// make the page edits. NOTES_ROAD_STEPS makes the random run longer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "../host/host_fixture.h"
#include "fixture.h"
#include "notes_core/store/folder_store.h"

namespace notes_core::host {
namespace {

namespace fs = std::filesystem;
using store::FolderStore;
using store::testing::TempDir;

// Takes the host's queue through the wire form into the folder.
void persist(NotesHost& h, FolderStore& folder) {
  // Sending the effects through encode and decode before applying makes the folder receive what
  // survives the wire form, not the host's own objects. A failed ASSERT returns from this helper
  // only; the calling test runs on.
  auto wire = effects::encode_effects(h.take_effects());
  auto decoded = effects::decode_effects(wire);
  ASSERT_TRUE(decoded);
  auto r = folder.apply(*decoded);
  ASSERT_TRUE(r) << r.error().to_string();
}

// Builds a second host from the folder alone: nothing passes over from the host that wrote it, so
// whatever was not persisted is missing here. The checks are EXPECT because a fatal ASSERT needs a
// function returning void.
NotesHost reopen(FolderStore& folder, const std::string& nb) {
  NotesHost h = testing::make_host();
  auto read = folder.read_docs();
  EXPECT_TRUE(read) << read.error().to_string();
  EXPECT_TRUE(read->warnings.empty());
  for (const auto& d : read->docs) EXPECT_TRUE(h.load_doc(nb, d.id, d.snapshot, d.log));
  auto s = h.open_notebook(nb);
  EXPECT_TRUE(s) << s.error().to_string();
  h.refresh();
  return h;
}

// Compares the notebook documents first, then page by page. The version vectors catch a lost or
// extra operation even where the visible text happens to agree.
void expect_same(NotesHost& a, NotesHost& b, const std::string& nb) {
  auto& na = *a.notebooks.at(nb);
  auto& nbb = *b.notebooks.at(nb);
  EXPECT_EQ(na.doc.tree(), nbb.doc.tree());
  EXPECT_EQ(na.doc.doc.oplog_vv(), nbb.doc.doc.oplog_vv());
  for (const auto& page : na.doc.pages()) {
    // Both pages are loaded before the text comparison below dereferences each slot's open page.
    auto da = a.load_page(nb, page.doc);
    auto db = b.load_page(nb, page.doc);
    ASSERT_TRUE(da && db);
    EXPECT_EQ((*da)->oplog_vv(), (*db)->oplog_vv()) << page.doc;
    EXPECT_EQ(na.slots.at(page.doc).open->plain_text(), nbb.slots.at(page.doc).open->plain_text()) << page.doc;
  }
}

TEST(HostRoad, FolderRoundTrip) {
  TempDir dir;
  auto folder = FolderStore::create(dir.path() / "nb", "nb", "Road");
  ASSERT_TRUE(folder);
  NotesHost h = testing::make_host();
  h.now = 1700000000000;
  ASSERT_TRUE(h.create_notebook("Road", std::string("nb")));
  std::string section = testing::add_section(h, "nb");
  auto p1 = testing::add_page(h, "nb", section, "One");
  auto p2 = testing::add_page(h, "nb", section, "Two");
  testing::write_text(h, "nb", p1.doc_id, "alpha");
  persist(h, *folder);
  testing::write_text(h, "nb", p2.doc_id, "beta");
  ASSERT_TRUE(h.close_page(p1.doc_id));
  // Compacting between two writes, with no persist in between, puts "beta", the compaction and
  // "gamma" into one batch, so their order has to survive the folder.
  ASSERT_TRUE(h.compact(p2.doc_id));
  testing::write_text(h, "nb", p2.doc_id, "gamma");
  persist(h, *folder);
  NotesHost fresh = reopen(*folder, "nb");
  // reopen ends with a refresh of its host, so this one gets the same before the index texts are
  // compared.
  h.refresh();
  expect_same(h, fresh, "nb");
  EXPECT_EQ(fresh.notebooks.at("nb")->index.at(p2.doc_id).text, h.notebooks.at("nb")->index.at(p2.doc_id).text);
}

TEST(HostRoad, RandomRunAgainstReplicas) {
  int steps = 60;
  // atoi gives 0 for text that is no number, and max lifts that to one step.
  if (const char* env = std::getenv("NOTES_ROAD_STEPS")) steps = std::max(1, std::atoi(env));
  for (std::uint32_t seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    // The raw output of mt19937 is fixed by the standard, so a seed named in a failure trace
    // replays the same rolls.
    std::mt19937 rng(seed);
    TempDir dir;
    auto folder = FolderStore::create(dir.path() / "nb", "nb", "Random");
    ASSERT_TRUE(folder);
    NotesHost h = testing::make_host();
    ASSERT_TRUE(h.create_notebook("Random", std::string("nb")));
    std::string section = testing::add_section(h, "nb");
    // Per page, the front end's replica, which makes every text edit.
    std::map<std::string, std::unique_ptr<model_notes::PageDoc>> replicas;
    std::vector<std::string> pages;
    for (int step = 0; step < steps; ++step) {
      h.now += 1000 + static_cast<std::int64_t>(rng() % 20000);
      unsigned roll = rng() % 100;
      // The first step always adds a page, which keeps the modulo by pages.size() below from
      // dividing by zero. After that the rolls split into 15% new pages, 55% edits, 10% closes, 8%
      // compactions and 12% reopenings.
      if (pages.empty() || roll < 15) {
        auto p = testing::add_page(h, "nb", section, "P" + std::to_string(step));
        ASSERT_TRUE(h.open_page(p.doc_id));
        auto d = h.load_page("nb", p.doc_id);
        // The replica starts from the host's own snapshot, so the two share the page's history and
        // can exchange updates afterwards.
        auto snap = snapshot_of(**d);
        ASSERT_TRUE(snap);
        auto replica = model_notes::PageDoc::from_bytes(*snap, {});
        ASSERT_TRUE(replica);
        ASSERT_TRUE(own(replica->doc, h.mirror_peer));
        replicas[p.doc_id] = std::make_unique<model_notes::PageDoc>(std::move(*replica));
        pages.push_back(p.doc_id);
      } else if (roll < 70) {
        const std::string& id = pages[rng() % pages.size()];
        auto& replica = *replicas.at(id);
        auto from = h.load_page("nb", id);
        ASSERT_TRUE(from);
        // Taken from the host's copy before the replica changes, so the export below holds just
        // what the host lacks.
        mavo::VersionVector known = (*from)->oplog_vv();
        ASSERT_TRUE(replica.import_blocks({testing::paragraph("w" + std::to_string(step))}, h.now));
        replica.doc.commit();
        auto update = replica.doc.export_(mavo::ExportMode::updates(known));
        ASSERT_TRUE(update);
        auto r = h.import_updates(id, *update);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_TRUE(r->changed);
      } else if (roll < 80) {
        // The pick may be a page that an earlier step closed already; closing it again must
        // succeed too.
        ASSERT_TRUE(h.close_page(pages[rng() % pages.size()]));
      } else if (roll < 88) {
        ASSERT_TRUE(h.compact(pages[rng() % pages.size()]));
      } else {
        persist(h, *folder);
        NotesHost fresh = reopen(*folder, "nb");
        expect_same(h, fresh, "nb");
        // The run goes on with the host that was read back, so later edits build on what the
        // folder returned.
        h = std::move(fresh);
        section = h.notebooks.at("nb")->doc.tree().at(0).id;
      }
      // Steps 9, 19, 29 and so on flush the queue; in between it grows, so batches differ in size.
      if (step % 10 == 9) persist(h, *folder);
    }
    persist(h, *folder);
    NotesHost last = reopen(*folder, "nb");
    // The replicas never passed through the folder, which makes them an independent witness of the
    // final text.
    for (const auto& [id, replica] : replicas) {
      auto d = last.load_page("nb", id);
      ASSERT_TRUE(d);
      EXPECT_EQ(last.notebooks.at("nb")->slots.at(id).open->plain_text(), replica->plain_text()) << id;
    }
  }
}

}  // namespace
}  // namespace notes_core::host
