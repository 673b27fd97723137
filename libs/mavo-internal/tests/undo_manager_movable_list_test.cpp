// Movable-list undo through the undo manager on real documents: moves come
// back as moves, sets restore the old value, a deleted element comes back
// under a new id that later steps still reach, while a remote peer edits.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "doc_fixture.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/handler/movable_list_ops.h"
#include "mavo_internal/undo/undo_manager.h"

namespace {

using namespace doc_fixture;
using mavo_common::CompactIdLp;
using mavo_internal::handler::MovableListHandler;
using mavo_internal::undo::UndoManager;
namespace txn = mavo_internal::txn;
namespace ml = mavo_internal::handler::movable_list;

using Edit = std::function<mavo_internal::handler::Result<void>(const MovableListHandler&, txn::Transaction&)>;

MovableListHandler list_of(MavoDoc& doc) { return *doc.try_get_movable_list("ml"); }

// Runs one edit in its own transaction and commits it, so on a document watched by an undo manager
// each call becomes a separate undo step. The ASSERT leaves only this helper: after a failed edit
// nothing is committed here, yet the caller carries on.
void edit(MavoDoc& doc, const Edit& e) {
  MovableListHandler list = list_of(doc);
  auto r = list.storage().with_txn([&](txn::Transaction& t) { return e(list, t); });
  ASSERT_TRUE(r) << r.error().to_string();
  doc.commit_then_renew();
}

// The list's values of one character each, run together.
std::string text(MavoDoc& doc) {
  auto v = list_of(doc).get_value();
  // The failure becomes part of the returned text, so the caller's comparison fails and prints it.
  // An empty list gives an empty string.
  if (!v) return "error: " + v.error().to_string();
  std::string out;
  for (const MavoValue& e : **v->as_list()) out += **e.as_string();
  return out;
}

std::vector<CompactIdLp> element_ids(MavoDoc& doc) {
  auto pairs = ml::element_pairs(list_of(doc));
  std::vector<CompactIdLp> ids;
  for (const auto& [id, value] : *pairs) ids.push_back(id);
  // Sorted by id, so two snapshots compare equal after pure moves and differ only when an element
  // was added, removed or given another id.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The target index counts after the element is taken out: mv(0, 3) on abcde lifts a, leaving bcde,
// and puts it at 3, giving bcdae. The indices are captured by value because the Edit runs long
// after this call returns.
Edit mv(std::size_t from, std::size_t to) {
  return [=](const MovableListHandler& l, txn::Transaction& t) { return ml::move_with_txn(l, t, from, to); };
}
Edit del(std::size_t at) {
  return [=](const MovableListHandler& l, txn::Transaction& t) { return ml::delete_with_txn(l, t, at, 1); };
}
// Only the pointer v is captured, so the characters must live until the edit has run. String
// literals do, and so does the loop's buffer below, whose edit runs at once.
Edit put(std::size_t at, const char* v) {
  return [=](const MovableListHandler& l, txn::Transaction& t) {
    return ml::set_with_txn(l, t, at, MavoValue::from(v));
  };
}
Edit ins(std::size_t at, const char* v) {
  return [=](const MovableListHandler& l, txn::Transaction& t) {
    return ml::insert_with_txn(l, t, at, MavoValue::from(v));
  };
}

enum class Who { Local, Remote, Undo, Redo };
struct Act {
  Who who;
  Edit edit;
  const char* expect;  // the local list afterwards
};
Act local(Edit e, const char* expect) { return {Who::Local, std::move(e), expect}; }
Act remote(Edit e, const char* expect) { return {Who::Remote, std::move(e), expect}; }
// Undo and redo carry an empty edit; calling it would throw, so the switch in the test must not
// use it for them.
Act undo(const char* expect) { return {Who::Undo, nullptr, expect}; }
Act redo(const char* expect) { return {Who::Redo, nullptr, expect}; }

TEST(UndoManagerMovableList, StepsAgainstRemoteEdits) {
  struct Case {
    const char* name;
    const char* initial;
    std::vector<Act> acts;
    bool same_elements;     // undo and redo kept every element's id
    std::size_t recreated;  // entries of the element remap at the end
  };
  // Remote indices refer to the remote peer's own list, not to the local text shown beside them.
  // In the first case the remote list is abcde, then eabcd after mv(4, 0), so its mv(4, 1) moves
  // d, although the local list ends in a at that point.
  const std::vector<Case> cases = {
      {"moves undone as moves, remote moves interleaved",
       "abcde",
       {local(mv(0, 3), "bcdae"), remote(mv(4, 0), "ebcda"), local(mv(1, 3), "ecdba"), remote(mv(4, 1), "edcba"),
        undo("ebdca"), undo("eabdc"), redo("ebdca"), redo("edcba")},
       true,
       0},
      {"sets restored while a remote peer inserts and sets",
       "abc",
       {local(put(1, "B"), "aBc"), remote(ins(0, "x"), "xaBc"), local(put(1, "A"), "xABc"), remote(put(3, "Z"), "xABZ"),
        undo("xaBZ"), undo("xabZ"), redo("xaBZ"), redo("xABZ")},
       true,
       0},
      {"a deleted element comes back, is moved back and forth by later steps under its new id",
       "abcde",
       {local(mv(2, 0), "cabde"), remote(mv(4, 1), "caebd"), local(del(0), "aebd"), undo("caebd"),
        remote(del(4), "caeb"), undo("aebc"), redo("caeb"), redo("aeb")},
       false,
       1},
      {"an element brought back by a remote move after its undo re-created it anchors later steps itself",
       "abcd",
       {local(del(0), "bcd"), undo("abcd"), remote(mv(0, 2), "abcad"), local(mv(4, 1), "adbca"), undo("abcad"),
        redo("adbca")},
       false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MavoDoc doc = started(1);
    MavoDoc other = started(2);
    // The remote peer types the initial text and the local one imports it, so both hold the same
    // elements and their later edits meet on shared ids.
    for (std::size_t i = 0; c.initial[i] != '\0'; ++i) {
      const char v[2] = {c.initial[i], '\0'};
      edit(other, ins(i, v));
    }
    ASSERT_TRUE(doc.import(updates(other)));
    ASSERT_EQ(text(doc), c.initial);
    UndoManager m = UndoManager::new_(doc);
    std::vector<CompactIdLp> ids_before_undo;
    for (std::size_t i = 0; i < c.acts.size(); ++i) {
      const Act& a = c.acts[i];
      SCOPED_TRACE("act " + std::to_string(i));
      switch (a.who) {
        case Who::Local:
          edit(doc, a.edit);
          break;
        case Who::Remote: {
          // The remote peer never sees local changes.
          edit(other, a.edit);
          auto r = doc.import(updates(other, doc.oplog_vv()));
          ASSERT_TRUE(r) << r.error().to_string();
          break;
        }
        case Who::Undo:
        case Who::Redo: {
          // Taken once, just before the first undo or redo; an empty vector means not taken yet.
          if (ids_before_undo.empty()) ids_before_undo = element_ids(doc);
          auto r = a.who == Who::Undo ? m.undo() : m.redo();
          ASSERT_TRUE(r) << r.error().to_string();
          EXPECT_TRUE(*r);
          break;
        }
      }
      EXPECT_EQ(text(doc), a.expect);
    }
    // Remote inserts or deletes after that snapshot would also make the ids differ, not just
    // re-created elements.
    EXPECT_EQ(element_ids(doc) == ids_before_undo, c.same_elements);
    EXPECT_EQ(m.recreated_elements()->lock()->size(), c.recreated);
  }
}

}  // namespace
