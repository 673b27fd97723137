// Imports into a detached document: the state stays at the checked-out
// version, but the document must take exactly what it would take attached,
// or it could never return to the latest version nor be saved whole.
#include <gtest/gtest.h>

#include <functional>

#include "doc_fixture.h"
#include "mavo_internal/encoding.h"
#include "mavo_internal/encoding/blob.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/handler/movable_list_ops.h"

namespace {

using namespace doc_fixture;
using mavo_internal::handler::MovableListHandler;
using PosType = mavo_internal::cursor::PosType;
namespace enc = mavo_internal::encoding;
namespace ml = mavo_internal::handler::movable_list;

// Puts the blob's changes into the op log as they come: what an import
// that checked nothing left behind.
void force_into_oplog(MavoDoc& d, const Bytes& blob) {
  auto g = d.inner()->oplog->lock();
  auto parsed = enc::parse_header_and_body(blob, true);
  ASSERT_TRUE(parsed);
  auto changes = enc::decode_oplog_changes(**g, *parsed, false);
  ASSERT_TRUE(changes);
  ASSERT_TRUE(enc::apply_decoded_changes_to_oplog(**g, std::move(*changes)));
}

using Record = std::function<void(MavoDoc&)>;

// Changes of `peer` recorded over a stand-in state, which takes any
// position, on top of `base`'s history (none: on the empty version); one
// blob per commit.
std::vector<Bytes> recorded(mavo_common::PeerID peer, MavoDoc* base, const std::vector<Record>& commits) {
  MavoDoc bad = txn_fixture::new_doc();
  EXPECT_TRUE(bad.set_peer_id(peer));
  if (base) {
    force_into_oplog(bad, updates(*base));
    // The transaction's changes depend on what the state shows.
    fake(bad).set_frontiers(base->oplog_frontiers());
  }
  bad.start_auto_commit();
  std::vector<Bytes> out;
  for (const Record& r : commits) {
    const VersionVector from = bad.oplog_vv();
    r(bad);
    bad.commit_then_renew();
    auto g = bad.inner()->oplog->lock();
    out.push_back(*enc::export_fast_updates(**g, from));
  }
  return out;
}

Record text_op(RawOpContent content, EventHint hint) {
  return [content, hint](MavoDoc& d) {
    const ContainerIdx t = root(d, "t", ContainerType::Text);
    auto slot = d.inner()->txn->lock();
    ASSERT_TRUE((*slot)->apply_local_op(t, content, hint, d.inner()));
  };
}
Record insert_at(std::size_t pos, std::string s) {
  const auto n = static_cast<std::uint32_t>(s.size());
  return text_op(text_insert(s, pos), insert_text_hint(static_cast<std::uint32_t>(pos), n));
}
Record delete_at(ID target, std::int64_t pos, std::int64_t len) {
  return text_op(list_delete(target, pos, len),
                 hint::DeleteText{{pos, len}, static_cast<std::size_t>(len)});
}

// "hello" (counters 0..4), " world" (5..10), then "hello " deleted
// (11..16): the latest text is "world", the text at 1:10 "hello world".
// A movable list [1, 2, 3] (17..19) comes last.
void history(MavoDoc& d) {
  auto t = *d.try_get_text("t");
  ASSERT_TRUE(t.insert(0, "hello", PosType::Unicode));
  d.commit_then_renew();
  ASSERT_TRUE(t.insert(5, " world", PosType::Unicode));
  d.commit_then_renew();
  ASSERT_TRUE(t.delete_(0, 6, PosType::Unicode));
  d.commit_then_renew();
  const MovableListHandler l = *d.try_get_movable_list("ml");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(l.storage().attached()->with_txn(
        [&](mavo_internal::txn::Transaction& x) { return ml::insert_with_txn(l, x, i, MavoValue::from(i + 1)); }));
  }
  d.commit_then_renew();
}

const Frontiers kShown(ID(1, 10));
const char* const kHelloWorld = "String(MavoStringValue(\"hello world\"))";

std::string outcome(const base::Result<ImportStatus, MavoError>& r) {
  if (!r) return "error: " + r.error().to_string();
  return "applied " + range_text(r->applied) + (r->pending ? " pending " + range_text(*r->pending) : "");
}

std::string all(MavoDoc& d) { return value(d) + " | " + deep(d, "ml", ContainerType::MovableList); }

bool pending_empty(MavoDoc& d) { return d.inner()->oplog->lock()->get()->pending_changes().is_empty(); }

// Another real document that saw the whole history, then edited.
std::vector<Bytes> real_edit(MavoDoc& base, const std::function<void(MavoDoc&)>& edit, bool from_scratch = false) {
  MavoDoc o = started(7);
  if (!from_scratch) {
    EXPECT_TRUE(o.import(updates(base)));
  }
  const VersionVector from = o.oplog_vv();
  edit(o);
  o.commit_then_renew();
  return {updates(o, from)};
}

struct Case {
  const char* name;
  std::function<std::vector<Bytes>(MavoDoc& base)> blobs;
  bool last_accepted;  // the ones before it are taken
};

// Each case's blobs go into two documents with one history, one attached,
// one checked out at 1:10: the same result every time; a refused blob
// leaves the detached one as it was, and in the end both show one value
// and write one snapshot.
TEST(DetachedImport, TakesExactlyWhatTheAttachedDocumentTakes) {
  const std::vector<Case> cases = {
      {"an insert far past the end, after the history",
       [](MavoDoc& b) { return recorded(5, &b, {insert_at(100000, "zz")}); }, false},
      {"an insert past the latest text that the shown one has room for",
       [](MavoDoc& b) { return recorded(5, &b, {insert_at(8, "zz")}); }, false},
      {"an insert at the end of the latest text",
       [](MavoDoc& b) { return recorded(5, &b, {insert_at(5, "zz")}); }, true},
      {"a delete past the end",
       [](MavoDoc& b) { return recorded(5, &b, {delete_at(ID(1, 6), 3, 4)}); }, false},
      {"an insert past the end, concurrent with the whole history",
       [](MavoDoc&) { return recorded(5, nullptr, {insert_at(100000, "zz")}); }, false},
      {"a list insert past the end, beside a map set",
       [](MavoDoc&) {
         return recorded(5, nullptr,
                         {[](MavoDoc& d) {
                           const ContainerIdx m = root(d, "m", ContainerType::Map);
                           const ContainerIdx l = root(d, "l", ContainerType::List);
                           auto slot = d.inner()->txn->lock();
                           ASSERT_TRUE((*slot)->apply_local_op(m, map_set("k", MavoValue::from(1)),
                                                               hint::Map{"k", MavoValue::from(1)}, d.inner()));
                           ASSERT_TRUE((*slot)->apply_local_op(l, list_insert({MavoValue::from(1)}, 5),
                                                               hint::InsertList{1, 5}, d.inner()));
                         }});
       },
       false},
      {"a refused change that waits, then its dependency",
       [](MavoDoc& b) {
         auto two = recorded(5, &b, {insert_at(0, "x"), insert_at(100000, "zz")});
         return std::vector<Bytes>{two[1], two[0]};
       },
       false},
      {"text typed concurrently by another peer",
       [](MavoDoc& b) {
         return real_edit(
             b, [](MavoDoc& o) { ASSERT_TRUE(o.try_get_text("t")->insert(0, "abc", PosType::Unicode)); }, true);
       },
       true},
      {"text typed after the history",
       [](MavoDoc& b) {
         return real_edit(b, [](MavoDoc& o) {
           auto t = *o.try_get_text("t");
           ASSERT_TRUE(t.insert(2, "--", PosType::Unicode));
           ASSERT_TRUE(t.delete_(0, 1, PosType::Unicode));
         });
       },
       true},
      {"moves and sets in the movable list",
       [](MavoDoc& b) {
         return real_edit(b, [](MavoDoc& o) {
           const MovableListHandler l = *o.try_get_movable_list("ml");
           ASSERT_TRUE(ml::mov(l, 0, 2));
           ASSERT_TRUE(l.storage().attached()->with_txn(
               [&](mavo_internal::txn::Transaction& x) { return ml::set_with_txn(l, x, 1, MavoValue::from(9)); }));
           ASSERT_TRUE(ml::delete_(l, 0, 1));
         });
       },
       true},
      {"scalars on a new root map", [](MavoDoc& b) {
         return real_edit(b, [](MavoDoc& o) { set(o, "k", MavoValue::from(3), "fresh"); }, true);
       },
       true},
      {"changes that wait for a missing one", [](MavoDoc& b) {
         auto two = recorded(5, &b, {insert_at(0, "x"), insert_at(1, "y")});
         return std::vector<Bytes>{two[1]};
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MavoDoc attached = started(1);
    MavoDoc detached = started(1);
    history(attached);
    history(detached);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(detached.checkout(kShown));
    const std::vector<Bytes> blobs = c.blobs(attached);
    if (HasFatalFailure()) return;
    EventLog events(detached);
    for (std::size_t i = 0; i < blobs.size(); ++i) {
      const Bytes& blob = blobs[i];
      const std::string shown = all(detached);
      const VersionVector vv = detached.oplog_vv();
      const bool none_waiting = pending_empty(detached);
      const Bytes history_bytes = updates(detached);
      const Bytes snap = snapshot(detached);
      const std::string a = outcome(attached.import(blob));
      const std::string d = outcome(detached.import(blob));
      EXPECT_EQ(a, d);
      EXPECT_EQ(a.rfind("error", 0) != 0, i + 1 < blobs.size() || c.last_accepted) << a;
      EXPECT_TRUE(detached.is_detached());
      EXPECT_EQ(detached.state_frontiers(), kShown);
      EXPECT_EQ(all(detached), shown);
      if (d.rfind("error", 0) == 0) {
        EXPECT_EQ(detached.oplog_vv(), vv);
        EXPECT_EQ(pending_empty(detached), none_waiting);
        EXPECT_EQ(updates(detached), history_bytes);
        EXPECT_EQ(snapshot(detached), snap);
      }
    }
    EXPECT_TRUE(events.events.empty());
    EXPECT_EQ(detached.oplog_vv(), attached.oplog_vv());
    auto back = detached.checkout_to_latest();
    EXPECT_TRUE(back) << back.error().to_string();
    if (!back) continue;
    EXPECT_EQ(all(detached), all(attached));
    EXPECT_EQ(snapshot(detached), snapshot(attached));
  }
}

// The steps: the document checked out at "hello" takes no insert
// at 100,000 of the 11-character text, and can still be saved whole and
// return to the latest version.
TEST(DetachedImport, AnOpPastTheEndIsRefusedAndTheDocumentStaysWhole) {
  MavoDoc d = started(1);
  auto t = *d.try_get_text("t");
  ASSERT_TRUE(t.insert(0, "hello", PosType::Unicode));
  d.commit_then_renew();
  ASSERT_TRUE(t.insert(5, " world", PosType::Unicode));
  d.commit_then_renew();
  ASSERT_TRUE(d.checkout(Frontiers(ID(1, 4))));
  const Bytes bad = recorded(5, &d, {insert_at(100000, "zz")})[0];
  auto r = d.import(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Decode error: (text diff retains 100000 items but state only has 11)");
  EXPECT_TRUE(d.is_detached());
  EXPECT_NO_THROW(snapshot(d));
  // Past the shown text, inside the latest one: taken.
  auto good = d.import(real_edit(d, [](MavoDoc& o) { type(o, 8, "!"); })[0]);
  ASSERT_TRUE(good) << good.error().to_string();
  EXPECT_EQ(deep(d, "t", ContainerType::Text), "String(MavoStringValue(\"hello\"))");
  ASSERT_TRUE(d.checkout_to_latest());
  EXPECT_EQ(deep(d, "t", ContainerType::Text), "String(MavoStringValue(\"hello wo!rld\"))");
}

// A document whose history already holds such an op (taken in before it
// was checked) fails the operations that need its latest state, and stays
// detached and usable.
TEST(DetachedImport, AlreadyDamagedHistoryReturnsErrors) {
  MavoDoc d = started(1);
  history(d);
  ASSERT_TRUE(d.checkout(kShown));
  force_into_oplog(d, recorded(5, &d, {insert_at(100000, "zz")})[0]);
  EXPECT_FALSE(d.export_(ExportMode::snapshot()));
  EXPECT_FALSE(d.checkout_to_latest());
  EXPECT_TRUE(d.is_detached());
  // A later import into the damaged text is refused; one elsewhere lands.
  auto into_text = d.import(real_edit(d, [](MavoDoc& o) { type(o, 0, "a"); }, true)[0]);
  EXPECT_FALSE(into_text);
  auto elsewhere = d.import(real_edit(d, [](MavoDoc& o) { set(o, "k", MavoValue::from(1)); }, true)[0]);
  EXPECT_TRUE(elsewhere) << elsewhere.error().to_string();
  EXPECT_EQ(deep(d, "t", ContainerType::Text), kHelloWorld);
}

// A batch into a detached document takes each blob on its own: the refused
// one is rolled back, the rest stay, and the document can go back.
TEST(DetachedImport, ABatchIntoADetachedDocumentRefusesBlobByBlob) {
  MavoDoc d = started(1);
  history(d);
  ASSERT_TRUE(d.checkout(kShown));
  const Bytes good = real_edit(d, [](MavoDoc& o) { type(o, 0, "abc"); }, true)[0];
  const Bytes bad = recorded(5, &d, {insert_at(100000, "zz")})[0];
  auto r = d.import_batch({good, bad});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("text diff retains"), std::string::npos) << r.error().to_string();
  EXPECT_TRUE(d.is_detached());
  EXPECT_EQ(d.oplog_vv().clamped(7), 3);
  EXPECT_EQ(d.oplog_vv().clamped(5), 0);
  ASSERT_TRUE(d.checkout_to_latest());
  EXPECT_EQ(deep(d, "t", ContainerType::Text), "String(MavoStringValue(\"worldabc\"))");
}

}  // namespace
