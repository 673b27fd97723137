/*
 * Drives ListHandler in its two forms: attached to a document, where edits become ops of a
 * transaction, and detached, where they change a local value that copies of the handle share.
 * Helpers run code inside an attached list's transaction, fill lists with integers and read the
 * recorded deletes back. Many checks name exact counters, ids and positions, so they depend on the
 * number and order of the edits before them. commit_then_renew ends the open transaction and
 * starts the next, which also sets apart the ops that a check looks at. The last test compares
 * both forms with a std::vector under seeded random edits.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "list_diff_apply.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/txn/transaction.h"
#include "handler_fixture.h"

namespace {

using handler_fixture::list_of;

using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_common::MavoValue;
using mavo_common::error::MavoError;
using mavo_internal::MavoDoc;
using mavo_internal::cursor::Cursor;
using mavo_internal::cursor::Side;
using mavo_internal::handler::Handler;
using mavo_internal::handler::ListHandler;
using mavo_internal::handler::MapHandler;
using mavo_internal::handler::ValueOrHandler;
using mavo_internal::txn::Transaction;
namespace lo = mavo_internal::container::list::list_op;
namespace event = mavo_internal::event;

// Serves as a delete length that overflows when added to a position, and as a cursor position far
// past the end.
constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();

MavoValue num(int v) { return MavoValue::from(static_cast<std::int64_t>(v)); }

ListHandler root_list(MavoDoc& doc, const char* name = "l") { return *doc.try_get_list(name); }

// The list must be attached, since attached() is dereferenced without a check. The result of f is
// handed back, so a test can look at the error of an edit made inside the transaction.
template <class F>
auto in_txn(const ListHandler& l, F&& f) {
  return l.storage().attached()->with_txn(std::forward<F>(f));
}

// Appends one by one and reads the length anew each time, so the values get consecutive counters
// in a transaction that records nothing in between. A failing ASSERT leaves only this helper; the
// calling test goes on.
void push(const ListHandler& l, std::vector<int> values) {
  for (int v : values) {
    auto n = l.len();
    ASSERT_TRUE(n.has_value());
    ASSERT_TRUE(l.insert(*n, num(v))) << v;
  }
}

// A value that is not a list gives an empty vector. The first star follows the pointer, the second
// reaches the vector inside the list value.
std::vector<MavoValue> items_of(const MavoValue& v) {
  const auto* l = v.as_list();
  if (l == nullptr) return {};
  return std::vector<MavoValue>((**l).begin(), (**l).end());
}

std::string message(const MavoError& e) { return e.to_string(); }

// The ops of the open transaction as (start counter, position, signed length) of deletes.
struct Del {
  // The counter in the id of the first deleted element, not the counter of the delete op itself.
  mavo_common::Counter id_counter;
  std::int64_t pos;
  std::int64_t len;
  bool operator==(const Del& o) const { return id_counter == o.id_counter && pos == o.pos && len == o.len; }
};
// Takes the deletes in the order they were recorded and skips other ops. The container is not
// looked at, so deletes of another list in the same transaction would be included. Only numbers
// are copied out, so the result may outlive the transaction.
std::vector<Del> recorded_deletes(const Transaction& t) {
  std::vector<Del> out;
  for (const auto& op : t.local_ops()) {
    const auto* l = op.content.get_if<mavo_internal::container::list::InnerListOp>();
    if (l == nullptr) continue;
    if (const auto* d = l->get_if<lo::Delete>()) {
      out.push_back({d->span.id_start.counter, d->span.span.pos, d->span.span.signed_len});
    }
  }
  return out;
}

TEST(ListHandler, AttachedReadsAndInserts) {
  MavoDoc doc = MavoDoc::new_();
  ListHandler l = root_list(doc);
  EXPECT_EQ(*l.len(), 0u);
  EXPECT_TRUE(*l.is_empty());
  // Reading outside the list is no error: the result succeeds and the optional inside it is empty.
  EXPECT_FALSE(l.get_(0)->has_value());
  EXPECT_EQ(*l.get_value(), list_of({}));
  push(l, {1, 2});
  ASSERT_TRUE(l.insert(0, MavoValue::from(std::string("a"))));
  // At the length appends; one past fails with that position and the length.
  ASSERT_TRUE(l.insert(3, num(9)));
  auto bad = l.insert(5, num(0));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), MavoError::Kind::OutOfBound);
  EXPECT_EQ(bad.error().pos(), 5u);
  EXPECT_EQ(bad.error().len(), 4u);
  // rfind with start 0 can match only at the beginning, which makes this a prefix test. What
  // follows the prefix is a source position, and only its file name is checked.
  EXPECT_EQ(message(bad.error()).rfind("Index out of bound. The given pos is 5, but the length is 4. Position: ", 0), 0u)
      << message(bad.error());
  EXPECT_NE(message(bad.error()).find("list.cpp:"), std::string::npos);
  EXPECT_EQ(*l.len(), 4u);
  EXPECT_EQ(**l.get(0), MavoValue::from(std::string("a")));
  // get_ gives a value or a handler and needs as_value, while get gives the plain value directly.
  EXPECT_EQ(*(*l.get_(3))->as_value(), num(9));
  EXPECT_FALSE(l.get_(4)->has_value());
  EXPECT_FALSE(l.get(4)->has_value());
  EXPECT_EQ(*l.get_value(), list_of({MavoValue::from(std::string("a")), num(1), num(2), num(9)}));
  EXPECT_EQ(l.debug(), "ListHandler " + l.id().to_string());
  // A container value is refused at any depth, before anything is recorded.
  const mavo_common::Counter before = (*doc.inner()->txn->lock())->next_counter();
  auto nested = l.insert(0, list_of({list_of({MavoValue::from(ContainerID::new_root("x", ContainerType::Map))})}));
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().kind(), MavoError::Kind::ArgErr);
  EXPECT_NE(message(nested.error()).find("Cannot use a MavoValue::Container as a regular value"), std::string::npos);
  EXPECT_EQ((*doc.inner()->txn->lock())->next_counter(), before);
  doc.commit_then_renew();
  EXPECT_EQ(*l.len(), 4u);
}

// Runs edits that must fail or do nothing, and checks which test comes first when several would
// apply. Both lists hold three elements, so the expected length is 3 wherever a bound is reported.
TEST(ListHandler, BoundsAndCheckOrder) {
  MavoDoc doc = MavoDoc::new_();
  ListHandler attached = root_list(doc);
  push(attached, {1, 2, 3});
  ListHandler detached = ListHandler::new_detached();
  ASSERT_TRUE(detached.insert(0, num(1)));
  ASSERT_TRUE(detached.insert(1, num(2)));
  ASSERT_TRUE(detached.insert(2, num(3)));
  const Handler child = MapHandler::new_detached().to_handler();

  // pos and len are compared only for OutOfBound, and method only for the other failures, where it
  // is the name that the message must contain.
  struct Case {
    const char* what;
    std::function<base::Result<void, MavoError>(Transaction&)> run;
    std::optional<MavoError::Kind> kind;  // none: succeeds
    std::uint64_t pos = 0;
    std::uint64_t len = 0;
    const char* method = "";
  };
  // Drops the handler that a container insert returns, so that all cases share one result type.
  auto void_of = [](auto r) -> base::Result<void, MavoError> {
    if (!r) return base::Err(std::move(r).error());
    return {};
  };
  // A delete reports its end as the position: delete(2, 2) on three elements gives 4, and 2 + kMax
  // gives kMax instead of wrapping round to 1. With a transaction, a zero-length delete succeeds
  // at any position tried here, even on the detached list. The plain form on a detached list does
  // check it, so delete_(5, 0) fails with position 5.
  const std::vector<Case> cases = {
      {"insert past the end", [&](Transaction& t) { return attached.insert_with_txn(t, 4, num(0)); },
       MavoError::Kind::OutOfBound, 4, 3},
      {"container past the end",
       [&](Transaction& t) { return void_of(attached.insert_container_with_txn(t, 4, child)); },
       MavoError::Kind::OutOfBound, 4, 3},
      {"delete past the end", [&](Transaction& t) { return attached.delete_with_txn(t, 2, 2); },
       MavoError::Kind::OutOfBound, 4, 3},
      {"delete overflowing", [&](Transaction& t) { return attached.delete_with_txn(t, 2, kMax); },
       MavoError::Kind::OutOfBound, kMax, 3},
      {"zero-length delete far away", [&](Transaction& t) { return attached.delete_with_txn(t, 1000, 0); },
       std::nullopt},
      // A detached list checks the bound first, then refuses the transaction.
      {"detached insert past the end", [&](Transaction& t) { return detached.insert_with_txn(t, 9, num(0)); },
       MavoError::Kind::OutOfBound, 9, 3},
      {"detached insert", [&](Transaction& t) { return detached.insert_with_txn(t, 1, num(0)); },
       MavoError::Kind::MisuseDetachedContainer, 0, 0, "inner_state"},
      {"detached container",
       [&](Transaction& t) { return void_of(detached.insert_container_with_txn(t, 0, child)); },
       MavoError::Kind::MisuseDetachedContainer, 0, 0, "inner_state"},
      {"detached delete", [&](Transaction& t) { return detached.delete_with_txn(t, 0, 1); },
       MavoError::Kind::MisuseDetachedContainer, 0, 0, "inner_state"},
      {"detached zero-length delete", [&](Transaction& t) { return detached.delete_with_txn(t, 99, 0); },
       std::nullopt},
      // Plain forms on the detached list.
      {"detached plain insert past the end", [&](Transaction&) { return detached.insert(4, num(0)); },
       MavoError::Kind::OutOfBound, 4, 3},
      {"detached plain container past the end",
       [&](Transaction&) { return void_of(detached.insert_container(4, child)); }, MavoError::Kind::OutOfBound,
       4, 3},
      {"detached plain zero-length delete past the end", [&](Transaction&) { return detached.delete_(5, 0); },
       MavoError::Kind::OutOfBound, 5, 3},
      {"detached plain delete overflowing", [&](Transaction&) { return detached.delete_(2, kMax); },
       MavoError::Kind::OutOfBound, kMax, 3},
      {"detached plain delete past the end", [&](Transaction&) { return detached.delete_(1, 3); },
       MavoError::Kind::OutOfBound, 4, 3},
  };
  for (const Case& c : cases) {
    // The detached cases run in the attached list's transaction as well, because they need one to
    // be passed in. The counter is compared inside the callback, so it shows whether this very
    // case recorded an op.
    auto r = in_txn(attached, [&](Transaction& t) {
      const auto before = t.next_counter();
      auto out = c.run(t);
      EXPECT_EQ(t.next_counter(), before) << c.what;
      return out;
    });
    if (!c.kind) {
      EXPECT_TRUE(r) << c.what << ": " << message(r.error());
      continue;
    }
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), *c.kind) << c.what << ": " << message(r.error());
    if (*c.kind == MavoError::Kind::OutOfBound) {
      EXPECT_EQ(r.error().pos(), c.pos) << c.what;
      EXPECT_EQ(r.error().len(), c.len) << c.what;
    } else {
      EXPECT_EQ(message(r.error()), "The given method (" + std::string(c.method) +
                                        ") is not allowed when the container is detached. You should insert "
                                        "the container to the doc first.")
          << c.what;
    }
  }
  EXPECT_EQ(*attached.len(), 3u);
  EXPECT_EQ(*detached.len(), 3u);
}

TEST(ListHandler, DeletesAcrossARange) {
  MavoDoc doc = MavoDoc::new_();
  ListHandler l = root_list(doc);
  // Inserted at the front one by one: the element with value v has counter v.
  for (int v = 0; v < 5; ++v) ASSERT_TRUE(l.insert(0, num(v)));
  doc.commit_then_renew();
  // The list reads 4, 3, 2, 1, 0 here, so this removes the values 3, 2 and 1, whose ids run
  // backwards.
  ASSERT_TRUE(l.delete_(1, 3));
  {
    // The enclosing block gives the slot back before the list is read again; t refers into the
    // slot and must not be used after it.
    auto slot = doc.inner()->txn->lock();
    const Transaction& t = **slot;
    // One delete per element, all at position 1, with the ids of 3, 2 and 1.
    EXPECT_EQ(recorded_deletes(t), (std::vector<Del>{{3, 1, 1}, {2, 1, 1}, {1, 1, 1}}));
    // The event hint keeps the deletion as it was asked for, one span at 1 of length 3, although
    // three ops were recorded.
    const auto& hints = t.event_hints().at(l.container_idx());
    ASSERT_EQ(hints.size(), 1u);
    const auto* d = hints[0].get_if<mavo_internal::txn::hint::DeleteList>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->span, lo::DeleteSpan::new_(1, 3));
  }
  EXPECT_EQ(*l.get_value(), list_of({num(4), num(0)}));
  // Forward deletes of consecutive ids merge into one op.
  doc.commit_then_renew();
  push(l, {7, 8, 9});
  doc.commit_then_renew();
  // The list is now 4, 0, 7, 8, 9. The last three were appended in one go, so their ids rise by
  // one from left to right. The commit before this leaves the delete as the only edit in the
  // transaction.
  ASSERT_TRUE(l.delete_(2, 3));
  EXPECT_EQ(recorded_deletes(**doc.inner()->txn->lock()).size(), 1u);
  ASSERT_TRUE(l.clear());
  EXPECT_EQ(*l.len(), 0u);
  ASSERT_TRUE(l.clear());  // an empty list records nothing
}

TEST(ListHandler, Cursors) {
  MavoDoc doc = MavoDoc::new_();
  ListHandler l = root_list(doc);
  // Without an element at the position the cursor has no id. On an empty list Middle turns into
  // Left, while Right is kept, and position 3 is brought down to 0.
  EXPECT_EQ(**l.get_cursor(0, Side::Middle), Cursor::new_(std::nullopt, l.id(), Side::Left, 0));
  EXPECT_EQ(**l.get_cursor(3, Side::Right), Cursor::new_(std::nullopt, l.id(), Side::Right, 0));
  push(l, {1, 2, 3});
  const mavo_common::PeerID peer = doc.peer_id();
  // push gave the elements the counters 0, 1 and 2, so the element at index 1 has the id (peer,
  // 1).
  EXPECT_EQ(**l.get_cursor(1, Side::Middle), Cursor::new_(ID(peer, 1), l.id(), Side::Middle, 1));
  EXPECT_EQ(**l.get_cursor(0, Side::Left), Cursor::new_(ID(peer, 0), l.id(), Side::Left, 0));
  // At or past the end the asked side does not matter: the cursor has no id, its side is Right and
  // its position is the length, 3, even when kMax was asked for.
  EXPECT_EQ(**l.get_cursor(3, Side::Left), Cursor::new_(std::nullopt, l.id(), Side::Right, 3));
  EXPECT_EQ(**l.get_cursor(kMax, Side::Middle), Cursor::new_(std::nullopt, l.id(), Side::Right, 3));
  EXPECT_FALSE(ListHandler::new_detached().get_cursor(0, Side::Left)->has_value());
}

TEST(ListHandler, DetachedLists) {
  ListHandler l = ListHandler::new_detached();
  EXPECT_FALSE(l.is_attached());
  // A detached list has no id of its own but a fixed placeholder, so ids cannot tell two detached
  // lists apart.
  EXPECT_EQ(l.id(), ContainerID::new_normal(ID(std::numeric_limits<mavo_common::PeerID>::max(), 0), ContainerType::List));
  EXPECT_EQ(l.container_idx().raw(), 0x0FFFFFFFu);
  EXPECT_EQ(l.debug(), "ListHandler Detached");
  ASSERT_TRUE(l.insert(0, num(1)));
  ListHandler inner = ListHandler::new_detached();
  auto stored = l.insert_container(1, inner.to_handler());
  ASSERT_TRUE(stored);
  // The child comes back unchanged and stays connected to the stored copy.
  EXPECT_EQ(*stored->as_list(), inner);
  ASSERT_TRUE(inner.insert(0, num(5)));
  // The plain value shows the child as its container id; the deep value puts the child's content
  // in its place.
  EXPECT_EQ(*l.get_value(), list_of({num(1), MavoValue::from(inner.id())}));
  EXPECT_EQ(*l.get_deep_value(), list_of({num(1), list_of({num(5)})}));
  EXPECT_EQ(*(*l.get_(1))->as_handler()->as_list(), inner);
  // Copies share one local value.
  ListHandler copy = l;
  // Removes the 1 and leaves inner as the only element of l.
  ASSERT_TRUE(copy.delete_(0, 1));
  EXPECT_EQ(*l.len(), 1u);
  // Detached content stays acyclic.
  auto self = l.insert_container(0, l.to_handler());
  ASSERT_FALSE(self);
  EXPECT_EQ(message(self.error()), "Invalid argument (Cannot insert a container into itself)");
  // l already contains inner, so storing l in inner would close a loop through two containers. The
  // check has to look deeper than the direct insert of a list into itself.
  auto through_child = inner.insert_container(0, l.to_handler());
  ASSERT_FALSE(through_child);
  EXPECT_EQ(through_child.error().kind(), MavoError::Kind::ArgErr);
  ASSERT_TRUE(l.clear());
  EXPECT_TRUE(*l.is_empty());
  // Clearing l drops its entry for the child, but inner still holds its own content, the 5.
  EXPECT_EQ(*inner.len(), 1u);
}

TEST(ListHandler, AttachingDetachedContent) {
  MavoDoc doc = MavoDoc::new_();
  ListHandler root = root_list(doc);
  ListHandler detached = ListHandler::new_detached();
  ASSERT_TRUE(detached.insert(0, num(1)));
  ListHandler child = ListHandler::new_detached();
  ASSERT_TRUE(child.insert(0, MavoValue::from(std::string("x"))));
  ASSERT_TRUE(detached.insert_container(1, child.to_handler()));
  MapHandler map = MapHandler::new_detached();
  ASSERT_TRUE(map.insert("k", num(2)));
  ASSERT_TRUE(detached.insert_container(2, map));

  const mavo_common::Counter counter = 0;  // nothing recorded yet
  // The handler that comes back is the attached one. The handle passed in is not switched over, so
  // later edits to the document must go through the result.
  auto first = root.insert_container(0, detached.to_handler());
  ASSERT_TRUE(first) << message(first.error());
  const ListHandler attached = *first->as_list();
  EXPECT_TRUE(attached.is_attached());
  // The child id: the transaction's peer and the counter of the insert op.
  EXPECT_EQ(attached.id(), ContainerID::new_normal(ID(doc.peer_id(), counter), ContainerType::List));
  // The outer list is the root with its single element. items_of(deep)[0] below is therefore the
  // content of the inserted list alone.
  const MavoValue deep = list_of({list_of({num(1), list_of({MavoValue::from(std::string("x"))}),
                                           [] {
                                             mavo_common::value::MavoMap m;
                                             m.emplace("k", num(2));
                                             return MavoValue::from(
                                                 mavo_common::value::MavoMapValue::from(std::move(m)));
                                           }()})});
  EXPECT_EQ(*root.get_deep_value(), deep);
  // One plain insert, then the container inserts, in that order.
  auto shallow = items_of(*attached.get_value());
  ASSERT_EQ(shallow.size(), 3u);
  EXPECT_EQ(shallow[0], num(1));
  ASSERT_NE(shallow[1].as_container(), nullptr);
  EXPECT_EQ(shallow[1].as_container()->container_type(), ContainerType::List);
  // The old handle stays detached and remembers where it went.
  EXPECT_FALSE(detached.is_attached());
  EXPECT_EQ(*detached.storage().attached_state(), *attached.storage().attached());
  // Attached twice: two containers with equal content; later detached edits reach neither.
  auto second = root.insert_container(1, detached.to_handler());
  ASSERT_TRUE(second);
  EXPECT_NE(second->id(), attached.id());
  // This edit comes after both inserts, so the two checks that follow show that each insert took a
  // copy of the content.
  ASSERT_TRUE(detached.insert(0, num(99)));
  EXPECT_EQ(*second->get_deep_value(), items_of(deep)[0]);
  EXPECT_EQ(*attached.get_deep_value(), items_of(deep)[0]);
  doc.commit_then_renew();

  // An attached list inserted elsewhere is copied into fresh containers.
  auto copied = root.insert_container(2, attached.to_handler());
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied->get_deep_value(), items_of(deep)[0]);
  auto copied_items = items_of(*copied->get_value());
  // The nested list was copied into a new container as well. If the copy shared the child's id, an
  // edit to one would show in the other.
  EXPECT_NE(*copied_items[1].as_container(), *shallow[1].as_container());
  EXPECT_EQ(*attached.len(), 3u);

  // A handler of another document is refused before anything is recorded.
  MavoDoc other = MavoDoc::new_();
  const auto before = (*doc.inner()->txn->lock())->next_counter();
  auto foreign = root.insert_container(0, root_list(other).to_handler());
  ASSERT_FALSE(foreign);
  EXPECT_EQ(message(foreign.error()), "Invalid argument (Cannot insert a container attached to another MavoDoc)");
  ListHandler wrapper = ListHandler::new_detached();
  // A detached list accepts the handler of another document. Only the insert into root refuses it,
  // so the whole nested content has to be looked through, not just the outermost handler.
  ASSERT_TRUE(wrapper.insert_container(0, root_list(other, "o").to_handler()));
  EXPECT_FALSE(root.insert_container(0, wrapper.to_handler()));
  // Covers both refusals, the direct one and the one through the wrapper.
  EXPECT_EQ((*doc.inner()->txn->lock())->next_counter(), before);
}

TEST(ListHandler, ReadOnlyAndDeletedContainers) {
  MavoDoc doc = MavoDoc::new_();
  ListHandler root = root_list(doc);
  auto made = root.insert_container(0, ListHandler::new_detached().to_handler());
  ASSERT_TRUE(made);
  const ListHandler child = *made->as_list();
  ASSERT_TRUE(child.insert(0, num(1)));
  // Takes the child out of its parent while the child handle is kept. The handle stays valid, but
  // an edit through it must fail with ContainerDeleted.
  ASSERT_TRUE(root.delete_(0, 1));
  doc.commit_then_renew();
  auto deleted = child.insert(0, num(2));
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().kind(), MavoError::Kind::ContainerDeleted);

  {
    // Committed without renewal: the slot stays empty.
    auto committed = doc.commit_with(mavo_internal::mavo::CommitOptions());
  }
  // With the slot empty and the document marked as detached, an edit finds no transaction. Even a
  // zero-length delete fails then, and so does clear on the empty root, which succeeds without
  // recording anything when a transaction is open.
  doc.inner()->detached.store(true);
  auto readonly = root.delete_(0, 0);
  ASSERT_FALSE(readonly);
  EXPECT_EQ(readonly.error().kind(), MavoError::Kind::AutoCommitNotStarted);
  EXPECT_FALSE(root.clear());
  doc.inner()->detached.store(false);
}

TEST(ListHandler, CommittedEditsReachSubscribers) {
  MavoDoc doc = MavoDoc::new_();
  ListHandler l = root_list(doc);
  std::vector<MavoValue> seen;
  std::vector<std::string> children;
  // The callback writes to seen and children by reference. They are declared before sub and so are
  // destroyed after it.
  auto sub = doc.subscribe_root(std::make_shared<const std::function<void(const event::DiffEvent&)>>(
      [&](const event::DiffEvent& e) {
        for (const auto* d : e.diffs) {
          if (d->id == l.id()) {
            // seen is built from the diffs alone and never read from the list, so a wrong or
            // missing diff shows up as a difference from get_value.
            seen = test_support::apply_list_diff(seen, *d->diff.as_list());
          } else {
            children.push_back(d->id.to_string());
          }
        }
      }));
  push(l, {1, 2, 3});
  doc.commit_then_renew();
  EXPECT_EQ(seen, items_of(*l.get_value()));
  MapHandler m = MapHandler::new_detached();
  ASSERT_TRUE(m.insert("k", num(1)));
  auto child = l.insert_container(1, m);
  ASSERT_TRUE(child);
  // The list is 1, map, 2, 3 at this point, so the delete takes the 2 and the 3. It shares a
  // transaction with the insert of the map, and one commit has to report both edits correctly.
  ASSERT_TRUE(l.delete_(2, 2));
  doc.commit_then_renew();
  EXPECT_EQ(seen, items_of(*l.get_value()));
  EXPECT_EQ(seen, (std::vector<MavoValue>{num(1), MavoValue::from(child->id())}));
  // The content of the new map arrives as a diff of its own, exactly once, and the commit of the
  // plain numbers gave no diff for another container.
  EXPECT_EQ(children, (std::vector<std::string>{child->id().to_string()}));
}

// Random edits through attached and detached lists agree with a vector.
TEST(ListHandler, AgreesWithAVector) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    // A fixed seed gives the same sequence of edits on each run, so a reported seed and step can
    // be replayed.
    std::mt19937 rng(seed);
    MavoDoc doc = MavoDoc::new_();
    ListHandler attached = root_list(doc);
    ListHandler detached = ListHandler::new_detached();
    std::vector<MavoValue> model;
    int next = 0;
    for (int step = 0; step < 300; ++step) {
      const std::size_t n = model.size();
      // Of the ten outcomes 0 to 4 insert, 5 to 8 delete and 9 commits. An empty list always
      // inserts, which also keeps rng() % n below from dividing by zero.
      const std::uint32_t what = rng() % 10;
      if (what < 5 || n == 0) {
        // The modulus n + 1 lets the position equal the length, so appends are covered too.
        const std::size_t pos = rng() % (n + 1);
        // Each inserted value is new, so an element in the wrong place cannot be hidden by an
        // equal neighbour.
        const MavoValue v = num(next++);
        ASSERT_TRUE(attached.insert(pos, v));
        ASSERT_TRUE(detached.insert(pos, v));
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(pos), v);
      } else if (what < 9) {
        const std::size_t pos = rng() % n;
        // Gives a length from 0 to 4 that never passes the end: with n = 10 and pos = 8 the
        // modulus is min(3, 5) = 3, so the length is 0, 1 or 2. Since pos is below n, the modulus
        // is at least 2.
        const std::size_t len = rng() % std::min<std::size_t>(n - pos + 1, 5);
        ASSERT_TRUE(attached.delete_(pos, len));
        ASSERT_TRUE(detached.delete_(pos, len));
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(pos),
                    model.begin() + static_cast<std::ptrdiff_t>(pos + len));
      } else {
        // Commits at random steps, so that later edits meet elements from the open transaction as
        // well as from earlier ones.
        doc.commit_then_renew();
      }
      ASSERT_EQ(*attached.len(), model.size());
      // The length is compared after each step, the full content only at every 25th and, for the
      // attached list, once more after the final commit.
      if (step % 25 == 0) {
        ASSERT_EQ(items_of(*attached.get_value()), model) << "seed " << seed << " step " << step;
        ASSERT_EQ(items_of(*detached.get_value()), model) << "seed " << seed << " step " << step;
      }
    }
    doc.commit_then_renew();
    EXPECT_EQ(items_of(*attached.get_value()), model);
    // Attaching the detached list gives the same content.
    auto copy = root_list(doc, "copy").insert_container(0, detached.to_handler());
    ASSERT_TRUE(copy);
    EXPECT_EQ(items_of(*copy->get_value()), model);
  }
}

}  // namespace
