// Snapshot blobs as far as the op log carries them: the section layout, the
// history section, the load into an empty document with its refusals and
// resets, the export dispatch, and the metadata.
#include <gtest/gtest.h>

#include "encoding_test_doc.h"
#include "mavo_internal/encoding/shallow_snapshot.h"

namespace encoding_test {
namespace {

using change_store_test::hex;
using mavo_internal::encoding::check_target_version_reachable;
using mavo_internal::encoding::decode_snapshot;
using mavo_internal::encoding::EncodeMode;
using mavo_internal::encoding::export_by_mode;
using mavo_internal::encoding::ExportMode;
using mavo_internal::encoding::parse_header_and_body;

// The codec passes this on to the document, and TestDoc ignores it, so no result here depends on
// it.
const mavo_common::InternalString kOrigin("test");

// Lowest byte first, so 5 becomes 5, 0, 0, 0.
Bytes le32(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 24)};
}

// Lays out a snapshot body by hand: op log, state and shallow root, each behind a 4-byte length.
// Three empty sections give twelve zero bytes. Building it apart from the codec's own writer lets
// the tests check that writer as well as feed broken input to the reader.
Bytes sections(const Bytes& a, const Bytes& b, const Bytes& c) {
  Bytes out;
  for (const Bytes* s : {&a, &b, &c}) {
    const Bytes n = le32(static_cast<std::uint32_t>(s->size()));
    out.insert(out.end(), n.begin(), n.end());
    out.insert(out.end(), s->begin(), s->end());
  }
  return out;
}

// Encodes the whole history up to the log's current version, which is what a full snapshot should
// carry in its first section.
Bytes history_of(const TestDoc& d) {
  auto store = d.log.change_store();
  auto bytes = store.encode_all(d.log.dag().vv(), d.log.dag().frontiers());
  return Bytes(bytes.bytes().begin(), bytes.bytes().end());
}

// Skips the 22-byte header and needs a blob at least that long.
Bytes body_of(const Bytes& blob) { return Bytes(blob.begin() + 22, blob.end()); }

TEST(SnapshotBody, Sections) {
  struct Case {
    const char* name;
    Bytes body;
    std::optional<std::string> error;
    bool has_state = true;
  };
  Bytes trailing = sections({1}, {2}, {});
  trailing.push_back(0);
  Bytes short_root = sections({}, {}, {});
  // With two empty sections in front, byte 8 is the low byte of the third length. It now promises
  // one byte where none follows.
  short_root[8] = 1;
  // A length field that is cut off gives "unexpected end", while a complete length larger than the
  // rest gives the error of its own section. A state section is absent only if it is exactly the
  // one byte 'E': an empty one is a state of no bytes, and "EE" is an ordinary state.
  const Case cases[] = {
      {"no length", {1, 0}, "decode_snapshot: unexpected end of snapshot bytes"},
      {"oplog too long", {5, 0, 0, 0, 1}, "decode_snapshot: invalid oplog bytes length"},
      {"state missing", {0, 0, 0, 0}, "decode_snapshot: unexpected end of snapshot bytes"},
      {"state too long", {0, 0, 0, 0, 2, 0, 0, 0, 1}, "decode_snapshot: invalid state bytes length"},
      {"root too long", short_root, "decode_snapshot: invalid shallow root bytes length"},
      {"trailing", trailing, "decode_snapshot: trailing bytes after snapshot"},
      {"E is no state", sections({1}, {'E'}, {}), std::nullopt, false},
      {"empty state is a state", sections({1}, {}, {}), std::nullopt, true},
      {"EE is a state", sections({1}, {'E', 'E'}, {}), std::nullopt, true},
  };
  for (const Case& c : cases) {
    auto s = fs::split_snapshot_body(base::BytesSlice::from_bytes(c.body));
    if (c.error) {
      ASSERT_FALSE(s.has_value()) << c.name;
      EXPECT_EQ(s.error(), MavoError::DecodeError(*c.error)) << c.name;
    } else {
      ASSERT_TRUE(s.has_value()) << c.name;
      EXPECT_EQ(s->state_bytes.has_value(), c.has_state) << c.name;
    }
  }
  // Writing puts an absent state back as "E".
  Bytes out;
  fs::_encode_snapshot({base::BytesSlice::from_bytes(Bytes{7}), std::nullopt, base::BytesSlice()}, out);
  EXPECT_EQ(out, sections({7}, {'E'}, {}));
}

TEST(SnapshotBlob, ExportThenLoadIntoAnEmptyDocument) {
  TestDoc src;
  small_history(src);
  auto blob = export_by_mode(src, ExportMode::snapshot(), true);
  ASSERT_TRUE(blob.has_value()) << blob.error().to_string();
  // The state bytes are TestDoc's fixed state_text, and the shallow root section is empty because
  // the source has its full history.
  EXPECT_EQ(body_of(*blob), sections(history_of(src), Bytes{'s', 't', 'a', 't', 'e'}, {}));
  auto p = parse_header_and_body(*blob, true);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->mode, EncodeMode::FastSnapshot);

  TestDoc dst;
  auto st = decode_snapshot(dst, p->mode, p->body, kOrigin);
  ASSERT_TRUE(st.has_value()) << st.error().to_string();
  // Ends are exclusive. Peer 1 wrote 5 characters, a delete of 2 and one tree op, which makes 8;
  // peer 2 wrote one map op and two list items, and peer 3 two ops.
  EXPECT_EQ(range_text(st->applied), "1:0..8 2:0..3 3:0..2 ");
  EXPECT_FALSE(st->pending.has_value());
  EXPECT_EQ(dst.log.dag().vv(), src.log.dag().vv());
  EXPECT_EQ(dst.loaded_state, "state");
  // The state was loaded from its section instead of being replayed, so the document must be told
  // that it now stands at the latest version.
  EXPECT_EQ(dst.frontiers, src.log.dag().frontiers());
  EXPECT_FALSE(dst.detached);
  // Exporting the loaded document gives the same bytes, so the history section survives a load
  // unchanged. The state section matches because both documents share the default state_text.
  EXPECT_EQ(*export_by_mode(dst, ExportMode::snapshot(), true), *blob);
}

TEST(SnapshotBlob, DetachedDocumentExportsTheLatestStateAndReturns) {
  TestDoc d;
  small_history(d);
  const Frontiers old(ID(1, 4));
  d.frontiers = old;
  d.detached = true;
  ASSERT_TRUE(export_by_mode(d, ExportMode::snapshot(), true).has_value());
  // The state must be exported at the same version as the history beside it, so a detached
  // document is moved to the latest version, exported and moved back. The events of those two
  // moves are dropped at the end, since the user's version has not changed.
  const std::vector<std::string> expected = {"checkout " + d.log.dag().frontiers().debug_string(),
                                             "export state at " + d.log.dag().frontiers().debug_string(),
                                             "checkout " + old.debug_string(), "drop events"};
  EXPECT_EQ(d.calls, expected);
  EXPECT_EQ(d.frontiers, old);
  EXPECT_TRUE(d.detached);
  // A checkout that fails is the export's error; the document goes back
  // and stays detached.
  for (const Frontiers& failing : {d.log.dag().frontiers(), old}) {
    // The first pass fails on the way to the latest version and the second on the way back.
    // TestDoc returns before it records a failed checkout, so the check looks at the last call,
    // which must still drop the events.
    d.calls.clear();
    d.failing_checkout = failing;
    auto r = export_by_mode(d, ExportMode::snapshot(), true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), MavoEncodeError::from_mavo_error(MavoError::DecodeDataCorruptionError()));
    EXPECT_TRUE(d.detached);
    EXPECT_EQ(d.calls.back(), "drop events");
  }
  d.failing_checkout.reset();
  // The failed return in the second pass left the document at the latest version, so the old one
  // is put back by hand.
  d.frontiers = old;
}

TEST(SnapshotBlob, LoadRefusalsAndResets) {
  TestDoc src;
  small_history(src);
  const Bytes history = history_of(src);
  {
    // Into a document with history: refused, nothing changed.
    TestDoc dst;
    // One op by a peer the snapshot does not know is enough to make the document non-empty.
    auto t = dst.b.root("text", ContainerType::Text);
    dst.commit(ID(9, 0), {dst.b.text_insert(t, 0, 0, "x")});
    const VersionVector before = dst.log.dag().vv();
    auto r = fs::decode_snapshot(dst, base::BytesSlice::from_bytes(sections(history, {}, {})), kOrigin);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), MavoError::DecodeError("decode_snapshot: cannot import snapshot into a non-empty doc"));
    EXPECT_EQ(dst.log.dag().vv(), before);
    // No recorded call means that the refusal came before the state was reset or checked out.
    EXPECT_TRUE(dst.calls.empty());
  }
  {
    // One byte too many: refused before anything is loaded.
    TestDoc dst;
    Bytes body = sections(history, {}, {});
    body.push_back(0);
    auto r = fs::decode_snapshot(dst, base::BytesSlice::from_bytes(body), kOrigin);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), MavoError::DecodeError("decode_snapshot: trailing bytes after snapshot"));
    EXPECT_TRUE(dst.log.dag().vv().is_empty());
  }
  {
    // A shallow-root section without frontiers beside a history that starts
    // at the beginning.
    TestDoc dst;
    // The outer optional is set and the inner one is empty: the table decodes but holds no
    // frontiers. An unset outer value would make the decode itself fail and hide the mismatch
    // tested here.
    dst.root_fr = std::optional<Frontiers>();
    auto r = fs::decode_snapshot(dst, base::BytesSlice::from_bytes(sections(history, {}, {'r'})), kOrigin);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), MavoError::DecodeError("decode_snapshot: shallow root does not match the history"));
    EXPECT_TRUE(dst.log.dag().vv().is_empty());
    // The mismatch is found after the root table has been decoded, so the state needs a reset as
    // well as the op log.
    EXPECT_EQ(dst.calls, (std::vector<std::string>{"decode root", "reset state"}));
  }
  {
    // A root at the empty version beside the whole history: a shallow
    // export at the empty frontiers.
    TestDoc dst;
    dst.root_fr = std::optional<Frontiers>(Frontiers());
    auto r = fs::decode_snapshot(dst, base::BytesSlice::from_bytes(sections(history, {}, {'r'})), kOrigin);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_FALSE(dst.log.dag().vv().is_empty());
  }
  {
    // A damaged history section: the document is left empty.
    TestDoc dst;
    Bytes bad = history;
    // Changes one byte in the middle and leaves the length as it was. The body still splits into
    // three sections, and the refusal has to come from the history.
    bad[bad.size() / 2] ^= 0x41;
    auto r = fs::decode_snapshot(dst, base::BytesSlice::from_bytes(sections(bad, {}, {})), kOrigin);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(dst.log.dag().vv().is_empty());
    // With a bad history the state section must not remain loaded, or the document would show a
    // state that no version explains.
    EXPECT_FALSE(dst.loaded_state.has_value());
  }
}

TEST(SnapshotBlob, NoStateBuildsItFromTheWholeHistory) {
  TestDoc src;
  small_history(src);
  const Bytes body = sections(history_of(src), {'E'}, {});
  TestDoc dst;
  ASSERT_TRUE(fs::decode_snapshot(dst, base::BytesSlice::from_bytes(body), kOrigin).has_value());
  // With 'E' there is nothing to load, so a checkout to the latest version builds the state from
  // the ops. It is the only recorded call.
  EXPECT_EQ(dst.calls, std::vector<std::string>{"checkout to latest"});
  EXPECT_EQ(dst.frontiers, src.log.dag().frontiers());
  // A failing checkout empties the document again.
  TestDoc failing;
  failing.fail_checkout = true;
  auto r = fs::decode_snapshot(failing, base::BytesSlice::from_bytes(body), kOrigin);
  ASSERT_FALSE(r.has_value());
  // The history had loaded well before the checkout failed, so it has to be taken out again. The
  // document must end attached at the empty version, as it began.
  EXPECT_TRUE(failing.log.dag().vv().is_empty());
  EXPECT_FALSE(failing.detached);
  EXPECT_TRUE(failing.frontiers.is_empty());
}

TEST(SnapshotBlob, ShallowRootSectionMustMatchTheHistory) {
  TestDoc src;
  small_history(src);
  namespace ss = mavo_internal::encoding::shallow_snapshot;
  // Op 3 lies inside peer 1's first insert, which covers 0..4, so the root falls in the middle of
  // a change.
  const Frontiers root(ID(1, 3));
  auto v = ss::shallow_versions(src.log, root, "export_shallow_snapshot");
  ASSERT_TRUE(v.has_value());
  const base::BytesSlice shallow = *ss::history_section(src.log, *v, src.log.dag().vv(), src.log.dag().frontiers());
  const Bytes shallow_history(shallow.bytes().begin(), shallow.bytes().end());
  const std::string mismatch = "decode_snapshot: shallow root does not match the history";
  struct Case {
    const char* name;
    Bytes body;
    // What the root table holds under "fr". No value means a table without frontiers, not one that
    // fails to decode.
    std::optional<Frontiers> fr;
    std::optional<std::string> error;
    Frontiers state_at;  // on success
  };
  // Frontiers in the table must equal the root of the history: (1, 2) beside a root of (1, 3) is
  // refused. Without them the load works only if a state section is present. A shallow history
  // with no root section is refused too, since the state its ops build on would be missing. Each
  // successful load ends at the latest version, whether or not a state came along.
  const Case cases[] = {
      {"root, no state: the state starts at the root", sections(shallow_history, {'E'}, {'r'}), root, std::nullopt,
       src.log.dag().frontiers()},
      {"root and state: the latest version", sections(shallow_history, {'s'}, {'r'}), root, std::nullopt,
       src.log.dag().frontiers()},
      {"root and state, no fr", sections(shallow_history, {'s'}, {'r'}), std::nullopt, std::nullopt,
       src.log.dag().frontiers()},
      {"fr elsewhere", sections(shallow_history, {'s'}, {'r'}), Frontiers(ID(1, 2)), mismatch, {}},
      {"no fr and no state", sections(shallow_history, {'E'}, {'r'}), std::nullopt,
       "decode_snapshot: shallow root frontiers are missing", {}},
      {"shallow history without a root section", sections(shallow_history, {'s'}, {}), root, mismatch, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDoc dst;
    // Assigning an empty optional still sets the outer one, so the table decodes in each case
    // here.
    dst.root_fr = c.fr;
    auto r = fs::decode_snapshot(dst, base::BytesSlice::from_bytes(c.body), kOrigin);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), MavoError::DecodeError(*c.error));
      // A refusal must leave both halves empty, the op log and the state's version.
      EXPECT_TRUE(dst.log.dag().vv().is_empty());
      EXPECT_TRUE(dst.frontiers.is_empty());
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().to_string();
      EXPECT_EQ(dst.log.dag().shallow_root_frontiers(), root);
      EXPECT_EQ(dst.frontiers, c.state_at);
    }
  }
}

TEST(SnapshotBlob, ModesOfTheSnapshotImport) {
  TestDoc d;
  struct Case {
    EncodeMode mode;
    MavoError error;
  };
  const Case cases[] = {
      {EncodeMode::OutdatedSnapshot, MavoError::ImportUnsupportedEncodingMode()},
      {EncodeMode::OutdatedRle, MavoError::DecodeError("Invalid snapshot encoding mode: OutdatedRle")},
      {EncodeMode::FastUpdates, MavoError::DecodeError("Invalid snapshot encoding mode: FastUpdates")},
  };
  // The body is empty and could not be split either, so getting the mode's error shows that the
  // mode is judged first.
  for (const Case& c : cases) {
    auto r = decode_snapshot(d, c.mode, {}, kOrigin);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(ExportDispatch, ModesAndReachability) {
  TestDoc d;
  small_history(d);
  const Frontiers latest = d.log.dag().frontiers();
  struct Case {
    ExportMode mode;
    std::optional<std::string> call;  // none: refused with FrontiersNotFound
  };
  // Peer 1 has ops 0..7, so (1, 8) is one past its end and is refused; so are the unknown peer 4
  // and a negative counter. The empty frontiers are reachable, and state_only without a version
  // means the latest.
  const Case cases[] = {
      {ExportMode::shallow_snapshot(Frontiers(ID(1, 4))), "shallow " + Frontiers(ID(1, 4)).debug_string()},
      {ExportMode::state_only(std::nullopt), "state only " + latest.debug_string()},
      {ExportMode::state_only(Frontiers(ID(2, 0))), "state only " + Frontiers(ID(2, 0)).debug_string()},
      {ExportMode::snapshot_at(Frontiers()), "at " + Frontiers().debug_string()},
      {ExportMode::snapshot_at(Frontiers(ID(1, 8))), std::nullopt},
      {ExportMode::shallow_snapshot(Frontiers(ID(4, 0))), std::nullopt},
      {ExportMode::state_only(Frontiers(ID(1, -1))), std::nullopt},
  };
  for (const Case& c : cases) {
    d.calls.clear();
    auto b = export_by_mode(d, c.mode, true);
    if (c.call) {
      ASSERT_TRUE(b.has_value()) << *c.call;
      EXPECT_EQ(d.calls, std::vector<std::string>{*c.call});
      auto p = parse_header_and_body(*b, true);
      ASSERT_TRUE(p.has_value());
      EXPECT_EQ(p->mode, EncodeMode::FastSnapshot);
      // The body is the single letter TestDoc writes for that exporter.
      EXPECT_EQ(p->body.size(), 1u);
    } else {
      ASSERT_FALSE(b.has_value());
      EXPECT_EQ(b.error().kind(), MavoEncodeError::Kind::FrontiersNotFound);
      // Reachability is checked before the document is asked for anything, so a refused export
      // leaves no call behind.
      EXPECT_TRUE(d.calls.empty());
    }
  }
  // Asking for updates since the current version leaves nothing to send, and the result is a bare
  // 22-byte header.
  auto empty = export_by_mode(d, ExportMode::updates(d.log.dag().vv()), true);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size(), 22u);
  auto in_range = export_by_mode(d, ExportMode::updates_in_range({mavo_common::IdSpan(3, 0, 2)}), true);
  ASSERT_TRUE(in_range.has_value());
  EXPECT_GT(in_range->size(), 22u);
  // A damaged block the history has met fails every export.
  d.log.change_store().parse_failures()->record(ID(1, 0), MavoError::DecodeDataCorruptionError());
  // The last argument decides whether recorded parse failures stop the export. With true the
  // recorded failure comes back as DecodeError, and with false the same export goes through.
  auto refused = export_by_mode(d, ExportMode::updates({}), true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), MavoEncodeError::Kind::DecodeError);
  EXPECT_TRUE(export_by_mode(d, ExportMode::updates({}), false).has_value());
}

TEST(ExportDispatch, ReachabilityText) {
  TestDoc d;
  auto r = check_target_version_reachable(d.log, Frontiers(ID(1, 0)));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "The frontiers are not found in this doc: " + Frontiers(ID(1, 0)).debug_string());
  // The empty frontiers name the version before any op, so even an empty document can reach them.
  EXPECT_TRUE(check_target_version_reachable(d.log, Frontiers()).has_value());
}

TEST(BlobMetadata, SnapshotBlob) {
  TestDoc src;
  small_history(src);
  auto blob = *export_by_mode(src, ExportMode::snapshot(), true);
  // The metadata is read from the parsed body alone. The checksum is not verified here, and no
  // document is needed.
  auto m = fs::decode_snapshot_blob_meta(*parse_header_and_body(blob, false));
  ASSERT_TRUE(m.has_value()) << m.error().to_string();
  // This is the metadata's own mode number and not the header's: a header mode of 0 would be
  // refused.
  EXPECT_EQ(m->mode, 0);
  EXPECT_TRUE(m->start_vv.is_empty());
  EXPECT_TRUE(m->start_frontiers.is_empty());
  EXPECT_EQ(m->end_vv, src.log.dag().vv());
  // One per commit plus the concurrent change: peer 1's two commits count separately. The end time
  // is that of the newest change, 1003, while the start time of a full snapshot is 0 and not the
  // first change's 1000.
  EXPECT_EQ(m->change_count, 4u);
  EXPECT_EQ(m->start_timestamp, 0);
  EXPECT_EQ(m->end_timestamp, 1003);
  Bytes trailing = sections({}, {}, {});
  trailing.push_back(0);
  // The first body promises one op log byte that is not there, and the second has a byte left
  // over. Both give the general corruption error here, not the detailed texts of
  // split_snapshot_body.
  for (const Bytes& body : {Bytes{1, 0, 0, 0}, trailing}) {
    mavo_internal::encoding::ParsedBlob p;
    p.mode = EncodeMode::FastSnapshot;
    p.body = body;
    auto bad = fs::decode_snapshot_blob_meta(p);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), MavoError::DecodeDataCorruptionError());
  }
}

}  // namespace
}  // namespace encoding_test
