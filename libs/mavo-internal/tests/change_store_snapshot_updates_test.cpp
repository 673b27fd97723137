// A snapshot's history taken into a document that already has history: only
// what the document lacks comes back, in the document's arena.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/panic.h"
#include "change_store_fixture.h"
#include "mavo_internal/oplog.h"

namespace {

using change_store_test::Builder;
using change_store_test::change;
using change_store_test::describe;
using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_common::MavoValue;
using mavo_common::error::MavoError;
using mavo_internal::Change;
using mavo_internal::ContainerIdx;
using mavo_internal::SharedArena;
using mavo_internal::configure::Configure;
using mavo_internal::oplog::ChangeStore;
using mavo_internal::oplog::OpLog;
using mavo_internal::version::Frontiers;

// A log with the builder that makes its changes. The member order matters: log is constructed from
// arena and config, and both log and b work on the same arena, so container indices made by b are
// valid in log.
struct Doc {
  SharedArena arena;
  Configure config;
  OpLog log{arena, config};
  Builder b{arena};
  // Registered in another order in each document that wants it.
  ContainerIdx text() { return b.root("t", ContainerType::Text); }
  // An index belongs to this document's arena only. To name the same container in another
  // document, use its ContainerID.
  ContainerIdx map() { return b.root("m", ContainerType::Map); }

  void add(Change c) { log.insert_new_change(std::move(c), false); }
  // Encodes the full history at the log's current version, so changes added later need a new call.
  base::BytesSlice snapshot() const {
    auto store = log.change_store();
    return store.encode_all(log.dag().vv(), log.dag().frontiers());
  }
};

// The ID is that of the op that creates the map: in newer_history peer 2's "XY" takes counters 0
// and 1, and the map_set storing the child is counter 2.
const ContainerID kChild = ContainerID::new_normal(ID(2, 2), ContainerType::Map);

// "hello" by peer 1, which every document below shares.
void shared_history(Doc& d) {
  const ContainerIdx t = d.text();
  d.add(change(ID(1, 0), 0, Frontiers(), {d.b.text_insert(t, 0, 0, "hello")}));
}

// The shared history, then "!" continuing peer 1's change (so its block is
// no longer the one the document holds) and peer 2's text, a child map and
// a key in it.
void newer_history(Doc& d) {
  // Registers the map before the text, whereas a document with only the shared history knows the
  // text first. The same index can then mean different containers, so a decoder that copied
  // indices across would be caught.
  const ContainerIdx m = d.map();
  shared_history(d);
  const ContainerIdx t = d.text();
  d.add(change(ID(1, 5), 5, Frontiers(ID(1, 4)), {d.b.text_insert(t, 5, 5, "!")}));
  // The child has to be in the arena before the change is built, because one op of that change
  // already writes into it.
  const ContainerIdx child = *d.arena.register_container(kChild);
  // Depends on the last character of "hello", which has lamport 4, and so starts at lamport 5. The
  // "!" has the same dependency and lamport, which makes the two changes concurrent.
  d.add(change(ID(2, 0), 5, Frontiers(ID(1, 4)),
               {d.b.text_insert(t, 0, 0, "XY"), d.b.map_set(m, 2, "child", MavoValue::from(kChild)),
                d.b.map_set(child, 3, "x", MavoValue::from(1))}));
}

TEST(SnapshotForUpdates, ReturnsOnlyNewChangesInTheDocumentsArena) {
  Doc doc;
  shared_history(doc);
  Doc other;
  newer_history(other);

  auto r = ChangeStore::decode_snapshot_for_updates(other.snapshot(), doc.log, false);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  // "hello" is already held and is left out; what remains is the "!" and peer 2's change.
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].id, ID(1, 5));
  EXPECT_EQ((*r)[1].id, ID(2, 0));
  for (const Change& c : *r) {
    auto stored = other.log.change_store().get_change(c.id);
    ASSERT_TRUE(stored.has_value());
    // get_change returns the change containing the ID, which may begin earlier. If "!" is stored
    // in one change with "hello", the offset is 5 - 0 = 5 and the slice keeps only the last
    // character.
    const Change expected =
        (*stored)->slice(static_cast<std::size_t>(c.id.counter - (*stored)->id.counter), (*stored)->atom_len());
    // Each side is described through its own arena, since the container indices of the two
    // documents need not agree.
    EXPECT_EQ(describe(c, doc.arena), describe(expected, other.arena));
  }
  // The child container is known to the document with its parent.
  const auto child = doc.arena.id_to_idx(kChild);
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(doc.arena.get_parent(*child), doc.arena.id_to_idx(ContainerID::new_root("m", ContainerType::Map)));

  // The result must be complete and in an order the log accepts: adding it as it comes brings both
  // documents to the same version.
  for (Change& c : *r) doc.add(std::move(c));
  EXPECT_EQ(doc.log.dag().vv(), other.log.dag().vv());
  EXPECT_EQ(doc.log.dag().frontiers(), other.log.dag().frontiers());
}

TEST(SnapshotForUpdates, HeldHistoryGivesNothingAndConflictsAreRefused) {
  Doc doc;
  newer_history(doc);
  // Its own history, loaded into another document's store and exported again.
  auto same = ChangeStore::decode_snapshot_for_updates(doc.snapshot(), doc.log, false);
  ASSERT_TRUE(same.has_value()) << same.error().to_string();
  EXPECT_TRUE(same->empty());

  // Another writer under peer 1 wrote "hellX".
  Doc rival;
  const ContainerIdx t = rival.text();
  // Eight characters, counters 0 to 7, against the six the document holds for peer 1. "hell"
  // agrees, and counter 4 is "X" here but "o" there, so the error names 1:4 although the rival
  // also has newer characters.
  rival.add(change(ID(1, 0), 0, Frontiers(), {rival.b.text_insert(t, 0, 0, "hellXo!!")}));
  auto conflict = ChangeStore::decode_snapshot_for_updates(rival.snapshot(), doc.log, false);
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error(), MavoError::UsedOpID(ID(1, 4)));
}

TEST(SnapshotForUpdates, DamagedBytesAreErrorsNeverStops) {
  Doc doc;
  shared_history(doc);
  Doc other;
  newer_history(other);
  const base::BytesSlice good = other.snapshot();
  const std::vector<std::uint8_t> bytes(good.bytes().begin(), good.bytes().end());

  EXPECT_FALSE(ChangeStore::decode_snapshot_for_updates(base::BytesSlice::from_bytes(std::vector<std::uint8_t>()),
                                                        doc.log, false)
                   .has_value());
  const std::string garbage = "not a store at all";
  EXPECT_FALSE(ChangeStore::decode_snapshot_for_updates(
                   base::BytesSlice::from_bytes(std::vector<std::uint8_t>(garbage.begin(), garbage.end())),
                   doc.log, false)
                   .has_value());
  // Stops before the full length, so each input is a strict prefix and has to be refused, even
  // when a single byte is lacking.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    // Starts out as a success, so the check for an error below passes only if the call really
    // assigned one.
    base::Result<std::vector<Change>, MavoError> r = std::vector<Change>();
    EXPECT_NO_THROW(r = ChangeStore::decode_snapshot_for_updates(base::BytesSlice::from_bytes(cut), doc.log, false))
        << n;
    EXPECT_FALSE(r.has_value()) << "cut at " << n;
  }
  // XOR with a nonzero mask changes the byte in every round. Only the absence of an exception is
  // checked here, not whether the bytes still decode.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::vector<std::uint8_t> flipped = bytes;
    flipped[i] ^= 0x5a;
    EXPECT_NO_THROW((void)ChangeStore::decode_snapshot_for_updates(base::BytesSlice::from_bytes(flipped), doc.log,
                                                                   false))
        << i;
  }
}

}  // namespace
