/*
 * Checks the map handler in its two states: attached to a document, where edits are recorded as
 * ops in an open transaction, and detached, where they change a local value that copies of the
 * handle share. The Doc struct gives a test a fresh document with auto-commit started and its root
 * map m, and open_ops then tells how many ops the edits recorded. Other tests attach detached
 * content through insert_container and compare the new containers with their source. The last test
 * runs the same random edits on an attached map, a detached map and a std::map and expects equal
 * content.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "mavo_common/mergeable.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/txn/transaction.h"
#include "handler_fixture.h"

namespace {

using handler_fixture::open_ops;
using handler_fixture::map_of;
using handler_fixture::list_of;

using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_common::MavoValue;
using mavo_common::error::MavoError;
using mavo_internal::MavoDoc;
using namespace mavo_internal::handler;



// Members are built in declaration order, so doc exists when the initialiser of m runs. That
// initialiser starts auto-commit before it looks up the map, so the first edit finds an open
// transaction to record in.
struct Doc {
  MavoDoc doc = MavoDoc::new_();
  MapHandler m = [this] {
    doc.start_auto_commit();
    return *doc.try_get_map("m");
  }();
};

// A case inserts twice under one key in a fresh document, so a count of 1 means the second insert
// was skipped and 2 means it was recorded. The type counts as well as the value: the integer 1
// over the double 1.0 is a change. NaN over NaN is not, although == on two NaN doubles is false,
// so a plain double comparison would not pass here.
TEST(MapHandler, UnchangedValuesRecordNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    MavoValue first;
    MavoValue second;
    int ops;
  };
  const Case cases[] = {
      {"same string", MavoValue::from("a"), MavoValue::from("a"), 1},
      {"-0.0 over 0.0", MavoValue::from(0.0), MavoValue::from(-0.0), 1},
      {"NaN over NaN", MavoValue::from(nan), MavoValue::from(nan), 1},
      {"1 over 1.0", MavoValue::from(1.0), MavoValue::from(std::int64_t{1}), 2},
      {"other string", MavoValue::from("a"), MavoValue::from("b"), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doc d;
    ASSERT_TRUE(d.m.insert("k", c.first));
    ASSERT_TRUE(d.m.insert("k", c.second));
    EXPECT_EQ(open_ops(d.doc), c.ops);
  }
  // The form without skipping records the equal second value too, which gives 2 ops where insert
  // gave 1.
  Doc d;
  ASSERT_TRUE(d.m.insert_without_skipping("k", MavoValue::from("a")));
  ASSERT_TRUE(d.m.insert_without_skipping("k", MavoValue::from("a")));
  EXPECT_EQ(open_ops(d.doc), 2);
}

TEST(MapHandler, AttachedReadsAndDeletes) {
  Doc d;
  EXPECT_EQ(*d.m.get("k"), std::nullopt);
  EXPECT_EQ(*d.m.len(), 0u);
  EXPECT_TRUE(*d.m.is_empty());
  EXPECT_EQ(*d.m.get_value(), map_of({}));
  // Deleting a key never set records an op.
  ASSERT_TRUE(d.m.delete_("never"));
  EXPECT_EQ(open_ops(d.doc), 1);
  ASSERT_TRUE(d.m.insert("a", MavoValue::from(1)));
  ASSERT_TRUE(d.m.insert("b", list_of({MavoValue::from("x"), MavoValue::from(true)})));
  EXPECT_EQ(*d.m.len(), 2u);
  // The first star unwraps the result of the call, the second the optional, which is empty for a
  // missing key.
  EXPECT_EQ(**d.m.get("b"), list_of({MavoValue::from("x"), MavoValue::from(true)}));
  auto got = *d.m.get_("a");
  ASSERT_TRUE(got && got->is_value());
  ASSERT_TRUE(d.m.delete_("b"));
  EXPECT_EQ(*d.m.get("b"), std::nullopt);
  EXPECT_EQ(*d.m.get_value(), map_of({{"a", MavoValue::from(1)}}));
  // A container id is refused even when it sits inside a list value; children go in through
  // insert_container.
  auto refused = d.m.insert("c", list_of({MavoValue::from(ContainerID::new_root("r", ContainerType::List))}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), MavoError::Kind::ArgErr);
}

TEST(MapHandler, ClearDeletesEveryRecordedKeyInOrder) {
  Doc d;
  ASSERT_TRUE(d.m.insert("b", MavoValue::from(1)));
  ASSERT_TRUE(d.m.insert("a", MavoValue::from(1)));
  ASSERT_TRUE(d.m.delete_("b"));
  // Three ops stand here: two inserts and one delete. The clear below adds two more, one of them
  // for b, which len no longer counts.
  const int before = open_ops(d.doc);
  ASSERT_TRUE(d.m.clear());
  // a and the already deleted b.
  EXPECT_EQ(open_ops(d.doc), before + 2);
  EXPECT_EQ(*d.m.len(), 0u);
  auto slot = d.doc.inner()->txn->lock();
  const auto& hints = (*slot)->event_hints().at(d.m.container_idx());
  // Guards the index size() - 2 below, which would wrap around on a shorter list.
  ASSERT_GE(hints.size(), 2u);
  // The clear goes through the keys in sorted order, a then b, although b was inserted first.
  EXPECT_EQ(hints[hints.size() - 2].get_if<mavo_internal::txn::hint::Map>()->key.as_str(), "a");
  EXPECT_EQ(hints.back().get_if<mavo_internal::txn::hint::Map>()->key.as_str(), "b");
}

TEST(MapHandler, DetachedMap) {
  auto m = MapHandler::new_detached();
  EXPECT_EQ(m.id(), ContainerID::new_normal(ID(std::numeric_limits<mavo_common::PeerID>::max(), 0),
                                            ContainerType::Map));
  EXPECT_EQ(m.container_idx().raw(), 0x07FFFFFFu);
  ASSERT_TRUE(m.insert("a", MavoValue::from(1)));
  // Neither the equal insert nor the delete of a missing key adds an entry, so the length stays 1.
  ASSERT_TRUE(m.insert("a", MavoValue::from(1)));
  ASSERT_TRUE(m.delete_("never"));
  EXPECT_EQ(*m.len(), 1u);
  auto child = MapHandler::new_detached();
  // A detached parent keeps the child itself and returns a handle equal to it. An attached parent
  // returns a new attached handle instead.
  auto back = m.insert_container("c", child);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, child);
  // The detached child shows with the placeholder id.
  EXPECT_EQ(*m.get_value(), map_of({{"a", MavoValue::from(1)}, {"c", MavoValue::from(child.id())}}));
  // Edits through the kept handle show in the parent.
  ASSERT_TRUE(child.insert("x", MavoValue::from("y")));
  EXPECT_EQ(*m.get_deep_value(),
            map_of({{"a", MavoValue::from(1)}, {"c", map_of({{"x", MavoValue::from("y")}})}}));
  auto got = *m.get_("c");
  ASSERT_TRUE(got && got->is_handler());
  EXPECT_EQ(*got->as_handler(), Handler(child));

  // The transaction-bound forms refuse a detached map, except an unchanged value.
  MavoDoc doc = MavoDoc::new_();
  doc.start_auto_commit();
  // t refers into the locked slot, so the guard has to stay alive as long as t is used.
  auto slot = doc.inner()->txn->lock();
  mavo_internal::txn::Transaction& t = **slot;
  EXPECT_TRUE(m.insert_with_txn(t, "a", MavoValue::from(1)));
  struct Refused {
    const char* name;
    Result<void> r;
  };
  // The calls run while this array is built, and the loop below checks the stored results. The
  // value 2 differs from the stored 1, so this insert gets past the unchanged-value shortcut and
  // meets the detached check.
  const Refused refused[] = {
      {"insert", m.insert_with_txn(t, "a", MavoValue::from(2))},
      {"delete", m.delete_with_txn(t, "a")},
      {"clear", m.clear_with_txn(t)},
  };
  for (const Refused& r : refused) {
    ASSERT_FALSE(r.r) << r.name;
    EXPECT_EQ(r.r.error().to_string(),
              "The given method (inner_state) is not allowed when the container is detached. You should "
              "insert the container to the doc first.");
  }
  EXPECT_FALSE(m.insert_container_with_txn(t, "x", Handler(MapHandler::new_detached())));
  ASSERT_TRUE(m.clear());
  EXPECT_EQ(*m.len(), 0u);
}

TEST(MapHandler, NestedDetachedContentAttaches) {
  Doc d;
  auto outer = MapHandler::new_detached();
  auto inner = MapHandler::new_detached();
  auto counter = CounterHandler::new_detached();
  ASSERT_TRUE(inner.insert("leaf", MavoValue::from("v")));
  ASSERT_TRUE(inner.insert_container("n", Handler(counter)));
  ASSERT_TRUE(outer.insert("x", MavoValue::from(1)));
  ASSERT_TRUE(outer.insert_container("in", inner));
  ASSERT_TRUE(counter.increment(2));  // after the insert: still seen
  const MavoValue want =
      map_of({{"x", MavoValue::from(1)},
              {"in", map_of({{"leaf", MavoValue::from("v")}, {"n", MavoValue::from(2.0)}})}});
  EXPECT_EQ(*outer.get_deep_value(), want);

  // Attaching creates new containers under d.m and fills them from outer, inner and the counter,
  // so the deep value equals want.
  auto first = d.m.insert_container("o", outer);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->is_attached());
  EXPECT_EQ(*first->get_deep_value(), want);
  // The detached value remembers the attached state of the container that was made from it.
  EXPECT_EQ(*outer.storage().attached_state(), *first->storage().attached());
  // A second attach makes another container with the same content.
  auto second = d.m.insert_container("p", outer);
  ASSERT_TRUE(second);
  EXPECT_NE(second->id(), first->id());
  EXPECT_EQ(*second->get_deep_value(), want);
  // The detached handle stays detached; its later edits stay local.
  ASSERT_TRUE(outer.insert("x", MavoValue::from(9)));
  EXPECT_EQ(*first->get_deep_value(), want);
  EXPECT_EQ(*d.m.get_deep_value(), map_of({{"o", want}, {"p", want}}));
  // A read of the child gives an attached handler.
  auto got = *d.m.get_("o");
  ASSERT_TRUE(got && got->is_handler());
  EXPECT_EQ(got->as_handler()->id(), first->id());
  EXPECT_TRUE(got->as_handler()->is_attached());
}

TEST(MapHandler, InsertContainerTwiceMakesTwoChildren) {
  Doc d;
  auto a = d.m.insert_container("k", MapHandler::new_detached());
  auto b = d.m.insert_container("k", MapHandler::new_detached());
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->id(), b->id());
  EXPECT_EQ(**d.m.get("k"), MavoValue::from(b->id()));
  // An empty map takes one op to insert, so the two children get the counters 0 and 1, and b
  // carries 1.
  EXPECT_EQ(b->id(), ContainerID::new_normal(ID(d.doc.peer_id(), 1), ContainerType::Map));
}

TEST(MapHandler, AttachedMapCopiesItsSubtree) {
  Doc d;
  auto src = *d.m.insert_container("src", MapHandler::new_detached());
  ASSERT_TRUE(src.insert("a", MavoValue::from(1)));
  auto child = *src.insert_container("c", MapHandler::new_detached());
  ASSERT_TRUE(child.insert("z", MavoValue::from("deep")));
  // src is attached already, so its content is copied into new containers rather than linked under
  // a second key.
  auto copy = d.m.insert_container("copy", src);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->id(), src.id());
  EXPECT_EQ(*copy->get_deep_value(), *src.get_deep_value());
  auto copied_child = **copy->get("c");
  EXPECT_NE(copied_child, MavoValue::from(child.id()));
  EXPECT_EQ(**src.get("c"), MavoValue::from(child.id()));
}

TEST(MapHandler, MergeableMarkersReadAsTheirChild) {
  Doc d;
  // The marker is built from the parent id, the key and the kind. The same three parts give the
  // child id below, so a read can name the child without a stored container id.
  const MavoValue marker = mavo_common::mergeable_marker(d.m.id(), "k", ContainerType::List);
  // Written as a plain value: reads translate it.
  ASSERT_TRUE(d.m.insert("k", marker));
  const ContainerID child = ContainerID::new_mergeable(d.m.id(), "k", ContainerType::List);
  EXPECT_EQ(**d.m.get("k"), MavoValue::from(child));
  auto h = *d.m.get_("k");
  ASSERT_TRUE(h && h->is_handler());
  EXPECT_EQ(h->as_handler()->id(), child);
  EXPECT_TRUE(h->as_handler()->is_attached());
}

// Six keys and eight possible values make repeated keys and equal values frequent, so the skipping
// of unchanged values is exercised as well. Out of five draws three insert, one deletes, and one
// clears with a chance of one in ten. The seeds are fixed, so a failing run can be repeated.
TEST(MapHandler, RandomEditsAgreeWithAStdMap) {
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Doc d;
    auto detached = MapHandler::new_detached();
    std::map<std::string, MavoValue> model;
    for (int step = 0; step < 300; ++step) {
      const std::string key(1, static_cast<char>('a' + rng() % 6));
      switch (rng() % 5) {
        case 0:
          ASSERT_TRUE(d.m.delete_(key));
          ASSERT_TRUE(detached.delete_(key));
          model.erase(key);
          break;
        case 1:
          if (rng() % 10 == 0) {
            ASSERT_TRUE(d.m.clear());
            ASSERT_TRUE(detached.clear());
            model.clear();
          }
          break;
        default: {
          const MavoValue v = rng() % 2 ? MavoValue::from(static_cast<std::int64_t>(rng() % 4))
                                        : MavoValue::from(std::to_string(rng() % 4));
          ASSERT_TRUE(d.m.insert(key, v));
          ASSERT_TRUE(detached.insert(key, v));
          model[key] = v;
        }
      }
      // Commits at steps 0, 40 and so on up to 280, so later edits and reads meet committed state
      // as well as open ops.
      if (step % 40 == 0) d.doc.commit_then_renew();
    }
    std::vector<std::pair<std::string, MavoValue>> items(model.begin(), model.end());
    // Compared before the insert below, because that insert adds the key "copy" to d.m, which the
    // model does not have.
    EXPECT_EQ(*d.m.get_value(), map_of(items));
    EXPECT_EQ(*detached.get_value(), map_of(items));
    EXPECT_EQ(*d.m.len(), model.size());
    auto attached = d.m.insert_container("copy", detached);
    ASSERT_TRUE(attached);
    EXPECT_EQ(*attached->get_value(), map_of(items));
  }
}

}  // namespace
