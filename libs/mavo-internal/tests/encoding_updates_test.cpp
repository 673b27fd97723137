// Updates blobs over the op log: export, import with pending changes and
// trimming, errors that leave the op log as it was, and the metadata read
// without importing.
#include <gtest/gtest.h>

#include <limits>

#include "encoding_test_doc.h"
#include "mavo_internal/encoding/outdated_encode_reordered.h"

namespace encoding_test {
namespace {

using change_store_test::hex;
using change_store_test::unhex;
using mavo_common::IdSpan;
using mavo_internal::encoding::apply_decoded_changes_to_oplog;
using mavo_internal::encoding::decode_oplog;
using mavo_internal::encoding::decode_oplog_changes;
using mavo_internal::encoding::EncodeMode;
using mavo_internal::encoding::export_fast_updates;
using mavo_internal::encoding::export_fast_updates_in_range;
using mavo_internal::encoding::parse_header_and_body;

// An empty starting version selects the whole history. The export result is unwrapped without a
// check, so a log passed here must be one that exports without error.
Bytes updates_from(const TestDoc& d, const VersionVector& from = {}) { return *export_fast_updates(d.log, from); }

// With true the checksum is verified, so a damaged header or body fails here and never reaches the
// decoder. Tests that need a damaged body decoded must build the blob again around it.
mavo_internal::encoding::ParsedBlob parsed(const Bytes& b) { return *parse_header_and_body(b, true); }

// The first 22 bytes are the header: 4 of magic, 12 that this mode leaves unread, 4 of checksum
// and 2 of mode. The blob must be at least that long. What is left is a run of length-prefixed
// blocks, or nothing at all.
Bytes body_of(const Bytes& blob) { return Bytes(blob.begin() + 22, blob.end()); }

// Wraps a hand-made body in a fresh header whose checksum matches it. An altered body therefore
// passes parsed() and fails, if it does, in the block decoder that the test is about.
Bytes blob_of(EncodeMode mode, const Bytes& body) {
  return *mavo_internal::encoding::encode_with_capacity(mode, 22, [&](Bytes& out) {
    out.insert(out.end(), body.begin(), body.end());
    return base::Result<void, MavoEncodeError>();
  });
}

// The encoded store is copied into a Bytes of its own, so the result does not depend on the local
// store or its buffer, which end with this function.
Bytes snapshot_history(const TestDoc& d) {
  auto store = d.log.change_store();
  auto bytes = store.encode_all(d.log.dag().vv(), d.log.dag().frontiers());
  return Bytes(bytes.bytes().begin(), bytes.bytes().end());
}

// Everything an import may touch, as text.
std::string log_state(TestDoc& d) {
  // Waiting changes show up neither in the version nor in an export, so they are listed
  // separately. One waiting change of peer 3 at counter 0 adds "3@0x1 ".
  std::string pending;
  for (const auto& [peer, by_counter] : d.log.pending_changes().changes) {
    for (const auto& [k, list] : by_counter) pending += fmt::format("{}@{}x{} ", peer, k, list.size());
  }
  // Version, frontiers, waiting changes and the exported bytes together: two equal strings mean
  // that a rollback restored the queue as well as the applied history.
  return d.log.dag().vv().debug_string() + " " + d.log.dag().frontiers().debug_string() + " [" + pending + "] " +
         hex(updates_from(d));
}

// Lower-case hex of the whole blob, header included. The adjacent literals join into one string,
// so a line may be split anywhere without changing the value.
constexpr const char* kGolden =
    "6d61766f0000000000000000000000000c737f0400047d0008000b021e02010000000000000002000000000000000502"
    "03000101010104000100000801d00f01a08004000b02040102000004010300020a047465787404747265650901020201"
    "000301018016010404040001020405000201040505091004050502010b01030201000201020201040b0668c3a96c6c6f"
    "000700016c00030503011b0202000000000000000100000000000000010101010101080000000601d20f0001000b0204"
    "0100000204010100040f057469746c65036d6170046c697374001001040303000202040002040b03030102001405056e"
    "6f746573070203010440040000000000005b00020802011b020300000000000000020000000000000001010101010104"
    "0000000601d60f0001000b02040105000204010000041104676f6e6507636f756e746572036d61700010010403030002"
    "0204000303030802040100017d";

// A round trip would still pass if the writer and the reader changed together; comparing exact
// bytes catches that.
TEST(UpdatesBlob, GoldenBytesOfASmallHistory) {
  TestDoc d;
  small_history(d);
  const Bytes b = updates_from(d);
  // Frozen: native and WebAssembly builds write these bytes.
  EXPECT_EQ(hex(b), kGolden);
}

TEST(UpdatesBlob, RoundTripIntoAFreshOpLog) {
  TestDoc src;
  small_history(src);
  TestDoc dst;
  auto st = decode_oplog(dst.log, parsed(updates_from(src)), false);
  ASSERT_TRUE(st.has_value()) << st.error().to_string();
  // Ranges are peer:start..end with the end excluded. Peer 1 wrote two changes, 0..5 and 5..8, and
  // they are reported as one joined range.
  EXPECT_EQ(range_text(st->applied), "1:0..8 2:0..3 3:0..2 ");
  EXPECT_FALSE(st->pending.has_value());
  EXPECT_EQ(dst.log.dag().vv(), src.log.dag().vv());
  EXPECT_EQ(dst.log.dag().frontiers(), src.log.dag().frontiers());
  EXPECT_EQ(updates_from(dst), updates_from(src));
  // A second import of the same blob adds nothing.
  auto again = decode_oplog(dst.log, parsed(updates_from(src)), false);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->applied.empty());
}

TEST(UpdatesBlob, ExportFromAVersionThatHasEverythingIsAnEmptyBody) {
  TestDoc d;
  small_history(d);
  // Nothing is left to send, so the blob is the 22-byte header alone, the same bytes that a log
  // without any history gives.
  const Bytes b = updates_from(d, d.log.dag().vv());
  EXPECT_EQ(b.size(), 22u);
  EXPECT_EQ(hex(b), hex(updates_from(TestDoc())));
  // From part of the history: only the rest.
  VersionVector from;
  // An entry holds the first counter that is not yet known: 1 -> 5 means ops 0 to 4 are there.
  // Peers 2 and 3 are given at their ends, so only 1:5..8 remains to be exported.
  from.insert(1, 5);
  from.insert(2, 3);
  from.insert(3, 2);
  TestDoc dst;
  // This call decodes without applying, so the change is returned although dst lacks the op of
  // peer 2 that it depends on.
  auto changes = decode_oplog_changes(dst.log, parsed(updates_from(d, from)), false);
  ASSERT_TRUE(changes.has_value());
  ASSERT_EQ(changes->size(), 1u);
  EXPECT_EQ((*changes)[0].id, ID(1, 5));
}

TEST(UpdatesBlob, EveryFlippedBitAfterTheMagicFailsTheChecksum) {
  TestDoc d;
  small_history(d);
  const Bytes b = updates_from(d);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Bytes 4 to 15 lie between the magic and the checksum and are not covered by either, so a
    // flip there would go unnoticed and the test would fail.
    if (i >= 4 && i < 16) continue;  // unread in this mode
    for (int bit = 0; bit < 8; ++bit) {
      Bytes f = b;
      f[i] ^= static_cast<std::uint8_t>(1 << bit);
      auto p = parse_header_and_body(f, true);
      ASSERT_FALSE(p.has_value()) << i << ":" << bit;
      if (i < 4) {
        EXPECT_EQ(p.error(), MavoError::DecodeError("Invalid magic bytes"));
      } else if (i == 20 || i == 21) {
        // A flipped mode is refused as a mode or as a checksum.
        EXPECT_TRUE(p.error().kind() == MavoError::Kind::IncompatibleFutureEncodingError ||
                    p.error().kind() == MavoError::Kind::DecodeChecksumMismatchError ||
                    p.error().kind() == MavoError::Kind::DecodeError)
            << p.error().to_string();
      } else {
        // This branch covers bytes 16 to 19, the stored checksum itself, and everything from 22
        // on, the body it is computed over. A single flipped bit on either side makes the two
        // disagree.
        EXPECT_EQ(p.error(), MavoError::DecodeChecksumMismatchError()) << i << ":" << bit;
      }
    }
  }
}

TEST(UpdatesBody, BlockLengthErrors) {
  TestDoc d;
  struct Case {
    Bytes body;
    std::optional<std::string> error;
  };
  // The length byte says 10 but only nine bytes follow, one short, which makes this the smallest
  // possible truncation.
  Bytes nine(9, 0);
  Bytes ten_says_nine = {10};
  ten_says_nine.insert(ten_says_nine.end(), nine.begin(), nine.end());
  // Whole blocks first: the first bad one's error stands, however many came before.
  TestDoc src;
  small_history(src);
  const Bytes blob = updates_from(src);
  const mavo_internal::encoding::ParsedBlob whole = parsed(blob);
  Bytes good_then_truncated(whole.body.begin(), whole.body.end());
  good_then_truncated.insert(good_then_truncated.end(), ten_says_nine.begin(), ten_says_nine.end());
  // Lengths are LEB128. 0x80 announces another byte that never comes. In a ten-byte number the
  // first nine bytes carry 63 bits, so the tenth has room for a single bit: 0x7f does not fit 64
  // bits and is invalid, while 0x01 gives 2^64 - 1, a valid number that overflows once it is added
  // to the read position.
  const Case cases[] = {
      {{}, std::nullopt},
      {ten_says_nine, "decode_updates: truncated block payload"},
      {good_then_truncated, "decode_updates: truncated block payload"},
      {{0x80}, "decode_updates: invalid block length"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}, "decode_updates: invalid block length"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, "decode_updates: block length overflow"},
  };
  for (const Case& c : cases) {
    auto r = fs::decode_updates(d.log, c.body);
    if (!c.error) {
      // An empty body is a valid blob with zero changes, not a truncated one; the export of an
      // up-to-date version relies on this.
      ASSERT_TRUE(r.has_value());
      EXPECT_TRUE(r->empty());
    } else {
      ASSERT_FALSE(r.has_value()) << *c.error;
      EXPECT_EQ(r.error(), MavoError::DecodeError(*c.error)) << r.error().to_string();
    }
  }
}

TEST(UpdatesImport, PendingChangesWaitAndLandWithTheirDependency) {
  TestDoc src;
  small_history(src);
  // Peer 1's second change and peer 3's change need peer 2's.
  const Bytes first = *export_fast_updates_in_range(src.log, {IdSpan(1, 0, 5)});
  // Both changes go into one blob without the change of peer 2 they rest on, so the import
  // succeeds but has to put both of them aside.
  const Bytes later = *export_fast_updates_in_range(src.log, {IdSpan(1, 5, 8), IdSpan(3, 0, 2)});
  const Bytes middle = *export_fast_updates_in_range(src.log, {IdSpan(2, 0, 3)});
  TestDoc dst;
  ASSERT_TRUE(decode_oplog(dst.log, parsed(first), false).has_value());
  auto waiting = decode_oplog(dst.log, parsed(later), false);
  ASSERT_TRUE(waiting.has_value()) << waiting.error().to_string();
  // A missing dependency is not an error: the import reports success, applies nothing and names
  // the waiting ranges in pending.
  EXPECT_TRUE(waiting->applied.empty());
  ASSERT_TRUE(waiting->pending.has_value());
  EXPECT_EQ(range_text(*waiting->pending), "1:5..8 3:0..2 ");
  auto landed = decode_oplog(dst.log, parsed(middle), false);
  ASSERT_TRUE(landed.has_value());
  // The blob held only 2:0..3, yet applied also lists the ranges queued by the earlier import,
  // because landing peer 2's change releases them in the same call.
  EXPECT_EQ(range_text(landed->applied), "1:5..8 2:0..3 3:0..2 ");
  EXPECT_FALSE(landed->pending.has_value());
  EXPECT_TRUE(dst.log.pending_changes().is_empty());
  // Arriving out of order must leave no trace: the export equals that of the log which wrote the
  // history in order.
  EXPECT_EQ(updates_from(dst), updates_from(src));
}

TEST(UpdatesImport, PendingRangeStartsAtTheKnownEnd) {
  // Peer 1 writes 0..3, then 3..6 after a change of peer 2.
  TestDoc src;
  auto t = src.b.root("text", ContainerType::Text);
  src.commit(ID(1, 0), {src.b.text_insert(t, 0, 0, "abc")});
  src.commit(ID(2, 0), {src.b.text_insert(t, 0, 3, "x")});
  src.commit(ID(1, 3), {src.b.text_insert(t, 3, 4, "def")});
  TestDoc dst;
  // The range cuts through peer 1's first change of three ops, so dst ends up knowing ops 0 and 1
  // but not op 2.
  ASSERT_TRUE(decode_oplog(dst.log, parsed(*export_fast_updates_in_range(src.log, {IdSpan(1, 0, 2)})), false));
  // 1:0..6 overlaps the known 0..2; 1:3..6 waits for 2:0 and is reported from 3.
  auto st = decode_oplog(dst.log, parsed(*export_fast_updates_in_range(src.log, {IdSpan(1, 1, 6)})), false);
  ASSERT_TRUE(st.has_value()) << st.error().to_string();
  // Of the exported 1:1..6, op 1 is already known and is left out. Op 2 can be applied at once,
  // and the range stops at 3, where the ops that need peer 2 begin.
  EXPECT_EQ(range_text(st->applied), "1:2..3 ");
  ASSERT_TRUE(st->pending.has_value());
  EXPECT_EQ(range_text(*st->pending), "1:3..6 ");
}

TEST(UpdatesImport, AFailureRolledBackLeavesTheOpLogAsItWas) {
  TestDoc src;
  small_history(src);
  TestDoc dst;
  ASSERT_TRUE(decode_oplog(dst.log, parsed(*export_fast_updates_in_range(src.log, {IdSpan(1, 0, 5)})), false));
  // Queue a waiting change first, so the pending table is part of what must survive.
  ASSERT_TRUE(decode_oplog(dst.log, parsed(*export_fast_updates_in_range(src.log, {IdSpan(3, 0, 2)})), false));
  const std::string before = log_state(dst);
  // A good block followed by a damaged one.
  Bytes good = *export_fast_updates_in_range(src.log, {IdSpan(2, 0, 3)});
  Bytes bad_block = *export_fast_updates_in_range(src.log, {IdSpan(1, 5, 8)});
  Bytes body(good.begin() + 22, good.end());
  Bytes tail(bad_block.begin() + 22, bad_block.end());
  // Flipping bytes in the middle of the block leaves its length prefix at the front intact. The
  // block is still cut out at the right size, and it is its content that fails to decode.
  tail[tail.size() / 2] ^= 0xff;
  tail[tail.size() / 2 + 1] ^= 0x5a;
  body.insert(body.end(), tail.begin(), tail.end());
  // Encoding the joined body anew gives it a matching checksum; otherwise parsed() would refuse
  // the blob before the import began.
  const Bytes blob = *mavo_internal::encoding::encode_with_capacity(EncodeMode::FastUpdates, 22, [&](Bytes& out) {
    out.insert(out.end(), body.begin(), body.end());
    return base::Result<void, MavoEncodeError>();
  });
  // Must come before the import: rollback_import returns the log to the state it had at this call.
  dst.log.begin_import_rollback();
  auto st = decode_oplog(dst.log, parsed(blob), false);
  ASSERT_FALSE(st.has_value());
  dst.log.rollback_import(dst.hooks);
  EXPECT_EQ(log_state(dst), before);
}

TEST(UpdatesImport, ALamportThatDoesNotStepForwardIsRefused) {
  // A forged change of peer 1 that repeats a lamport its peer already used:
  // refused where the changes are decoded.
  TestDoc src;
  auto t = src.b.root("text", ContainerType::Text);
  // Five ops from lamport 0 use up lamports 0 to 4, so the next change of peer 1 has to start at 5
  // or later. The one below claims 2.
  src.add(change(ID(1, 0), 0, {}, {src.b.text_insert(t, 0, 0, "abcde")}));
  src.add(change(ID(1, 5), 2, {}, {src.b.text_insert(t, 5, 0, "z")}));
  TestDoc dst;
  ASSERT_TRUE(decode_oplog(dst.log, parsed(*export_fast_updates_in_range(src.log, {IdSpan(1, 0, 5)})), false));
  const std::string before = log_state(dst);
  dst.log.begin_import_rollback();
  // The blob holds only the second change, so the 4 in the error has to come from the ops of peer
  // 1 that dst already has.
  auto st = decode_oplog(dst.log, parsed(*export_fast_updates_in_range(src.log, {IdSpan(1, 5, 6)})), false);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().kind(), MavoError::Kind::DecodeError);
  EXPECT_NE(st.error().text().find("not past 4"), std::string::npos) << st.error().text();
  dst.log.rollback_import(dst.hooks);
  EXPECT_EQ(log_state(dst), before);
  // Both at once, each change in a block of its own: the repeat is seen
  // across the blocks.
  Bytes body = body_of(*export_fast_updates_in_range(src.log, {IdSpan(1, 0, 5)}));
  const Bytes second = body_of(*export_fast_updates_in_range(src.log, {IdSpan(1, 5, 6)}));
  // A body is a plain sequence of blocks, so two bodies joined end to end make one valid body.
  // Here the previous lamport comes from the block before, as the log is still empty.
  body.insert(body.end(), second.begin(), second.end());
  TestDoc fresh;
  auto both = decode_oplog(fresh.log, parsed(blob_of(EncodeMode::FastUpdates, body)), false);
  ASSERT_FALSE(both.has_value());
  EXPECT_NE(both.error().text().find("decode_updates: change 5@1 has lamport 2, not past 4"), std::string::npos)
      << both.error().text();
  // The refusal comes before anything is applied, so the log stays empty even without a rollback.
  EXPECT_TRUE(fresh.log.dag().vv().is_empty());
}

TEST(UpdatesImport, AFailureAfterSomeChangesWereAppliedIsRolledBack) {
  // (1, 5) carries lamport 5 but no dependency, so its lamport from its
  // dependencies, 0, is behind its peer's op before it; (2, 0) lands first.
  TestDoc src;
  auto t = src.b.root("text", ContainerType::Text);
  src.add(change(ID(1, 0), 0, {}, {src.b.text_insert(t, 0, 0, "abcde")}));
  src.add(change(ID(2, 0), 0, {}, {src.b.text_insert(t, 0, 0, "x")}));
  // Lamport 5 is past 4, so the check made while decoding lets this change through. Only when it
  // is applied is its lamport worked out from its dependencies; with none that gives 0, and the
  // change is refused.
  src.add(change(ID(1, 5), 5, {}, {src.b.text_insert(t, 5, 0, "z")}));
  TestDoc dst;
  ASSERT_TRUE(decode_oplog(dst.log, parsed(*export_fast_updates_in_range(src.log, {IdSpan(1, 0, 5)})), false));
  const std::string before = log_state(dst);
  dst.log.begin_import_rollback();
  // Peer 2's change has lamport 0 and peer 1's has 5. In lamport order the good change lands
  // before the bad one fails, which leaves a half-done import to undo.
  auto st = decode_oplog(dst.log, parsed(*export_fast_updates_in_range(src.log, {IdSpan(1, 5, 6), IdSpan(2, 0, 1)})),
                         false);
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().text().find("does not step past 4"), std::string::npos) << st.error().text();
  // Peer 2's end is 1, which shows that its one op is in the log at this point. Without this check
  // the test could pass with nothing to roll back.
  EXPECT_EQ(dst.log.dag().vv().clamped(2), 1);  // applied before the refusal
  dst.log.rollback_import(dst.hooks);
  EXPECT_EQ(log_state(dst), before);
}

TEST(UpdatesImport, TheReservedPeerIsRefused) {
  // No writer makes such a block: the peer table is patched.
  TestDoc src;
  auto t = src.b.root("text", ContainerType::Text);
  // Eight different bytes, so that the search below can hardly match anything in the body except
  // the stored peer ID.
  const mavo_common::PeerID marker = 0x0123456789abcdefULL;
  src.commit(ID(marker, 0), {src.b.text_insert(t, 0, 0, "a")});
  Bytes body = body_of(updates_from(src));
  std::size_t patched = 0;
  // Peer IDs are stored as 8 little-endian bytes at no fixed alignment, so each offset is tried. A
  // match is overwritten with 0xff bytes, the largest 64-bit value, which is the reserved peer.
  for (std::size_t i = 0; i + 8 <= body.size(); ++i) {
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v |= std::uint64_t(body[i + k]) << (8 * k);
    if (v != marker) continue;
    for (int k = 0; k < 8; ++k) body[i + k] = 0xff;
    ++patched;
  }
  // Exactly one match means that the peer table entry was changed and nothing else; with none, the
  // import would succeed and prove nothing.
  ASSERT_EQ(patched, 1u);
  TestDoc dst;
  auto st = decode_oplog(dst.log, parsed(blob_of(EncodeMode::FastUpdates, body)), false);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error(), MavoError::DecodeError("Decode block error: reserved peer"));
  EXPECT_TRUE(dst.log.dag().vv().is_empty());
}

TEST(UpdatesImport, SnapshotBodyAsUpdatesGivesOnlyWhatIsNew) {
  TestDoc src;
  small_history(src);
  const Bytes history = snapshot_history(src);
  Bytes body;
  // Only the first of the three parts, the history, carries data. That is enough here, since
  // decoding changes into an op log reads the history alone.
  fs::_encode_snapshot({base::BytesSlice::from_bytes(history), std::nullopt, base::BytesSlice()}, body);
  const Bytes blob = *mavo_internal::encoding::encode_with_capacity(EncodeMode::FastSnapshot, 22, [&](Bytes& out) {
    out.insert(out.end(), body.begin(), body.end());
    return base::Result<void, MavoEncodeError>();
  });
  TestDoc dst;
  ASSERT_TRUE(decode_oplog(dst.log, parsed(*export_fast_updates_in_range(src.log, {IdSpan(1, 0, 5)})), false));
  auto changes = decode_oplog_changes(dst.log, parsed(blob), false);
  ASSERT_TRUE(changes.has_value()) << changes.error().to_string();
  // The source has four changes and dst already holds 1:0..5, so three are new. For a snapshot
  // body the known change is filtered out during decoding.
  ASSERT_EQ(changes->size(), 3u);
  for (std::size_t i = 1; i < changes->size(); ++i) EXPECT_LE((*changes)[i - 1].lamport, (*changes)[i].lamport);
  for (const Change& c : *changes) EXPECT_NE(c.id, ID(1, 0));
  auto st = decode_oplog(dst.log, parsed(blob), false);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(updates_from(dst), updates_from(src));
  // The op-log length prefix is checked before anything is decoded.
  for (const auto& [bytes, text] : std::vector<std::pair<Bytes, std::string>>{
           {{1, 0}, "decode_oplog: missing length prefix"}, {{9, 0, 0, 0, 1}, "decode_oplog: invalid oplog length"}}) {
    // Two bytes are too few for the length prefix. In the second case the prefix reads 9,
    // little-endian, while only one byte follows it.
    auto r = fs::decode_oplog(dst.log, bytes, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), MavoError::DecodeError(text));
  }
}

TEST(UpdatesImport, OutdatedModesAreRefusedBeforeAnythingChanges) {
  TestDoc d;
  Bytes b = updates_from(d);
  for (std::uint8_t mode : {1, 2}) {
    mavo_internal::encoding::ParsedBlob p = *parse_header_and_body(b, false);
    // The mode is set on the parsed result and not in the bytes, so that the refusal under test
    // comes from decode_oplog and not from the header parser.
    p.mode = static_cast<EncodeMode>(mode);
    auto r = decode_oplog(d.log, p, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), MavoError::ImportUnsupportedEncodingMode());
  }
}

TEST(ImportChangesToOplog, KnownPendingAndApplied) {
  TestDoc src;
  small_history(src);
  TestDoc dst;
  ASSERT_TRUE(decode_oplog(dst.log, parsed(*export_fast_updates_in_range(src.log, {IdSpan(1, 0, 5)})), false));
  auto changes = decode_oplog_changes(dst.log, parsed(updates_from(src)), false);
  ASSERT_TRUE(changes.has_value());
  // In lamport order: 1:0 (known), 2:0, 1:5, 3:0; drop 2:0 so the others wait.
  std::vector<Change> input;
  for (Change& c : *changes) {
    // The known change 1:0 stays in the input on purpose: it must be skipped without being counted
    // as imported or as pending.
    if (c.id.peer != 2) input.push_back(std::move(c));
  }
  auto r = mavo_internal::encoding::outdated_encode_reordered::import_changes_to_oplog(std::move(input), dst.log);
  ASSERT_TRUE(r.has_value());
  // These are the last ops of the two waiting changes: 1:5..8 ends with op 7 and 3:0..2 with op 1.
  // The known change adds no entry. The result is sorted first because its order is not part of
  // what is tested.
  std::vector<ID> expected_last = {ID(1, 7), ID(3, 1)};
  std::sort(r->latest_ids.begin(), r->latest_ids.end());
  EXPECT_EQ(r->latest_ids, expected_last);
  EXPECT_EQ(r->pending_changes.size(), 2u);
  EXPECT_TRUE(r->changes_before_shallow_root.empty());
  EXPECT_TRUE(r->imported.empty());
}

// A decoded text insert is taken up to the largest position and refused
// past it (a negative one wraps past it) with the position check's error.
TEST(DecodeTextInsert, PositionBounds) {
  namespace lo = mavo_internal::container::list::list_op;
  struct Case {
    std::int32_t prop;
    bool ok;
  };
  const std::int32_t max = static_cast<std::int32_t>(lo::kMaxPosition);
  // The largest position is still accepted and one more is not. As an unsigned 32-bit number -1
  // becomes 4294967295, so the same upper bound refuses it. max + 1 is computed in int32, so the
  // limit has to stay below the int32 maximum.
  const Case cases[] = {{0, true}, {max, true}, {max + 1, false}, {-1, false}};
  // Three bytes but two code points, so a length counted in bytes would show up as 3 in the
  // unicode_len check below.
  const std::string text = "a\xc3\xa9";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  for (const Case& c : cases) {
    mavo_internal::encoding::outdated_encode_reordered::DecodedBlockBuffers buffers(16);
    auto r = mavo_internal::encoding::outdated_encode_reordered::decode_text_insert(bytes, buffers, c.prop);
    ASSERT_EQ(r.has_value(), c.ok) << c.prop;
    if (!c.ok) {
      EXPECT_NE(r.error().to_string().find("Sequence op position is out of range: InsertText {"), std::string::npos)
          << r.error().to_string();
      continue;
    }
    const auto* list = r->get_if<mavo_internal::container::list::InnerListOp>();
    ASSERT_NE(list, nullptr);
    const auto* ins = list->get_if<lo::InsertText>();
    ASSERT_NE(ins, nullptr);
    EXPECT_EQ(ins->slice.as_string_view(), text);
    EXPECT_EQ(ins->unicode_len, 2u);
    EXPECT_EQ(ins->pos, static_cast<std::uint32_t>(c.prop));
  }
}

TEST(BlobMetadata, UpdatesBlob) {
  TestDoc src;
  small_history(src);
  auto m = fs::decode_updates_blob_meta(parsed(updates_from(src)));
  ASSERT_TRUE(m.has_value()) << m.error().to_string();
  EXPECT_EQ(m->mode, 4);
  EXPECT_EQ(m->change_count, 4u);
  // start_vv holds the first counter of each peer in the blob. Peers that start at 0 still get an
  // entry, so the expected value lists their zeros.
  EXPECT_EQ(m->start_vv.debug_string(), VersionVector(VersionVector::Map{{1, 0}, {2, 0}, {3, 0}}).debug_string());
  EXPECT_EQ(m->end_vv, src.log.dag().vv());
  // In a full history every dependency is met inside the blob, so none is left over to form the
  // start frontiers.
  EXPECT_TRUE(m->start_frontiers.is_empty());
  EXPECT_EQ(m->start_timestamp, 1000);
  EXPECT_EQ(m->end_timestamp, 1003);
  // Only part: the dependencies outside the blob.
  auto part = fs::decode_updates_blob_meta(
      parsed(*export_fast_updates_in_range(src.log, {IdSpan(1, 5, 8), IdSpan(3, 0, 2)})));
  ASSERT_TRUE(part.has_value());
  // Peer 2's change covers 0..3, so its last op, 2, is what the exported changes rest on. As it is
  // not in the blob it becomes the start frontier.
  EXPECT_EQ(part->start_frontiers, Frontiers(ID(2, 2)));
  EXPECT_EQ(part->change_count, 2u);
  auto empty = fs::decode_updates_blob_meta(parsed(updates_from(TestDoc())));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->change_count, 0u);
  // With no changes there is no earliest time to report, so the start falls back to 0.
  EXPECT_EQ(empty->start_timestamp, 0);
}

TEST(BlobMetadata, DependencyOfAnAbsentPeer) {
  // Peer 1 at counter 0 depends on (2, 4); peer 2 has no change in the blob.
  TestDoc src;
  auto t = src.b.root("text", ContainerType::Text);
  src.add(change(ID(2, 0), 0, {}, {src.b.text_insert(t, 0, 0, "abcde")}));
  // The change of peer 2 ends at op 4 with lamport 4, so a change resting on it starts at lamport
  // 5. The final 7 is the timestamp, which the metadata must return unchanged.
  src.add(change(ID(1, 0), 5, Frontiers(ID(2, 4)), {src.b.text_insert(t, 0, 5, "f")}, 7));
  // Only peer 1 is exported, so the dependency names a peer with no range in the blob to compare
  // against, and it must still be reported.
  auto m = fs::decode_updates_blob_meta(parsed(*export_fast_updates_in_range(src.log, {IdSpan(1, 0, 1)})));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->start_frontiers, Frontiers(ID(2, 4)));
  EXPECT_EQ(m->start_timestamp, 7);
}

}  // namespace
}  // namespace encoding_test
