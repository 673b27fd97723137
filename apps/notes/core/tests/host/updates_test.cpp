/*
 * Tests how the host exchanges document updates with other copies: importing edits, exporting what
 * a given version lacks, and splitting an export into chunks. A Replica stands for another copy of
 * a page and returns the bytes of its edits, which go in through import_updates; the export tests
 * then rebuild fresh documents from what comes out. Version vectors travel as encoded bytes, so
 * their limits are tested as well. Import tests also follow the effect queue and the notebook's
 * dirty set, as these decide what is stored and reindexed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <cstdlib>
#include <fstream>

#include "host_fixture.h"

namespace notes_core::host {
namespace {

using testing::count_kind;
using testing::make_host;
using testing::Replica;
using testing::text_of;
using Kind = PersistEffect::Kind;

// The notebook with one page made through the host.
struct WithPage : testing::World {
  std::string page;
  WithPage() {
    page = h.create_page(nb, section, std::nullopt, "P")->doc_id;
    // Empties the queue, so the tests see just the effects of their own imports.
    h.take_effects();
  }
};

TEST(HostUpdates, ReplicaEditsArriveAndResolve) {
  WithPage w;
  Replica r = Replica::of(w.h, w.page, w.h.mirror_peer);
  // Each call returns that edit alone. The second therefore depends on the first and can't be
  // applied without it.
  Bytes first = r.type("one");
  Bytes second = r.type("two");

  // The later edit alone waits for the earlier one.
  auto held = w.h.import_updates(w.page, second);
  ASSERT_TRUE(held) << held.error().to_string();
  EXPECT_TRUE(held->pending);
  EXPECT_FALSE(held->changed);
  // The waiting update is stored byte for byte although it changed nothing yet; otherwise it would
  // be lost if the host stopped before the first one arrived.
  auto fx = w.h.take_effects();
  ASSERT_EQ(fx.size(), 1u);
  EXPECT_EQ(fx[0].kind, Kind::Append);
  EXPECT_EQ(fx[0].bytes, second);

  auto done = w.h.import_updates(w.page, first);
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_TRUE(done->changed);
  EXPECT_FALSE(done->pending);
  // The first edit releases the waiting one, so the version reached covers both, the same as in
  // the replica that typed them.
  EXPECT_EQ(done->version, frontiers_to_strings(r.page.doc.oplog_frontiers()));
  EXPECT_EQ(done->to_json().dump(), nlohmann::ordered_json({{"notebookId", w.nb},
                                                            {"docId", w.page},
                                                            {"changed", true},
                                                            {"pending", false},
                                                            {"version", done->version}})
                                        .dump());
  EXPECT_EQ(text_of(w.h, w.nb, w.page), r.page.plain_text());
  // The mirror peer is recorded first (notebook), then the page is written.
  fx = w.h.take_effects();
  ASSERT_EQ(fx.size(), 2u);
  EXPECT_EQ(fx[0].doc, w.nb);
  EXPECT_EQ(fx[1].doc, w.page);
  EXPECT_EQ(w.h.notebooks.at(w.nb)->doc.device_of(w.h.mirror_peer), "desktop");
  EXPECT_TRUE(w.h.notebooks.at(w.nb)->dirty.count(w.page));

  // The same blob again changes nothing and queues nothing.
  auto again = w.h.import_updates(w.page, first);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->changed);
  EXPECT_FALSE(again->pending);
  EXPECT_EQ(again->version, done->version);
  EXPECT_TRUE(w.h.take_effects().empty());
}

TEST(HostUpdates, NotebookImportsReindexPageImportsMarkDirty) {
  WithPage w;
  // Another device's notebook replica adds a page node.
  auto all = w.h.export_updates(w.nb, {});
  ASSERT_TRUE(all);
  mavo::MavoDoc other;
  other.start_auto_commit();
  ASSERT_TRUE(other.import(*all));
  // Edits are identified by peer and counter, so the copy needs a peer id of its own before it
  // writes. Sharing one would give two different edits the same identity.
  ASSERT_TRUE(other.set_peer_id(55));
  auto nbdoc = model_notes::NotebookDoc::from_doc(std::move(other));
  auto made = nbdoc.create_page_with_doc(w.section, std::nullopt, "Remote", std::string("pg-remote"), 5);
  ASSERT_TRUE(made);
  // Exports what the host lacks, measured from the host's own version, so the update holds the new
  // page node and not the whole notebook.
  auto update = nbdoc.doc.export_(mavo::ExportMode::updates(w.h.notebooks.at(w.nb)->doc.doc.oplog_vv()));
  ASSERT_TRUE(update);
  auto res = w.h.import_updates(w.nb, *update, w.nb);
  ASSERT_TRUE(res) << res.error().to_string();
  EXPECT_TRUE(res->changed);
  Notebook& nb = *w.h.notebooks.at(w.nb);
  // The walk over every page waits for the index's next reader.
  EXPECT_TRUE(nb.walk_pending);
  // refresh does the postponed walk. Afterwards indexed_at equals the notebook's version, which
  // marks the index as up to date.
  w.h.refresh();
  EXPECT_FALSE(nb.walk_pending);
  EXPECT_EQ(nb.indexed_at, nb.doc.doc.oplog_vv());
  auto fx = w.h.take_effects();
  ASSERT_EQ(fx.size(), 1u);
  EXPECT_EQ(fx[0].doc, w.nb);
  // The page that the tree now names is served by a later remote update.
  Replica r = Replica::of(w.h, "pg-remote", 56);
  auto page = w.h.import_updates("pg-remote", r.type("hi"), w.nb);
  ASSERT_TRUE(page) << page.error().to_string();
  // A page edit marks that one page for reindexing; it doesn't call for a walk over the whole
  // notebook.
  EXPECT_TRUE(nb.dirty.count("pg-remote"));
}

TEST(HostUpdates, RemoteUpdatesNeverSplitAPage) {
  WithPage w;
  std::string other = w.h.create_notebook("Other")->id;
  Replica r = Replica::of(w.h, w.page, 77);
  Bytes edit = r.type("x");
  // A page of the first notebook, or the other notebook's own document.
  for (const auto& [doc, into] : {std::pair{w.page, other}, std::pair{other, w.nb}}) {
    // The document exists in both rounds, but not in the notebook named as its place. The call
    // must fail there and not make a second copy.
    auto res = w.h.import_updates(doc, edit, into);
    ASSERT_FALSE(res) << doc;
    EXPECT_EQ(res.error().code(), "unknown_doc");
  }
  // The refused imports must not leave slots behind, or one document would seem to belong to two
  // notebooks.
  EXPECT_FALSE(w.book().slots.count(other));
  EXPECT_FALSE(w.h.notebooks.at(other)->slots.count(w.page));
  auto unknown = w.h.import_updates(w.page, edit, std::string("nb-none"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "no open notebook nb-none");
  // These bytes can't be decoded as an update, so the error comes from the document library and
  // carries its code.
  auto bad = w.h.import_updates(w.page, Bytes{1, 2, 3});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), "mavo");
}

TEST(HostUpdates, VersionVectorBytes) {
  mavo::VersionVector vv;
  vv.insert(1001, 3);
  // Reads as count 1, peer, counter. Peer 1001 = 7 * 128 + 105 goes out low seven bits first: 105
  // with the continuation bit is 0xE9, then 0x07. The counter is zigzag coded, so 3 becomes 6.
  EXPECT_EQ(vv.encode(), (Bytes{0x01, 0xE9, 0x07, 0x06}));
  EXPECT_EQ(mavo::VersionVector().encode(), Bytes{0x00});

  WithPage w;
  auto mine = w.h.version_vector(w.page);
  ASSERT_TRUE(mine);
  EXPECT_EQ(*mavo::VersionVector::decode(*mine), w.h.notebooks.at(w.nb)->slots.at(w.page).open->doc.oplog_vv());
  // Asking from the current version gives a blob without operations. It must still be a valid one
  // that a document can import.
  auto none = w.h.export_updates(w.page, *mine);
  ASSERT_TRUE(none);
  mavo::MavoDoc probe;
  auto st = probe.import(*none);
  ASSERT_TRUE(st);
  EXPECT_TRUE(probe.oplog_vv().is_empty());

  // A repeated peer keeps its last counter; bytes after the entries stay unread.
  auto dup = mavo::VersionVector::decode(Bytes{0x02, 0x05, 0x02, 0x05, 0x08, 0xFF, 0xFF});
  ASSERT_TRUE(dup);
  EXPECT_EQ(*dup->get(5), 4);

  struct Bad {
    const char* what;
    Bytes bytes;
  };
  // Count 1, ten bytes with the continuation bit, an eleventh that ends the number, and a counter.
  // A 64-bit number takes at most ten bytes of seven bits.
  Bytes eleven(1, 0x01);
  for (int i = 0; i < 10; ++i) eleven.push_back(0x80);
  eleven.push_back(0x00);
  eleven.push_back(0x00);
  // Nine bytes carry 63 bits, which leaves one bit for the tenth. A tenth byte of 2 would need bit
  // 64 and must be refused, not cut off.
  Bytes tenth_two(1, 0x01);
  for (int i = 0; i < 9; ++i) tenth_two.push_back(0x80);
  tenth_two.push_back(0x02);
  tenth_two.push_back(0x00);
  // Each case breaks one limit. Counters have 32 bits: four bytes carry 28, so a fifth may hold up
  // to 15. That rules out 0x10 there, and a sixth byte too.
  const Bad cases[] = {
      {"truncated count", {0x80}},
      {"truncated entry", {0x01, 0xE9}},
      {"no counter", {0x01, 0x05}},
      {"11-byte peer", eleven},
      {"tenth byte of 2", tenth_two},
      {"6-byte counter", {0x01, 0x05, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}},
      {"fifth byte of 16", {0x01, 0x05, 0x80, 0x80, 0x80, 0x80, 0x10}},
  };
  for (const auto& c : cases) {
    // The bytes are read before the document: this error wins.
    for (const char* doc : {"pg-none", w.page.c_str()}) {
      auto e = w.h.export_updates(doc, c.bytes);
      ASSERT_FALSE(e) << c.what;
      EXPECT_EQ(e.error().code(), "mavo") << c.what;
      EXPECT_EQ(e.error().to_string(), "mavo: Decode error: Version vector error. Please provide correct version.")
          << c.what;
      // The chunked export reads the same bytes and must give the same message as the plain one.
      auto chunks = w.h.export_update_chunks(doc, c.bytes, 10);
      ASSERT_FALSE(chunks) << c.what;
      EXPECT_EQ(chunks.error().to_string(), e.error().to_string()) << c.what;
    }
  }
  // The largest values that fit still read.
  Bytes max_peer{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x8E, 0x80, 0x80, 0x80, 0x0F};
  // Nine 0xFF bytes and a tenth of 1 fill all 64 bits of the peer. The counter ends in 0x0F, the
  // highest fifth byte that fits.
  auto ok = mavo::VersionVector::decode(max_peer);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->get(~std::uint64_t{0}));
  EXPECT_EQ(w.h.version_vector("pg-none").error().code(), "unknown_doc");
}

// A page with edits by three peers, interleaved.
struct Busy : WithPage {
  Busy() {
    Replica a = Replica::of(h, page, h.mirror_peer);
    for (int i = 0; i < 6; ++i) {
      EXPECT_TRUE(h.import_updates(page, a.type("mirror line " + std::to_string(i))));
    }
    // Copied after the mirror's six lines were imported, so this peer's edits build on them.
    Replica b = Replica::of(h, page, 9);
    // One insert of text that does not compress: bigger than the small chunks.
    std::string noise;
    // A fixed start value gives the same letters on each run. Unsigned arithmetic wraps by
    // definition, and the letter is taken from the bits above 16 because the low bits of such a
    // generator repeat quickly.
    std::uint32_t x = 7;
    for (int i = 0; i < 900; ++i) {
      x = x * 1103515245u + 12345u;
      noise.push_back(static_cast<char>('a' + (x >> 16) % 26));
    }
    // Sent as one edit, so the whole text arrives as a single long insert that the small chunk
    // sizes have to cut.
    EXPECT_TRUE(h.import_updates(page, b.edit({testing::paragraph(noise)})));
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(h.import_updates(page, b.type("nine " + std::to_string(i))));
    }
    h.take_effects();
  }
  // Refers to the host's live document, not a copy, so it follows later imports.
  mavo::MavoDoc& doc() { return h.notebooks.at(nb)->slots.at(page).open->doc; }
};

// Imports the chunks in a shuffled order into an empty document and compares it with the host's
// page. The seed makes a failing order repeatable. A failed ASSERT leaves this helper but not the
// calling test.
void expect_rebuilds(Busy& w, const std::vector<Bytes>& chunks, unsigned seed) {
  std::vector<std::size_t> order(chunks.size());
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  mavo::MavoDoc fresh;
  fresh.start_auto_commit();
  for (std::size_t i : order) ASSERT_TRUE(fresh.import(chunks[i]));
  // A chunk that arrives early waits for those it depends on. Nothing may still wait at the end,
  // or the chunks have a gap.
  EXPECT_FALSE(fresh.has_pending());
  // Has to come before the next check, which moves the document away.
  EXPECT_EQ(fresh.oplog_vv(), w.doc().oplog_vv());
  EXPECT_EQ(model_notes::PageDoc::from_doc(std::move(fresh)).to_pm_json(),
            w.h.notebooks.at(w.nb)->slots.at(w.page).open->to_pm_json());
}

TEST(HostUpdates, EverythingComesAsOneSnapshot) {
  Busy w;
  auto all = w.h.export_updates(w.page, {});
  ASSERT_TRUE(all);
  // With nothing to start from, the export is a snapshot, byte for byte the one the document
  // itself makes.
  EXPECT_EQ(*all, *w.doc().export_(mavo::ExportMode::snapshot()));
  // The same for empty bytes and for the encoded empty vector.
  EXPECT_EQ(*w.h.export_updates(w.page, mavo::VersionVector().encode()), *all);
  expect_rebuilds(w, {*all}, 0);

  // A peer that holds an earlier state of the page takes only what it lacks.
  WithPage p;
  // Taken before the replica's edit, so this blob stands for a peer that is one edit behind.
  auto early = p.h.export_updates(p.page, {});
  ASSERT_TRUE(early);
  Replica r = Replica::of(p.h, p.page, 31);
  ASSERT_TRUE(p.h.import_updates(p.page, r.type("later")));
  auto now = p.h.export_updates(p.page, {});
  ASSERT_TRUE(now);
  mavo::MavoDoc part;
  part.start_auto_commit();
  ASSERT_TRUE(part.import(*early));
  ASSERT_TRUE(part.import(*now));
  const model_notes::PageDoc& host_page = *p.book().slots.at(p.page).open;
  EXPECT_EQ(part.oplog_vv(), host_page.doc.oplog_vv());
  EXPECT_EQ(model_notes::PageDoc::from_doc(std::move(part)).to_pm_json(), host_page.to_pm_json());
}

TEST(HostUpdates, ChunksByTheRules) {
  Busy w;
  auto whole = w.h.export_updates(w.page, {});
  ASSERT_TRUE(whole);
  // The limit is inclusive: a snapshot of exactly this size still goes out whole.
  auto one = w.h.export_update_chunks(w.page, {}, whole->size());
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0], *whole);

  // Size 0: one chunk per counter, in ascending peer and counter order.
  auto singles = w.h.export_update_chunks(w.page, {}, 0);
  ASSERT_TRUE(singles);
  std::size_t counters = 0;
  // A version vector holds the end counter of each peer, and counters start at 0, so the sum is
  // the number of counters in the document. With size 0, each of them becomes a chunk.
  for (const auto& [p, c] : w.doc().oplog_vv()) counters += static_cast<std::size_t>(c);
  EXPECT_EQ(singles->size(), counters);
  expect_rebuilds(w, *singles, 1);

  // Between the snapshot's size and the updates' size: the updates as one chunk.
  const std::size_t updates = w.doc().export_(mavo::ExportMode::updates({}))->size();
  // The next case needs a limit between the two sizes, so the updates must really be smaller than
  // the snapshot.
  ASSERT_LT(updates, whole->size());
  // One byte below the snapshot rules the snapshot out, while the updates still fit in one piece.
  auto plain = w.h.export_update_chunks(w.page, {}, whole->size() - 1);
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->size(), 1u);
  EXPECT_EQ(plain->front().size(), updates);

  // Middle sizes: every chunk fits unless it is one counter; any order rebuilds.
  for (std::size_t max : {updates / 6, updates / 3, updates - 1}) {
    auto chunks = w.h.export_update_chunks(w.page, {}, max);
    ASSERT_TRUE(chunks) << max;
    EXPECT_GT(chunks->size(), 1u) << max;
    for (const auto& c : *chunks) {
      // A chunk over the limit can't be cut further but still has to import like the others.
      if (c.size() > max) {
        mavo::MavoDoc probe;
        auto st = probe.import(c);
        ASSERT_TRUE(st);
      }
    }
    // Adding the limit to the seed gives each size its own three shuffles.
    for (unsigned seed = 0; seed < 3; ++seed) expect_rebuilds(w, *chunks, seed + static_cast<unsigned>(max));
  }

  // From the document's own version: nothing to send, even below the empty blob.
  auto vv = w.h.version_vector(w.page);
  auto empty = w.h.export_update_chunks(w.page, *vv, 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // A peer that `from` is ahead on contributes nothing.
  mavo::VersionVector ahead = w.doc().oplog_vv();
  // The vector claims far more of the mirror peer than exists and matches on the others. The range
  // for that peer is then empty, not negative.
  ahead.insert(w.h.mirror_peer, 100000);
  auto rest = w.h.export_update_chunks(w.page, ahead.encode(), 0);
  ASSERT_TRUE(rest);
  EXPECT_TRUE(rest->empty());
}

TEST(HostUpdates, OneBigOperationIsAChunkOfItsOwn) {
  WithPage w;
  // Taken before the three edits, so the chunks hold the replica's work and not the page's
  // creation.
  auto from = *w.h.version_vector(w.page);
  Replica r = Replica::of(w.h, w.page, 9);
  ASSERT_TRUE(w.h.import_updates(w.page, r.type("before")));
  std::string noise;
  std::uint32_t x = 3;
  for (int i = 0; i < 1500; ++i) {
    x = x * 1103515245u + 12345u;
    noise.push_back(static_cast<char>('a' + (x >> 16) % 26));
  }
  // Remembers the state before the big value, so that the export below holds this one change.
  mavo::VersionVector sent = r.page.doc.oplog_vv();
  // A map value is written by one operation whatever its length, whereas a long text insert can be
  // split by counter. That makes it exceed the limit of 400.
  ASSERT_TRUE(r.page.doc.get_map("extra")->insert("k", mavo::MavoValue::from(noise)));
  r.page.doc.commit();
  ASSERT_TRUE(w.h.import_updates(w.page, *r.page.doc.export_(mavo::ExportMode::updates(sent))));
  // This edit did not go through type(), so the replica's mark is moved by hand. Otherwise the
  // next call would send the big value again.
  r.sent = r.page.doc.oplog_vv();
  ASSERT_TRUE(w.h.import_updates(w.page, r.type("after")));
  auto chunks = w.h.export_update_chunks(w.page, from, 400);
  ASSERT_TRUE(chunks);
  std::size_t big = 0;
  for (const auto& c : *chunks) big += c.size() > 400;
  EXPECT_EQ(big, 1u);
  // The big operation stands alone, so what was typed before and after it needs at least one chunk
  // on each side.
  EXPECT_GE(chunks->size(), 3u);
}

TEST(HostUpdates, ChunksOfTwoPeersSmallerFirst) {
  WithPage w;
  Replica lo = Replica::of(w.h, w.page, 3);
  // Both copies are made before either types, so neither edit depends on the other.
  Replica hi = Replica::of(w.h, w.page, 900);
  auto from = *w.h.version_vector(w.page);
  // The peer with the larger id goes in first. The chunks must nevertheless begin with peer 3, so
  // the order follows the ids and not the arrival.
  ASSERT_TRUE(w.h.import_updates(w.page, hi.type(std::string(400, 'h'))));
  ASSERT_TRUE(w.h.import_updates(w.page, lo.type(std::string(400, 'l'))));
  auto alone_lo = lo.page.doc.export_(mavo::ExportMode::updates(*mavo::VersionVector::decode(from)));
  auto both = w.h.export_updates(w.page, from);
  ASSERT_TRUE(both);
  // One byte less than both edits together forces a split, while each edit still fits on its own.
  std::size_t max = both->size() - 1;
  auto chunks = w.h.export_update_chunks(w.page, from, max);
  ASSERT_TRUE(chunks);
  ASSERT_EQ(chunks->size(), 2u);
  // The first chunk equals what peer 3 would export by itself, so nothing of the other peer is
  // mixed in.
  EXPECT_EQ((*chunks)[0], *alone_lo);
}

TEST(HostUpdates, FuzzSeeds) {
  // Writes files and checks nothing about updates, so it runs only when the directory is given.
  const char* dir = std::getenv("NOTES_FUZZ_SEEDS_DIR");
  if (!dir) GTEST_SKIP() << "set NOTES_FUZZ_SEEDS_DIR to write seeds";
  WithPage w;
  Replica r = Replica::of(w.h, w.page, 6);
  Bytes edit = r.type("seed");
  Bytes from = *w.h.version_vector(w.page);
  for (std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{20}}) {
    // A seed is the mode, the length of the version, a zero, the version itself and then the edit.
    // The length goes into one byte, which is enough for the short vector of a page with few
    // peers.
    Bytes seed{mode, static_cast<std::uint8_t>(from.size()), 0};
    seed.insert(seed.end(), from.begin(), from.end());
    seed.insert(seed.end(), edit.begin(), edit.end());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the next mode is written.
    std::ofstream(std::string(dir) + "/page-" + std::to_string(mode) + ".bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
  }
}

}  // namespace
}  // namespace notes_core::host
