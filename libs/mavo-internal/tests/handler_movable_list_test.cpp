// The movable list handler: edits with their checks, index conversion over
// dead items, cursors, child containers, the delta planner, and events.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/panic.h"
#include "list_diff_apply.h"
#include "mavo_internal/delta/movable_list_delta.h"
#include "mavo_internal/diff_calc/diff_mode.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/handler/movable_list_apply_delta.h"
#include "mavo_internal/handler/movable_list_editor.h"
#include "mavo_internal/handler/movable_list_ops.h"
#include "mavo_internal/mavo/doc_state_adapter.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/state/movable_list_state.h"
#include "mavo_internal/value_json.h"

namespace {

using namespace mavo_internal;
using handler::Handler;
using handler::MovableListHandler;
using handler::ValueOrHandler;
using mavo_common::CompactIdLp;
using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_common::IdFull;
using mavo_common::IdLp;
using mavo_common::MavoValue;
using mavo_common::error::MavoError;
using state::movable_list_state::ListIndexKind;
namespace mlad = handler::movable_list_apply_delta;
namespace movable_list = handler::movable_list;

// The peer part of the placeholder id that a detached list reports.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Used as a delete length so large that start plus length does not fit in size_t. The error texts
// below expect the 64-bit maximum.
constexpr std::size_t kMaxLen = std::numeric_limits<std::size_t>::max();

MavoValue s(const char* v) { return MavoValue::from(v); }

// Reaches the concrete state behind the document's state interface, so that tests can read and
// change what the handlers do not expose. The cast to a reference throws if the document uses
// another state type.
state::DocState& real(const MavoDoc& doc) {
  return dynamic_cast<mavo::DocStateAdapter&>(**doc.inner()->state->lock()).doc_state();
}

// A document with an open transaction and its root movable list "items".
struct Fixture {
  // doc comes before list because the initialiser of list looks the root up in doc.
  MavoDoc doc = MavoDoc::new_();
  MovableListHandler list = root(doc, "items");

  static MovableListHandler root(const MavoDoc& d, const char* name) {
    auto h = Handler::new_attached(ContainerID::new_root(name, ContainerType::MovableList), d.inner());
    EXPECT_TRUE(h);
    return *h->as_movable_list();
  }

  // Atoms recorded in the open transaction so far.
  std::int64_t recorded() {
    auto slot = doc.inner()->txn->lock();
    // A new document has no transaction until auto-commit is started or the first edit is made,
    // and then nothing is recorded.
    if (!slot->has_value()) return 0;
    // This counts counters and not ops, so one delete of two elements adds 2.
    return (*slot)->next_counter() - (*slot)->start_counter();
  }
  template <class F>
  auto in_txn(F&& f) {
    // Runs f with the document's transaction, as the functions ending in with_txn expect one from
    // the caller.
    return list.storage().attached()->with_txn(std::forward<F>(f));
  }
  void push(std::initializer_list<const char*> values) {
    auto n = movable_list::len(list);
    ASSERT_TRUE(n);
    // The length is read once and then counted up with the inserts, so the values land at the end
    // in the order given.
    std::size_t at = *n;
    for (const char* v : values) {
      ASSERT_TRUE(in_txn([&](txn::Transaction& t) { return movable_list::insert_with_txn(list, t, at++, s(v)); }));
    }
  }
  std::vector<MavoValue> values() {
    auto v = list.get_value();
    EXPECT_TRUE(v);
    return std::vector<MavoValue>((*v->as_list())->begin(), (*v->as_list())->end());
  }
  // Another peer moves the element at `from` to the end: its old item stays
  // behind, dead.
  void remote_move_to_end(std::size_t from, mavo_common::Lamport lamport) {
    // The move is applied straight to the state and not through the transaction or the oplog, so
    // recorded() does not change.
    auto& st = real(doc);
    auto got = st.store.get_or_create_mut(list.container_idx());
    ASSERT_TRUE(got);
    auto* ml = (*got)->as_movable_list();
    // The element keeps its id through the move; what changes is the list item that it stands on.
    const IdLp elem = ml->get_elem_at_given_pos(from, ListIndexKind::User)->first.to_id_lp();
    // The new item gets a made-up peer, and both its lamport and its counter come from the
    // argument. Calls on one document must pass different lamports, or two items would share an
    // id.
    const IdFull item(77, lamport, static_cast<mavo_common::Counter>(lamport));
    delta::MovableListInnerDelta d;
    // The retain counts dead items too, so the new item goes behind everything in the list.
    d.list.retain(ml->include_dead_len());
    d.list.insert(delta::seq::IdFullVec{item});
    delta::ElementDelta ed;
    // Points the element at the new item. The old one stays in the list with no element on it,
    // which makes it dead.
    ed.pos = item.idlp();
    d.elements.insert_or_assign(*CompactIdLp::try_from(elem), ed);
    auto r = ml->apply_diff_and_convert(state::InternalDiff::MovableList(std::move(d)),
                                        {st.arena, diff_calc::DiffMode::Import});
    ASSERT_TRUE(r);
  }
  // Gives the number of all items, living and dead together, and not the number of dead ones. It
  // equals the visible length when nothing is dead.
  std::size_t dead_len() {
    auto got = real(doc).store.get_or_create_mut(list.container_idx());
    return (*got)->as_movable_list()->include_dead_len();
  }
};

std::vector<MavoValue> strs(std::initializer_list<const char*> v) {
  std::vector<MavoValue> out;
  for (const char* x : v) out.push_back(s(x));
  return out;
}

// Turns success into "ok" so that a table can hold expected successes and errors in one column.
template <class T>
std::string error_text(const base::Result<T, MavoError>& r) {
  return r ? "ok" : r.error().to_string();
}

// ---- bounds, check order and texts ----

TEST(MovableListHandler, BoundsAndCheckOrder) {
  // The same container id is used bare for the set cases and wrapped in a list for the insert
  // cases, so both depths of the value check are reached.
  const ContainerID c = ContainerID::new_normal(ID(1, 1), ContainerType::Map);
  const MavoValue nested = MavoValue::from(std::vector<MavoValue>{MavoValue::from(c)});
  using Op = std::function<base::Result<void, MavoError>(const MovableListHandler&, txn::Transaction&)>;
  struct Case {
    const char* name;
    Op op;
    std::string error;  // prefix of the text; "ok" for success
    std::int64_t atoms;
  };
  const std::string oob = "Index out of bound. The given pos is ";
  // The rows fix the order of the checks. A move onto itself and a delete of length 0 succeed
  // before the bounds are looked at, so 5 to 5 and 7 with length 0 pass on a list of three. For an
  // insert or a set the bound comes before the value. A delete reports its end: start 2 and length
  // 2 give 4, and an end that does not fit is reported as the largest size instead of wrapping
  // round.
  const std::vector<Case> cases = {
      {"insert at len appends", [](auto& l, auto& t) { return movable_list::insert_with_txn(l, t, 3, s("x")); }, "ok", 1},
      {"insert past len", [](auto& l, auto& t) { return movable_list::insert_with_txn(l, t, 4, s("x")); },
       oob + "4, but the length is 3. Position: ", 0},
      {"insert: the bound before the value",
       [&](auto& l, auto& t) { return movable_list::insert_with_txn(l, t, 4, nested); }, oob + "4,", 0},
      {"insert of a nested container value",
       [&](auto& l, auto& t) { return movable_list::insert_with_txn(l, t, 0, nested); },
       "Invalid argument (Cannot use a MavoValue::Container as a regular value.", 0},
      {"move onto itself past the end", [](auto& l, auto& t) { return movable_list::move_with_txn(l, t, 5, 5); }, "ok", 0},
      {"move from past the end", [](auto& l, auto& t) { return movable_list::move_with_txn(l, t, 5, 1); }, oob + "5, but the length is 3.", 0},
      {"move to past the end", [](auto& l, auto& t) { return movable_list::move_with_txn(l, t, 1, 3); }, oob + "3, but the length is 3.", 0},
      {"move", [](auto& l, auto& t) { return movable_list::move_with_txn(l, t, 0, 2); }, "ok", 1},
      {"zero-length delete far past the end", [](auto& l, auto& t) { return movable_list::delete_with_txn(l, t, 7, 0); }, "ok", 0},
      {"delete whose end overflows", [](auto& l, auto& t) { return movable_list::delete_with_txn(l, t, 1, kMaxLen); },
       oob + "18446744073709551615, but the length is 3.", 0},
      {"delete past the end", [](auto& l, auto& t) { return movable_list::delete_with_txn(l, t, 2, 2); }, oob + "4, but the length is 3.", 0},
      {"delete two", [](auto& l, auto& t) { return movable_list::delete_with_txn(l, t, 1, 2); }, "ok", 2},
      {"set to an equal value still records", [](auto& l, auto& t) { return movable_list::set_with_txn(l, t, 0, s("a")); }, "ok", 1},
      {"set past the end", [](auto& l, auto& t) { return movable_list::set_with_txn(l, t, 3, s("x")); }, oob + "3, but the length is 3.", 0},
      {"set of a container value", [&](auto& l, auto& t) { return movable_list::set_with_txn(l, t, 0, MavoValue::from(c)); },
       "Invalid argument (Cannot use a MavoValue::Container", 0},
      {"set: the bound before the value", [&](auto& l, auto& t) { return movable_list::set_with_txn(l, t, 5, MavoValue::from(c)); },
       oob + "5,", 0},
      {"set_container past the end has no position text",
       [](auto& l, auto& t) -> base::Result<void, MavoError> {
         // The other operations return no value, so the handler in this result is dropped and the
         // error is passed on to fit the type Op.
         auto r = movable_list::set_container_with_txn(l, t, 3, MovableListHandler::new_detached().to_handler());
         if (!r) return base::Err(r.error());
         return {};
       },
       oob + "3, but the length is 3. ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new document per case keeps a successful edit from changing the list the next case starts
    // with.
    Fixture f;
    f.push({"a", "b", "c"});
    const std::int64_t before = f.recorded();
    auto r = f.in_txn([&](txn::Transaction& t) { return c.op(f.list, t); });
    const std::string text = error_text(r);
    // Compares a prefix, because the bounds errors go on with a position text that the table
    // leaves out.
    EXPECT_EQ(text.substr(0, c.error.size()), c.error) << text;
    EXPECT_EQ(f.recorded() - before, c.atoms);
    // This row claims that nothing follows the message, which a prefix cannot show, so the whole
    // text is compared.
    if (std::string(c.name) == "set_container past the end has no position text") {
      EXPECT_EQ(text, c.error);
    }
  }
}

TEST(MovableListHandler, EditsGiveTheExpectedList) {
  Fixture f;
  f.push({"a", "b", "c"});
  // The target index counts in the list without the moved element. Taking a out of [a, b, c]
  // leaves [b, c], and index 2 is then the end, which gives [b, c, a].
  ASSERT_TRUE(movable_list::mov(f.list, 0, 2));
  EXPECT_EQ(f.values(), strs({"b", "c", "a"}));
  ASSERT_TRUE(movable_list::mov(f.list, 2, 0));
  EXPECT_EQ(f.values(), strs({"a", "b", "c"}));
  ASSERT_TRUE(f.in_txn([&](txn::Transaction& t) { return movable_list::set_with_txn(f.list, t, 1, s("B")); }));
  EXPECT_EQ(f.values(), strs({"a", "B", "c"}));
  ASSERT_TRUE(movable_list::delete_(f.list, 0, 2));
  EXPECT_EQ(f.values(), strs({"c"}));
  ASSERT_TRUE(f.list.clear());
  EXPECT_EQ(f.values(), strs({}));
  // Three inserts, two moves, one set, a delete of two elements and a clear of the one that is
  // left make 9.
  EXPECT_EQ(f.recorded(), 3 + 2 + 1 + 2 + 1);
}

TEST(MovableListHandler, DetachedForms) {
  Fixture f;
  const MovableListHandler d = MovableListHandler::new_detached();
  EXPECT_EQ(d.id(), ContainerID::new_normal(ID(kMax, 0), ContainerType::MovableList));
  EXPECT_EQ(d.container_idx().raw(), 0x27FFFFFFu);
  auto child = MovableListHandler::new_detached();
  // The first child keeps its handle so that it can be recognised after the move; the other two
  // are there to fill the list.
  ASSERT_TRUE(movable_list::insert_container(d, 0, child.to_handler()));
  ASSERT_TRUE(movable_list::insert_container(d, 1, MovableListHandler::new_detached().to_handler()));
  ASSERT_TRUE(movable_list::insert_container(d, 2, MovableListHandler::new_detached().to_handler()));
  const std::string oob = "Index out of bound. The given pos is ";
  // The detached forms check the bounds first. A move from 5 to 5 and a delete of length 0 at 7
  // fail here, while the forms with a transaction accept both.
  EXPECT_EQ(error_text(movable_list::mov(d, 5, 5)).substr(0, oob.size() + 1), oob + "5");
  EXPECT_TRUE(movable_list::mov(d, 1, 1));
  EXPECT_EQ(error_text(movable_list::delete_(d, 7, 0)).substr(0, oob.size() + 24), oob + "7, but the length is 3. ");
  // The end 2 + kMaxLen does not fit, so the error shows the largest size. The 20 in the substr is
  // its number of digits.
  EXPECT_EQ(error_text(movable_list::delete_(d, 2, kMaxLen)).substr(0, oob.size() + 20), oob + "18446744073709551615");
  EXPECT_EQ(error_text(movable_list::insert_container(d, 4, MovableListHandler::new_detached().to_handler())).substr(0, oob.size() + 1),
            oob + "4");
  ASSERT_TRUE(movable_list::mov(d, 0, 2));
  auto got = movable_list::get_(d, 2);
  ASSERT_TRUE(got && *got);
  // All three children report the same placeholder id, so this comparison goes by the shared value
  // and proves that the first child moved to the end.
  EXPECT_TRUE(*(*got)->as_handler() == child.to_handler());
  EXPECT_EQ(*movable_list::len(d), 3u);
  ASSERT_TRUE(movable_list::delete_(d, 0, 1));
  EXPECT_EQ(*movable_list::len(d), 2u);

  // No edit has been made on this document yet, so the transaction has to be opened here before
  // the slot is read.
  f.doc.start_auto_commit();
  auto slot = f.doc.inner()->txn->lock();
  txn::Transaction& t = **slot;
  // Builds the expected message around the name of the inner step that refused, which is
  // with_state for some calls and inner_state for others.
  auto misuse = [](const char* m) {
    return std::string("The given method (") + m +
           ") is not allowed when the container is detached. You should insert the container to the doc first.";
  };
  EXPECT_EQ(error_text(movable_list::insert_with_txn(d, t, 0, s("x"))), misuse("with_state"));
  EXPECT_EQ(error_text(movable_list::delete_with_txn(d, t, 0, 1)), misuse("with_state"));
  EXPECT_EQ(error_text(movable_list::move_with_txn(d, t, 0, 1)), misuse("with_state"));
  EXPECT_EQ(error_text(movable_list::set_with_txn(d, t, 0, s("x"))), misuse("inner_state"));
  auto ic = movable_list::insert_container_with_txn(d, t, 0, MovableListHandler::new_detached().to_handler());
  EXPECT_EQ(ic.error().to_string(), misuse("with_state"));
  // Position 9 is far out of range, yet the error names the detached state, so that check comes
  // before the bound.
  auto sc = movable_list::set_container_with_txn(d, t, 9, MovableListHandler::new_detached().to_handler());
  EXPECT_EQ(sc.error().to_string(), misuse("inner_state"));
  EXPECT_EQ(movable_list::element_pairs(d).error().to_string(), misuse("with_state"));
  EXPECT_EQ(movable_list::element_at(d, 0).error().to_string(), misuse("with_state"));
  EXPECT_EQ(movable_list::contains_child(d, child.id()).error().to_string(), misuse("with_state"));
  // A detached list gives a successful result without a cursor, and not an error.
  auto cur = movable_list::get_cursor(d, 0, cursor::Side::Left);
  ASSERT_TRUE(cur);
  EXPECT_FALSE(cur->has_value());
  // Calling the planner on a detached list is a programming error and panics. The remap is taken
  // by reference, and the dereferenced temporary lives until the call ends.
  EXPECT_THROW((void)mlad::apply_delta(d, delta::ListDeltaRope(), *std::make_unique<mlad::ContainerRemap>()), base::Panic);
}

// ---- user indexes over dead items ----

TEST(MovableListHandler, IndexesSkipDeadItems) {
  Fixture f;
  f.push({"a", "b", "c"});
  f.remote_move_to_end(0, 1000);  // items [dead, b, c, a]
  ASSERT_EQ(f.values(), strs({"b", "c", "a"}));
  // Three living items and the dead one that a left at the front.
  ASSERT_EQ(f.dead_len(), 4u);
  // Before the first visible element, after the dead item.
  ASSERT_TRUE(f.in_txn([&](txn::Transaction& t) { return movable_list::insert_with_txn(f.list, t, 0, s("x")); }));
  EXPECT_EQ(f.values(), strs({"x", "b", "c", "a"}));
  {
    // The block drops the pointer into the state before the next edit changes the list.
    auto got = real(f.doc).store.get_or_create_mut(f.list.container_idx());
    const auto* ml = (*got)->as_movable_list();
    // x is at user index 0 and at item index 1, because the dead item is still in front of it.
    EXPECT_EQ(ml->convert_index(0, ListIndexKind::User, ListIndexKind::IncludeDead), std::optional<std::size_t>(1));
  }
  // An append lands after everything, dead items included.
  ASSERT_TRUE(f.in_txn([&](txn::Transaction& t) { return movable_list::insert_with_txn(f.list, t, 4, s("y")); }));
  EXPECT_EQ(f.values(), strs({"x", "b", "c", "a", "y"}));
  // The items are now [dead, x, b, c, a, y]. The move counts visible elements, so x lands behind
  // a.
  ASSERT_TRUE(movable_list::mov(f.list, 0, 3));
  EXPECT_EQ(f.values(), strs({"b", "c", "a", "x", "y"}));
  // Starts at visible index 1 and takes c, a and x, which leaves b and y.
  ASSERT_TRUE(movable_list::delete_(f.list, 1, 3));
  EXPECT_EQ(f.values(), strs({"b", "y"}));
  ASSERT_TRUE(f.in_txn([&](txn::Transaction& t) { return movable_list::set_with_txn(f.list, t, 1, s("Y")); }));
  EXPECT_EQ(f.values(), strs({"b", "Y"}));
  // The dead item, b and Y. The local move and the local deletes left no further dead items
  // behind.
  EXPECT_EQ(f.dead_len(), 3u);  // the dead item stays
}

// The vector is the model: an edit goes to both, and the content is compared after each step. Kind
// 5 is the remote move, which leaves dead items behind, so the index conversion is tested with
// more and more of them in the list.
TEST(MovableListHandler, RandomEditsAgreeWithAVector) {
  std::mt19937 rng(7);
  Fixture f;
  std::vector<MavoValue> model;
  // Starts far above what 600 steps with at most two atoms can reach, and grows by one per remote
  // move, so each made-up item gets an id of its own.
  mavo_common::Lamport remote = 100000;
  for (int step = 0; step < 600; ++step) {
    const std::size_t n = model.size();
    // An empty list allows nothing but an insert, and rng() % n below would divide by zero.
    const int kind = n == 0 ? 0 : static_cast<int>(rng() % 6);
    const MavoValue v = MavoValue::from(static_cast<std::int64_t>(step));
    if (kind == 0 || kind == 1) {
      const std::size_t at = rng() % (n + 1);
      ASSERT_TRUE(f.in_txn([&](txn::Transaction& t) { return movable_list::insert_with_txn(f.list, t, at, v); }));
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), v);
    } else if (kind == 2) {
      const std::size_t at = rng() % n;
      // The length is 0, 1 or 2, cut to what is left after at, so deletes of length 0 occur too.
      const std::size_t len = std::min<std::size_t>(rng() % 3, n - at);
      ASSERT_TRUE(movable_list::delete_(f.list, at, len));
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at), model.begin() + static_cast<std::ptrdiff_t>(at + len));
    } else if (kind == 3) {
      const std::size_t from = rng() % n, to = rng() % n;
      ASSERT_TRUE(movable_list::mov(f.list, from, to));
      // The value is copied before the erase, and to then counts in the shortened vector, which is
      // how the handler's move reads it.
      MavoValue e = model[from];
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(from));
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(to), e);
    } else if (kind == 4) {
      const std::size_t at = rng() % n;
      ASSERT_TRUE(f.in_txn([&](txn::Transaction& t) { return movable_list::set_with_txn(f.list, t, at, v); }));
      model[at] = v;
    } else {
      const std::size_t from = rng() % n;
      f.remote_move_to_end(from, remote++);
      MavoValue e = model[from];
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(from));
      model.push_back(e);
    }
    ASSERT_EQ(f.values(), model) << "step " << step;
    ASSERT_EQ(*movable_list::len(f.list), model.size());
  }
  // Shows that the run did leave dead items, as otherwise the two numbers would be equal.
  EXPECT_GT(f.dead_len(), model.size());
}

// ---- cursors ----

TEST(MovableListHandler, Cursors) {
  Fixture f;
  // With no element to hold on to, the cursor has no id, and its side is Left although Middle was
  // asked for.
  auto empty = movable_list::get_cursor(f.list, 0, cursor::Side::Middle);
  ASSERT_TRUE(empty && *empty);
  EXPECT_FALSE((*empty)->id);
  EXPECT_EQ((*empty)->side, cursor::Side::Left);
  EXPECT_EQ((*empty)->origin_pos, 0u);
  EXPECT_EQ((*empty)->container, f.list.id());
  f.push({"e", "b", "c"});
  // Position 3 is the length, so there is again no element. The side becomes Right although Left
  // was asked for, which marks the end of the list.
  auto end = movable_list::get_cursor(f.list, 3, cursor::Side::Left);
  EXPECT_FALSE((*end)->id);
  EXPECT_EQ((*end)->side, cursor::Side::Right);
  EXPECT_EQ((*end)->origin_pos, 3u);
  // The three pushes are the first ops of this peer, so e, b and c stand on items with the
  // counters 0, 1 and 2.
  const ID peer_item0(f.doc.peer_id(), 0);
  auto second = movable_list::get_cursor(f.list, 1, cursor::Side::Right);
  EXPECT_EQ((*second)->id, std::optional<ID>(ID(f.doc.peer_id(), 1)));
  EXPECT_EQ((*second)->side, cursor::Side::Right);
  EXPECT_EQ((*second)->origin_pos, 1u);
  // Taken before the move, while e still stands on its first item.
  auto first = movable_list::get_cursor(f.list, 0, cursor::Side::Left);
  ASSERT_TRUE(movable_list::mov(f.list, 0, 2));
  // Still the item e stood on when the cursor was made, not e's new one.
  EXPECT_EQ((*first)->id, std::optional<ID>(peer_item0));
  // e is now at index 2 on the item that the move made, so a new cursor there has another id than
  // the first one.
  auto moved = movable_list::get_cursor(f.list, 2, cursor::Side::Left);
  EXPECT_NE((*moved)->id, std::optional<ID>(peer_item0));
}

// ---- child containers ----

TEST(MovableListHandler, ChildContainers) {
  Fixture f;
  f.push({"a"});
  // A detached list holding a detached list with an element of its own.
  auto outer = MovableListHandler::new_detached();
  auto inner = MovableListHandler::new_detached();
  ASSERT_TRUE(movable_list::insert_container(outer, 0, inner.to_handler()));
  const std::int64_t before = f.recorded();
  // Releases the slot on return, so the insert that follows can take the lock itself.
  auto slot_counter = [&] {
    auto slot = f.doc.inner()->txn->lock();
    return (*slot)->next_counter();
  };
  // Read just before the insert, because the new child's id is made from the peer and the counter
  // of the op that creates it.
  const mavo_common::Counter ctr = slot_counter();
  auto made = movable_list::insert_container(f.list, 1, outer.to_handler());
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->is_attached());
  EXPECT_EQ(made->id(), ContainerID::new_normal(ID(f.doc.peer_id(), ctr), ContainerType::MovableList));
  EXPECT_EQ(f.recorded() - before, 2);  // the child and its own child
  EXPECT_FALSE(outer.is_attached());
  // The detached value remembers the container made from it, although the handle itself stays
  // detached.
  EXPECT_EQ(*outer.storage().lock_detached()->attached, *made->attached());
  // Edits of the detached handle reach no container.
  ASSERT_TRUE(movable_list::insert_container(outer, 1, MovableListHandler::new_detached().to_handler()));
  auto deep = f.list.get_deep_value();
  ASSERT_TRUE(deep);
  // The inner pair of brackets is the one child that outer had when it was attached. A second
  // empty list would show if the later insert had reached the document.
  EXPECT_EQ(value::to_json_value(*deep).dump(), R"(["a",[[]]])");
  auto got = movable_list::get_(f.list, 1);
  ASSERT_TRUE(got && *got && (*got)->as_handler());
  EXPECT_EQ((*got)->as_handler()->id(), made->id());
  EXPECT_TRUE(*movable_list::contains_child(f.list, made->id()));

  // A set replaces the element's value with a new child.
  auto replaced = f.in_txn([&](txn::Transaction& t) {
    // Goes through the transaction form, which replaces the value at index 0, so the length does
    // not grow.
    return movable_list::set_container_with_txn(f.list, t, 0, MovableListHandler::new_detached().to_handler());
  });
  ASSERT_TRUE(replaced);
  EXPECT_EQ(f.values()[0], MavoValue::from(replaced->id()));

  // A handle of another document is refused before anything is recorded.
  Fixture other;
  other.push({"z"});
  const std::int64_t at = f.recorded();
  auto refused = movable_list::insert_container(f.list, 0, other.list.to_handler());
  EXPECT_EQ(refused.error().to_string(), "Invalid argument (Cannot insert a container attached to another MavoDoc)");
  EXPECT_EQ(f.recorded(), at);

  // An attached list inserted elsewhere is copied deeply into new containers.
  auto copy = movable_list::insert_container(f.list, 0, made->to_handler());
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->id(), made->id());
  // The ids differ by design, so the contents are compared as JSON text.
  EXPECT_EQ(value::to_json_value(*copy->get_deep_value()).dump(), value::to_json_value(*made->get_deep_value()).dump());
}

// ---- the undo layer's reads and editor ----

TEST(MovableListHandler, UndoReadsAndEditor) {
  Fixture f;
  f.push({"a", "b", "c"});
  // Pairs each visible element's id with its value, in list order.
  auto pairs = movable_list::element_pairs(f.list);
  ASSERT_TRUE(pairs);
  ASSERT_EQ(pairs->size(), 3u);
  EXPECT_EQ((*pairs)[1].second, s("b"));
  const CompactIdLp b = (*pairs)[1].first;
  EXPECT_EQ(*movable_list::element_at(f.list, 1), b);
  EXPECT_EQ(*movable_list::index_of_element(f.list, b), std::optional<std::size_t>(1));
  // The element id stays the same through the move while its index goes from 1 to 2. That lets a
  // caller find the element again later.
  ASSERT_TRUE(movable_list::mov(f.list, 1, 2));
  EXPECT_EQ(*movable_list::index_of_element(f.list, b), std::optional<std::size_t>(2));
  // Index 3 is the length and holds no element, which is an error here.
  EXPECT_EQ(movable_list::element_at(f.list, 3).error().to_string(), "Cannot find (MovableList undo element or anchor disappeared)");
  ASSERT_TRUE(movable_list::delete_(f.list, 2, 1));
  // A deleted element is a normal answer, a success without an index.
  EXPECT_EQ(*movable_list::index_of_element(f.list, b), std::nullopt);

  // The editor works on this transaction directly, so the slot stays locked as long as the editor
  // is used. Calls that take the lock themselves have to come before this point.
  auto slot = f.doc.inner()->txn->lock();
  handler::MovableListEditor editor(f.list, **slot);
  // The list is [a, c] here. The insert gives [x, a, c], the child goes in at 1, and the move from
  // 0 to 2 gives [child, a, x, c]. So x is at index 2 and the length is 4.
  ASSERT_TRUE(editor.insert(0, s("x")));
  auto child = editor.insert_container(1, ContainerType::MovableList);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->container_type(), ContainerType::MovableList);
  ASSERT_TRUE(editor.move(0, 2));
  EXPECT_EQ(editor.get(2), std::optional<MavoValue>(s("x")));
  std::size_t seen = 0;
  ASSERT_TRUE(editor.with_state([&](const state::MovableListState& st) { seen = st.len(); }));
  EXPECT_EQ(seen, 4u);
}

// ---- the delta planner ----

// "C<n>": child n (one that exists in the list, or a fresh child handler
// when n is not in the list); "N": a new container; else a string.
struct DeltaCase {
  const char* name;
  std::vector<std::string> list;
  // Retain n (n > 0), or delete `del` and insert `ins`, `from_move` marking it.
  struct Step {
    long retain;
    std::size_t del;
    std::vector<std::string> ins;
    bool from_move = false;
  };
  std::vector<Step> delta;
  std::vector<std::string> expected;
  // The number of move ops that applying the delta must add. It tells a child that was moved from
  // one that was deleted and created anew, which the labels alone would not show for certain.
  std::int64_t moves;
};

struct DeltaFixture : Fixture {
  // Maps a label to the container id it stands for. build fills in the children of the list, and
  // delta_of adds ids for labels that the list does not have.
  std::map<std::string, ContainerID> children;

  void build(const std::vector<std::string>& labels) {
    std::size_t at = 0;
    for (const auto& l : labels) {
      // The first letter decides, so a plain string in a table must not start with C, and no label
      // may be empty.
      if (l[0] == 'C') {
        auto made = movable_list::insert_container(list, at, MovableListHandler::new_detached().to_handler());
        ASSERT_TRUE(made);
        children.emplace(l, made->id());
      } else {
        ASSERT_TRUE(in_txn([&](txn::Transaction& t) { return movable_list::insert_with_txn(list, t, at, s(l.c_str())); }));
      }
      ++at;
    }
  }
  delta::ListDeltaRope delta_of(const std::vector<DeltaCase::Step>& steps) {
    delta::ListDeltaRope d;
    for (const auto& st : steps) {
      // A positive retain decides the step, and its other fields are then ignored.
      if (st.retain > 0) {
        d.push_retain(static_cast<std::uint64_t>(st.retain), {});
        continue;
      }
      delta::ListDeltaValue v;
      for (const auto& e : st.ins) {
        if (e[0] != 'C') {
          v.push(ValueOrHandler(s(e.c_str())));
        } else if (auto it = children.find(e); it != children.end()) {
          v.push(ValueOrHandler(MavoValue::from(it->second)));
        } else {
          // The id is made up from the label's number: C7 becomes counter 7 of peer 999, a
          // container this list does not hold. It is stored under the label, so a second C7 would
          // name the same id.
          const ContainerID gone = ContainerID::new_normal(ID(999, std::stoi(e.substr(1))), ContainerType::MovableList);
          children.emplace(e, gone);
          v.push(ValueOrHandler(MavoValue::from(gone)));
        }
      }
      // Insertion and deletion go into one delta item, so a step can replace a range at one
      // position.
      d.push(delta::ListDeltaItem::replace(std::move(v), event::ListDeltaMeta{st.from_move}, st.del));
    }
    return d;
  }
  // Turns the list back into labels. A container that no known id matches must have been created
  // by the delta and is shown as "N".
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const MavoValue& v : values()) {
      if (const ContainerID* c = v.as_container()) {
        std::string name = "N";
        for (const auto& [k, id] : children) {
          if (id == *c) name = k;
        }
        out.push_back(name);
      } else {
        out.push_back(std::string(v.as_string()->as_str()));
      }
    }
    return out;
  }
  // Counts the move ops for this list in the open transaction. A commit would start a new
  // transaction, so the counts before and after must be taken without one in between.
  std::int64_t move_ops() {
    auto slot = doc.inner()->txn->lock();
    std::int64_t n = 0;
    for (const auto& op : (*slot)->local_ops()) {
      const auto* l = op.content.get_if<container::list::InnerListOp>();
      if (op.container == list.container_idx() && l && l->get_if<container::list::list_op::Move>()) ++n;
    }
    return n;
  }
};

TEST(MovableListApplyDelta, Table) {
  using S = DeltaCase::Step;
  // A deleted child that is inserted again is moved and keeps its id: [a, C1, b] with C1 deleted
  // and inserted after b gives one move. A plain value is deleted and written again. One deletion
  // covers one insertion, so the second C1 becomes a new container, or is left out when the step
  // is marked as a move. When C1 and C2 swap inside a deleted range, one of them can stay where it
  // is, so one move is enough.
  const std::vector<DeltaCase> cases = {
      {"empty delta", {"a", "b"}, {}, {"a", "b"}, 0},
      {"retains only", {"a", "b"}, {S{2, 0, {}}}, {"a", "b"}, 0},
      {"a deleted child inserted further on is moved", {"a", "C1", "b"},
       {S{1, 0, {}}, S{0, 1, {}}, S{1, 0, {}}, S{0, 0, {"C1"}}}, {"a", "b", "C1"}, 1},
      {"a plain value is deleted and inserted", {"a", "x", "b"},
       {S{1, 0, {}}, S{0, 1, {}}, S{1, 0, {}}, S{0, 0, {"x"}}}, {"a", "b", "x"}, 0},
      {"moved backwards", {"a", "b", "C1"}, {S{0, 0, {"C1"}}, S{2, 0, {}}, S{0, 1, {}}}, {"C1", "a", "b"}, 1},
      {"inserted twice, deleted once", {"C1", "a"}, {S{0, 1, {}}, S{1, 0, {}}, S{0, 0, {"C1", "C1"}}},
       {"a", "C1", "N"}, 1},
      {"inserted twice from a move while still held", {"C1", "a"},
       {S{0, 1, {}}, S{1, 0, {}}, S{0, 0, {"C1", "C1"}, true}}, {"a", "C1"}, 1},
      {"a child without a deletion is a new container", {"C1", "a"}, {S{2, 0, {}}, S{0, 0, {"C1"}}},
       {"C1", "a", "N"}, 0},
      {"a child of no list is a new container", {"a"}, {S{0, 0, {"C7"}}, S{1, 0, {}}}, {"N", "a"}, 0},
      {"two children swap inside one deleted range", {"C1", "x", "C2", "y"},
       {S{0, 3, {"C2", "z", "C1"}}, S{1, 0, {}}}, {"C2", "z", "C1", "y"}, 1},
      {"kept children before a retain are skipped", {"C1", "C2", "a", "b"},
       {S{0, 2, {}}, S{1, 0, {}}, S{0, 0, {"C2"}}, S{1, 0, {}}, S{0, 0, {"C1"}}}, {"a", "C2", "b", "C1"}, 2},
      {"deletes around kept children", {"p", "C1", "q", "r", "C2", "s"},
       {S{0, 6, {"C2", "t", "C1"}}}, {"C2", "t", "C1"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeltaFixture f;
    f.build(c.list);
    // Taken after build, so the difference below belongs to the delta alone.
    const std::int64_t moves = f.move_ops();
    mlad::ContainerRemap remap;
    auto r = mlad::apply_delta(f.list, f.delta_of(c.delta), remap);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(f.labels(), c.expected);
    EXPECT_EQ(f.move_ops() - moves, c.moves);
    // The remap must gain one entry for each new container. It starts empty, so its size equals
    // the number of N labels; a moved child adds none.
    std::size_t fresh = 0;
    for (const auto& l : c.expected) fresh += l == "N";
    EXPECT_EQ(remap.size(), fresh);
  }
}

TEST(MovableListApplyDelta, BoundsAndRemap) {
  DeltaFixture f;
  f.build({"a", "C1"});
  mlad::ContainerRemap remap;
  const std::int64_t before = f.recorded();
  // Retaining 1 and deleting 2 reaches position 3 in a list of two. The whole delta is checked
  // first, so the refused call records nothing.
  auto over = mlad::apply_delta(f.list, f.delta_of({{1, 0, {}}, {0, 2, {}}}), remap);
  EXPECT_EQ(over.error().to_string(), "Index out of bound. The given pos is 3, but the length is 2. apply_delta");
  EXPECT_EQ(f.recorded(), before);

  // a -> b -> C1: matched as C1 and moved.
  const ContainerID a = ContainerID::new_normal(ID(999, 1), ContainerType::MovableList);
  const ContainerID b = ContainerID::new_normal(ID(999, 2), ContainerType::MovableList);
  // The remap can hold chains, and a lookup has to follow them to the end: the delta names a,
  // which leads through b to the child that it also deletes.
  remap.emplace(a, b);
  remap.emplace(b, f.children.at("C1"));
  delta::ListDeltaRope d;
  delta::ListDeltaValue ins;
  ins.push(ValueOrHandler(MavoValue::from(a)));
  // Inserts a at the front, keeps the string and deletes the old place of C1. That reads as a
  // move, so the child keeps its id.
  d.push(delta::ListDeltaItem::replace(std::move(ins), {}, 0));
  d.push_retain(1, {});
  d.push(delta::ListDeltaItem::replace(delta::ListDeltaValue(), {}, 1));
  ASSERT_TRUE(mlad::apply_delta(f.list, std::move(d), remap));
  EXPECT_EQ(f.labels(), (std::vector<std::string>{"C1", "a"}));
  // Still the two entries put in above, because no container was created.
  EXPECT_EQ(remap.size(), 2u);

  // Not matched: resolved to the chain's end before it is created.
  const ContainerID lost = ContainerID::new_normal(ID(999, 3), ContainerType::MovableList);
  const ContainerID end = ContainerID::new_normal(ID(999, 4), ContainerType::MovableList);
  remap.emplace(lost, end);
  delta::ListDeltaRope d2;
  delta::ListDeltaValue ins2;
  ins2.push(ValueOrHandler(MavoValue::from(lost)));
  d2.push(delta::ListDeltaItem::replace(std::move(ins2), {}, 0));
  ASSERT_TRUE(mlad::apply_delta(f.list, std::move(d2), remap));
  // The new entry is stored under the end of the chain and not under lost. A lookup of lost then
  // goes through end to the created container.
  ASSERT_TRUE(remap.count(end));
  EXPECT_EQ(f.values()[0], MavoValue::from(remap.at(end)));
}

TEST(MovableListApplyDelta, UnknownContainerCreatedByDelta) {
  DeltaFixture f;
  f.build({"a", "C1"});
  const ContainerID unknown = ContainerID::new_normal(ID(999, 9), ContainerType::Unknown(9));
  const ContainerID remapped = ContainerID::new_normal(ID(999, 10), ContainerType::Unknown(9));
  // Builds a delta of one item that inserts one container at the front and deletes del elements.
  auto with = [&](ContainerID id, bool from_move, std::size_t del) {
    delta::ListDeltaRope d;
    delta::ListDeltaValue ins;
    ins.push(ValueOrHandler(MavoValue::from(id)));
    d.push(delta::ListDeltaItem::replace(std::move(ins), event::ListDeltaMeta{from_move}, del));
    return d;
  };
  mlad::ContainerRemap remap;
  // Neither b nor C1 has an unknown kind, so there is nothing to report.
  EXPECT_EQ(*mlad::unknown_container_created_by_delta(f.list, f.delta_of({{0, 1, {"b", "C1"}}}), remap), std::nullopt);
  EXPECT_EQ(*mlad::unknown_container_created_by_delta(f.list, with(unknown, false, 0), remap),
            std::optional<ContainerID>(unknown));
  // With this entry the question is answered with the id at the end of the remap, and not with the
  // one written in the delta.
  remap.emplace(unknown, remapped);
  EXPECT_EQ(*mlad::unknown_container_created_by_delta(f.list, with(unknown, false, 0), remap),
            std::optional<ContainerID>(remapped));
  // From a move of a child the list does not hold: it would be created.
  EXPECT_EQ(*mlad::unknown_container_created_by_delta(f.list, with(unknown, true, 0), remap),
            std::optional<ContainerID>(remapped));
  // apply_delta fails there.
  auto r = mlad::apply_delta(f.list, with(unknown, false, 0), remap);
  EXPECT_FALSE(r);
}

// ---- events ----

TEST(MovableListHandler, EventsThroughTheDocument) {
  Fixture f;
  // Holds the list as rebuilt after each event. Together with last it is declared before sub,
  // because the callback refers to both.
  std::vector<std::vector<MavoValue>> seen;
  std::vector<MavoValue> last;
  auto sub = f.doc.subscribe_root(std::make_shared<const std::function<void(const event::DiffEvent&)>>(
      [&](const event::DiffEvent& e) {
        for (const auto* d : e.diffs) {
          if (const auto* l = d->diff.as_list()) {
            // The diff is applied to the result of the event before it, so a wrong or lost diff
            // also spoils the later results.
            last = test_support::apply_list_diff(last, *l);
            seen.push_back(last);
          }
        }
      }));
  // The four inserts stay in one transaction, and the commit delivers them as one event.
  f.push({"a", "b", "c", "d"});
  f.doc.commit_then_renew();
  // The move gives [b, c, d, a], the set gives [b, C, d, a], and the delete leaves [d, a]. The
  // three edits are committed together, so the subscriber sees the net change and not the steps
  // between.
  ASSERT_TRUE(movable_list::mov(f.list, 0, 3));
  ASSERT_TRUE(f.in_txn([&](txn::Transaction& t) { return movable_list::set_with_txn(f.list, t, 1, s("C")); }));
  ASSERT_TRUE(movable_list::delete_(f.list, 0, 2));
  f.doc.commit_then_renew();
  ASSERT_TRUE(movable_list::mov(f.list, 1, 0));
  f.doc.commit_then_renew();
  // Three commits, three events. An event per edit would give more.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], strs({"a", "b", "c", "d"}));
  EXPECT_EQ(seen[1], strs({"d", "a"}));
  EXPECT_EQ(seen[2], strs({"a", "d"}));
  // The list rebuilt from the diffs alone has to agree with what the handler reads from the state.
  EXPECT_EQ(f.values(), seen[2]);
}

}  // namespace
