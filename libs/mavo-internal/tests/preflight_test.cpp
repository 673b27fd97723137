/*
 * Checks the three answers of the import preflight against a fake graph and a fake set of pending
 * changes, so that each answer can be steered by a dep's peer number or a flag. The cases share a
 * version vector in which peer 1 is known up to counter 5: a one-op change at 0 is old and one at
 * 5 is new. The call count kept by the fake graph shows that old or empty batches are settled
 * without consulting it. Further tests cover an error from the graph and the guard rule for single
 * ops.
 */
#include <optional>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "mavo_internal/container/list/list_op.h"
#include "mavo_internal/container/map/map_content.h"
#include "mavo_internal/oplog/preflight.h"

namespace {

using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_common::IdLp;
using mavo_common::Lamport;
using mavo_common::MavoValue;
using mavo_common::error::MavoError;
using mavo_internal::Change;
using mavo_internal::ContainerIdx;
using mavo_internal::container::list::InnerListOp;
using mavo_internal::container::map::MapSet;
using mavo_internal::op::Op;
using mavo_internal::op::ValueSlice;
using mavo_internal::version::Frontiers;
using mavo_internal::version::VersionVector;
using namespace mavo_internal::oplog::preflight;
namespace lo = mavo_internal::container::list::list_op;

// Deps on peer 66 lie before the shallow root; deps on peer 77 are unknown.
struct FakeDag {
  // Mutable because the query that counts itself is const.
  mutable int asked = 0;
  bool fail = false;
  // The failure is reported before the deps are looked at, so it reaches even a change with no
  // deps. Otherwise a single dep on peer 66 is enough for true, and empty deps give false.
  base::Result<bool, MavoError> try_import_deps_before_shallow_root(const Frontiers& deps) const {
    ++asked;
    if (fail) return base::Err(MavoError::DecodeError("cannot parse change block 0@5: bad"));
    for (const ID d : deps) {
      if (d.peer == 66) return true;
    }
    return false;
  }
  // An empty optional is a successful answer meaning that a dep is unknown and the change has to
  // wait. It is kept apart from an error, which would end the preflight.
  base::Result<std::optional<Lamport>, MavoError> try_get_change_lamport_from_deps(const Frontiers& deps) const {
    for (const ID d : deps) {
      if (d.peer == 77) return std::optional<Lamport>();
    }
    return std::optional<Lamport>(1);
  }
};

struct FakePending {
  // Two separate answers, one for detached and one for attached. A case written {false, true}
  // therefore reports pending ops only when attached.
  bool movable_ops = false, list_ops = false;
  mutable int asked = 0;
  bool has_import_rollback_ops(bool detached) const {
    ++asked;
    return detached ? movable_ops : list_ops;
  }
};

// The index is 0 for each type, so containers differ here by type alone.
ContainerIdx idx(ContainerType t) { return ContainerIdx::from_index_and_type(0, t); }

Op map_op() { return Op(0, idx(ContainerType::Map), MapSet{"k", MavoValue::from(1)}); }
// Inserts one value into a List container. Like the other two builders it leaves the counter at 0
// for change() to fill in.
Op text_op() { return Op(0, idx(ContainerType::List), InnerListOp(lo::Insert{ValueSlice::new_({MavoValue::from(1)}), 0})); }
Op movable_set() { return Op(0, idx(ContainerType::MovableList), InnerListOp(lo::Set{IdLp(1, 0), MavoValue::from(1)})); }

// Numbers the ops ctr, ctr + 1 and so on, which is right only while each op is a single atom, as
// the three builders above make them. The peer is fixed at 1 to match the version vector of the
// tests.
Change change(std::int32_t ctr, std::vector<ID> deps, std::vector<Op> ops) {
  Change c;
  c.id = ID(1, ctr);
  c.deps = Frontiers::from(deps);
  for (std::size_t i = 0; i < ops.size(); ++i) {
    ops[i].counter = ctr + static_cast<std::int32_t>(i);
    c.ops.push_back(std::move(ops[i]));
  }
  return c;
}

struct Case {
  const char* name;
  std::vector<Change> changes;
  bool detached;
  FakePending pending;
  ImportPreflight expected;
};

TEST(Preflight, Answers) {
  // Reading one row: in "attached_map_ops_release_pending_list_ops" the map op needs no guard
  // itself, but the change can be applied and the pending side answers true for attached, so the
  // third answer becomes true. With the dep on peer 77 the change waits, and the same pending
  // flags have no effect.
  const Case cases[] = {
      {"empty_batch", {}, false, {true, true}, {false, false, false}},
      {"fully_known", {change(0, {}, {text_op()})}, false, {true, true}, {false, false, false}},
      {"deps_before_shallow_root_count_nothing_else", {change(5, {ID(66, 1)}, {text_op()})}, false, {true, true},
       {false, true, false}},
      {"missing_dep_still_guards", {change(5, {ID(77, 1)}, {text_op()})}, false, {}, {false, false, true}},
      {"detached_list_ops_unguarded", {change(5, {}, {text_op()})}, true, {}, {true, false, false}},
      {"detached_movable_set_guarded", {change(5, {}, {text_op(), movable_set()})}, true, {}, {true, false, true}},
      {"attached_map_ops", {change(5, {}, {map_op()})}, false, {}, {true, false, false}},
      {"attached_map_ops_release_pending_list_ops", {change(5, {}, {map_op()})}, false, {false, true},
       {true, false, true}},
      {"waiting_change_does_not_ask_pending", {change(5, {ID(77, 1)}, {map_op()})}, false, {true, true},
       {false, false, false}},
  };
  for (const Case& c : cases) {
    VersionVector vv;
    vv.insert(1, 5);
    FakeDag dag;
    auto r = preflight_import_changes(std::span<const Change>(c.changes), c.detached, vv, dag, c.pending);
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(*r, c.expected) << c.name;
    // The std::string makes this a comparison of contents; two plain const char* would be compared
    // by address.
    if (c.changes.empty() || c.name == std::string("fully_known")) {
      EXPECT_EQ(dag.asked, 0) << c.name;
    }
  }
}

TEST(Preflight, GraphErrorIsReturned) {
  // Left empty so that the change at counter 0 counts as new and the preflight gets as far as
  // asking the graph.
  VersionVector vv;
  FakeDag dag;
  dag.fail = true;
  FakePending pending;
  std::vector<Change> changes{change(0, {}, {map_op()})};
  auto r = preflight_import_changes(std::span<const Change>(changes), false, vv, dag, pending);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "Decode error: (cannot parse change block 0@5: bad)");
}

// The same map payload is put in unknown, counter and tree containers with different outcomes, so
// it is the container's type that decides for them. The last two lines show the detached rule: a
// movable-list set passes, a list insert does not.
TEST(Preflight, GuardTestByContainerCode) {
  const ContainerIdx unknown = ContainerIdx::from_raw(17u << 27);
  EXPECT_FALSE(passes_rollback_guard(Op(0, unknown, MapSet{}), false));
  EXPECT_FALSE(passes_rollback_guard(Op(0, idx(ContainerType::Counter), MapSet{}), false));
  EXPECT_TRUE(passes_rollback_guard(Op(0, idx(ContainerType::Tree), MapSet{}), false));
  EXPECT_TRUE(passes_rollback_guard(movable_set(), true));
  EXPECT_FALSE(passes_rollback_guard(text_op(), true));
}

}  // namespace
