// Pieces of the engine the page uses beside the facade: stable cursors,
// the ephemeral store and reads over the stored changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mavo/mavo.h"
#include "mavo_internal/cursor/stable.h"
#include "mavo_internal/ephemeral/store.h"
#include "mavo_internal/query/changes.h"

namespace {

using mavo::MavoDoc;
using mavo::MavoValue;
namespace cursor = mavo_internal::cursor;
namespace eph = mavo_internal::ephemeral;

// The peer id is chosen by the caller so that tests can name a peer's changes later. The check is
// an EXPECT because gtest's ASSERT macros need a function that returns void.
MavoDoc new_doc(mavo::PeerID peer) {
  MavoDoc doc;
  doc.start_auto_commit();
  EXPECT_TRUE(doc.set_peer_id(peer));
  return doc;
}

cursor::Cursor at(MavoDoc& doc, std::size_t pos, cursor::Side side = cursor::Side::Middle) {
  auto c = doc.get_text("t")->handler().get_cursor_internal(pos, side, false);
  EXPECT_TRUE(c.has_value());
  return *c;
}

// An unresolved cursor gives 999, past the end of every text used here, so the caller's comparison
// fails instead of reading an empty optional.
std::size_t resolved(MavoDoc& doc, const cursor::Cursor& c) {
  auto r = cursor::resolve(doc.inner(), c);
  EXPECT_TRUE(r.has_value());
  return r ? r->pos : 999;
}

TEST(StableCursor, FollowsItsCharacterAndStandsWhereADeletedOneStood) {
  MavoDoc doc = new_doc(1);
  mavo::MavoText t = *doc.get_text("t");
  ASSERT_TRUE(t.insert(0, "hello"));
  doc.commit();
  const cursor::Cursor c = at(doc, 2);  // before the first "l"
  const cursor::Cursor end = at(doc, 5);
  // Position 5 is past the last character of "hello", so the cursor has no character id to hold on
  // to and stands for the end of the text.
  EXPECT_FALSE(end.id.has_value());
  auto decoded = cursor::decode(cursor::encode(c));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, c);
  EXPECT_EQ(resolved(doc, c), 2u);

  ASSERT_TRUE(t.insert(0, "\xF0\x9F\x98\x80X"));  // an astral character counts once
  doc.commit();
  // Two characters went in at the front, so the cursor moves from 2 to 4 and the end from 5 to 7.
  // Counting UTF-16 units or bytes would give larger numbers.
  EXPECT_EQ(resolved(doc, c), 4u);
  EXPECT_EQ(resolved(doc, end), 7u);

  // Delete "ell": the cursor stands where its "l" stood, after "😀Xh".
  ASSERT_TRUE(t.delete_(3, 3));
  doc.commit();
  // The text was "😀Xhello", and removing three characters from index 3 leaves "😀Xho". The cursor's
  // own character is gone, so it resolves to 3, the gap between "h" and "o".
  auto r = cursor::resolve(doc.inner(), c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pos, 3u);
  // When the character was deleted, resolving also offers a replacement cursor, which must lead to
  // the same position.
  ASSERT_TRUE(r->update.has_value());
  EXPECT_EQ(resolved(doc, *r->update), 3u);

  // A remote peer's insert before it moves it on.
  MavoDoc other = new_doc(2);
  ASSERT_TRUE(other.import(*doc.export_(mavo::ExportMode::snapshot())));
  // Two characters before the cursor take it from 3 to 5. The snapshot import comes first, so this
  // document also knows the deleted character the cursor refers to.
  ASSERT_TRUE(other.get_text("t")->insert(0, "ab"));
  other.commit();
  EXPECT_EQ(resolved(other, c), 5u);
}

TEST(StableCursor, ContainersTheDocumentLacksOrDeletedResolveToNothing) {
  MavoDoc doc = new_doc(1);
  mavo::MavoList list = *doc.get_list("l");
  auto text = list.insert_container(0, mavo::MavoText());
  ASSERT_TRUE(text);
  ASSERT_TRUE(text->insert(0, "abc"));
  doc.commit();
  auto c = text->handler().get_cursor_internal(1, cursor::Side::Middle, false);
  ASSERT_TRUE(c);
  EXPECT_EQ(cursor::resolve(doc.inner(), *c)->pos, 1u);
  // This document never imported the list or its text, so the cursor names a container it does not
  // have.
  MavoDoc fresh = new_doc(3);
  EXPECT_FALSE(cursor::resolve(fresh.inner(), *c).has_value());
  // Deleting the list item removes the text inside it, and a cursor into that text no longer
  // resolves even though the document once held it.
  ASSERT_TRUE(list.handler().delete_(0, 1));
  doc.commit();
  EXPECT_FALSE(cursor::resolve(doc.inner(), *c).has_value());
}

TEST(StableCursor, BadBytesAreRefused) {
  MavoDoc doc = new_doc(1);
  ASSERT_TRUE(doc.get_text("t")->insert(0, "hi"));
  const std::vector<std::uint8_t> good = cursor::encode(at(doc, 1));
  std::vector<std::vector<std::uint8_t>> bad = {
      {}, {2}, {1}, {1, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, {1, 3, 1, 2, 3},
  };
  // The remaining cases are made from a valid encoding, so each differs from good input in one
  // respect: an extra byte at the end, a missing last byte, or one byte replaced with the length
  // unchanged.
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0);
  bad.push_back(trailing);
  std::vector<std::uint8_t> cut(good.begin(), good.end() - 1);
  bad.push_back(cut);
  std::vector<std::uint8_t> bad_side = good;
  bad_side[bad_side.size() - 2] = 5;
  bad.push_back(bad_side);
  // The size is printed to tell which input was wrongly accepted.
  for (const auto& b : bad) EXPECT_FALSE(cursor::decode(b).has_value()) << b.size();
}

TEST(EphemeralStore, LaterClocksWinStaleOnesAreIgnoredAndStatesExpire) {
  eph::EphemeralStore a(1000), b(1000);
  eph::Change ch;
  // Each `set` returns the bytes to send and reports through `ch` what changed locally.
  auto bytes = a.set("p1", MavoValue::from(std::string("x")), 100, ch);
  EXPECT_EQ(ch.added, std::vector<std::string>{"p1"});
  auto applied = b.apply(bytes, 5000);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->added, std::vector<std::string>{"p1"});
  EXPECT_EQ(b.get("p1"), MavoValue::from(std::string("x")));

  // The same value again is a local update with a later clock.
  auto again = a.set("p1", MavoValue::from(std::string("x")), 100, ch);
  EXPECT_EQ(ch.updated, std::vector<std::string>{"p1"});
  EXPECT_NE(again, bytes);
  EXPECT_EQ(b.apply(again, 5100)->updated, std::vector<std::string>{"p1"});
  // Stale: the first bytes once more change nothing.
  EXPECT_TRUE(b.apply(bytes, 5200)->empty());

  // The lifetime counts from arrival here, not from the sender's clock.
  EXPECT_TRUE(b.remove_outdated(6000).empty());
  auto gone = b.remove_outdated(6100);
  EXPECT_EQ(gone.by, eph::By::Timeout);
  EXPECT_EQ(gone.removed, std::vector<std::string>{"p1"});
  EXPECT_FALSE(b.holds_records());

  // A deletion travels as a mark.
  auto del = a.delete_("p1", 200, ch);
  EXPECT_EQ(ch.removed, std::vector<std::string>{"p1"});
  eph::EphemeralStore c(1000);
  // The new store never saw the key alive, yet it must remember the deletion mark, or the older
  // `again` bytes below would bring the key back.
  ASSERT_TRUE(c.apply(a.encode_all(), 0));
  EXPECT_TRUE(c.keys().empty());
  ASSERT_TRUE(c.apply(again, 0));
  EXPECT_TRUE(c.keys().empty());  // older than the deletion
}

TEST(EphemeralStore, EncodeAllRoundTripsAndBadBytesChangeNothing) {
  eph::EphemeralStore a;
  eph::Change ch;
  a.set("b", MavoValue::from(std::vector<std::uint8_t>{1, 2, 3}), 10, ch);
  a.set("a", MavoValue::from(std::int64_t{7}), 10, ch);
  auto entries = eph::decode_entries(a.encode_all());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  // "b" was set first but "a" comes out first, so entries are in key order, not insertion order.
  EXPECT_EQ((*entries)[0].key, "a");
  EXPECT_EQ(a.keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(eph::decode_entries(a.encode("a"))->size(), 1u);
  // An unknown key still encodes to a readable message, one with no entries.
  EXPECT_EQ(eph::decode_entries(a.encode("zz"))->size(), 0u);

  const std::vector<std::vector<std::uint8_t>> bad = {
      {}, {9}, {1, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, {1, 1, 1, 'k', 2}, {1, 0, 0},
  };
  for (const auto& b : bad) {
    EXPECT_FALSE(a.apply(b, 0)) << b.size();
  }
  // Both earlier keys are still there after every refused input.
  EXPECT_EQ(a.keys().size(), 2u);
}

TEST(ChangeQueries, AllChangesAndTheContainersASpanChanged) {
  MavoDoc a = new_doc(1), b = new_doc(2);
  ASSERT_TRUE(a.get_text("t")->insert(0, "ab"));
  a.commit();
  ASSERT_TRUE(b.import(*a.export_(mavo::ExportMode::snapshot())));
  ASSERT_TRUE(b.get_map("m")->insert("k", MavoValue::from(true)));
  ASSERT_TRUE(b.get_text("t")->insert(2, "c"));
  // The map insert and the text insert share one commit, which is why peer 2 shows a single change
  // of length 2 below.
  b.commit();
  ASSERT_TRUE(a.import(*b.export_(mavo::ExportMode::updates(a.oplog_vv()))));

  auto all = mavo_internal::query::all_changes(a.inner());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].first, 1u);
  ASSERT_EQ(all[0].second.size(), 1u);
  // Length counts operations, and each inserted character is one, so "ab" makes 2.
  EXPECT_EQ(all[0].second[0].length, 2u);
  ASSERT_EQ(all[1].second.size(), 1u);
  // Peer 1's two operations took lamports 0 and 1. Peer 2 imported them before editing, so its
  // change starts at 2.
  EXPECT_EQ(all[1].second[0].lamport, 2u);
  EXPECT_EQ(all[1].second[0].length, 2u);

  auto both = mavo_internal::query::changed_containers_in(a.inner(), mavo_common::IdSpan(2, 0, 2));
  ASSERT_EQ(both.size(), 2u);
  // The span's end is exclusive: counters 0 to 2 cover the map and the text insert, while 0 to 1
  // covers the map insert alone.
  auto first = mavo_internal::query::changed_containers_in(a.inner(), mavo_common::IdSpan(2, 0, 1));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].container_type(), mavo_common::ContainerType::Map);
  // A peer with no changes in the document gives an empty list, not an error.
  EXPECT_TRUE(mavo_internal::query::changed_containers_in(a.inner(), mavo_common::IdSpan(9, 0, 4)).empty());
}

}  // namespace

namespace {

// The script API's test makes the same edits and expects the same bytes
// (libs/mavo-js/tests/sync.test.mjs).
TEST(FrozenExport, TheScriptApisEditsGiveTheseBytes) {
  // A fixed peer id keeps the exported bytes the same from run to run. The order of edits and the
  // two commits matter too, so a change here has to be made in the script test as well.
  MavoDoc doc = new_doc(42);
  ASSERT_TRUE(doc.get_text("text")->insert(0, "h\xC3\xA9llo \xF0\x9F\x98\x80"));
  ASSERT_TRUE(doc.get_map("meta")->insert("title", MavoValue::from(std::string("Page"))));
  ASSERT_TRUE(doc.get_map("meta")->insert("n", MavoValue::from(std::int64_t{7})));
  doc.commit();
  ASSERT_TRUE(doc.get_text("text")->delete_(1, 1));
  ASSERT_TRUE(doc.get_list("list")->handler().insert(0, MavoValue::from(true)));
  doc.commit();
  // An empty version vector means the receiver has nothing, so the whole history is exported.
  auto bytes = doc.export_(mavo::ExportMode::updates(mavo::VersionVector()));
  ASSERT_TRUE(bytes);
  std::string hex;
  for (std::uint8_t b : *bytes) {
    static const char* digits = "0123456789abcdef";
    // The high half of the byte is written first, so 0x6d becomes "6d".
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  EXPECT_EQ(hex,
            "6d61766f00000000000000000000000047bfc0d100048801000b000b0110012a0000000000000001010000000000050100"
            "000100100304010200040401000006040101000817057469746c65016e0474657874046d657461046c697374001d0104"
            "0609000200010406040005020001070105040b03090b04010708010b0103020100020102020102170b68c3a96c6c6f20"
            "f09f98800504506167650307070101");
}

}  // namespace
