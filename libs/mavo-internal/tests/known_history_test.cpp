/*
 * Checks how changes arriving by import are compared with stored ones, cut down to their new part
 * and tested for gaps in their counters. Value rules come first, because op comparison builds on
 * them; op comparison then feeds the search for the first mismatching counter. Those op tests
 * share a fixture with two arenas, and each op has to be read through the arena it was made with.
 * The trimming and continuity tests need no arena and judge changes by peer, counter, deps and a
 * version vector. Most checks loop over tables of named cases, so a failure prints the case name.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mavo_common/container_id.h"
#include "mavo_internal/arena.h"
#include "mavo_internal/oplog/known_history.h"

namespace {

using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::IdLp;
using mavo_common::MavoValue;
using mavo_internal::Change;
using mavo_internal::ContainerIdx;
using mavo_internal::SharedArena;
using mavo_internal::container::list::DeleteSpan;
using mavo_internal::container::list::DeleteSpanWithId;
using mavo_internal::container::list::InnerListOp;
using mavo_internal::container::map::MapSet;
using mavo_internal::op::Op;
using mavo_internal::op::ValueSlice;
using mavo_internal::version::VersionVector;
namespace kh = mavo_internal::oplog::known_history;
namespace lo = mavo_internal::container::list::list_op;

MavoValue list_of(std::vector<MavoValue> v) { return MavoValue::from(mavo_common::value::MavoListValue::from(std::move(v))); }

// `lenient_eq` is the answer expected in lenient mode for both argument orders. The strict answer
// is not stored, since the test takes it from `==` on the values.
struct ValueCase {
  const char* name;
  MavoValue a, b;
  bool lenient_eq;
};

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<ValueCase> value_cases() {
  // A container reference written as a string: the prefix followed by the id of root map "m". The
  // case using it pairs it with a list named "other" and still expects equality, so the lenient
  // rule does not compare which container is meant. Without the prefix, "m" is ordinary text and
  // equals no container.
  const std::string cid = std::string(mavo_common::kContainerValueStringPrefix) +
                          ContainerID::new_root("m", ContainerType::Map).to_string();
  // The huge ints are 2^60 and 2^60 + 1. A double has 53 significant bits, so neighbouring doubles
  // near 2^60 are 256 apart and both ints round to the same one. 5 and 6 stay distinct as doubles,
  // so leniency does not make them equal.
  return {
      {"int_and_double", MavoValue::from(3), MavoValue::from(3.0), true},
      {"int_and_other_double", MavoValue::from(3), MavoValue::from(3.5), false},
      {"null_and_infinity", MavoValue(), MavoValue::from(kInf), true},
      {"null_and_nan", MavoValue::from(kNaN), MavoValue(), true},
      {"null_and_finite", MavoValue(), MavoValue::from(0.0), false},
      {"binary_and_byte_list", MavoValue::from(std::vector<std::uint8_t>{1, 2}),
       list_of({MavoValue::from(1), MavoValue::from(2.0)}), true},
      {"binary_and_longer_list", MavoValue::from(std::vector<std::uint8_t>{1}),
       list_of({MavoValue::from(1), MavoValue::from(2)}), false},
      {"huge_ints_same_double", MavoValue::from(std::int64_t{1} << 60),
       MavoValue::from((std::int64_t{1} << 60) + 1), true},
      {"small_ints_differ", MavoValue::from(5), MavoValue::from(6), false},
      {"reference_string_and_container", MavoValue::from(cid),
       MavoValue::from(ContainerID::new_root("other", ContainerType::List)), true},
      {"plain_string_and_container", MavoValue::from("m"),
       MavoValue::from(ContainerID::new_root("m", ContainerType::Map)), false},
      {"nested_lists", list_of({list_of({MavoValue::from(1)})}), list_of({list_of({MavoValue::from(1.0)})}),
       true},
  };
}

TEST(ImportedValues, LenientRulesOnlyWhenAsked) {
  for (const ValueCase& c : value_cases()) {
    EXPECT_EQ(kh::ImportedValues::eq(true, c.a, c.b), c.lenient_eq) << c.name;
    EXPECT_EQ(kh::ImportedValues::eq(true, c.b, c.a), c.lenient_eq) << c.name << " reversed";
    // Strict mode must agree with `==` for every pair, including those that lenient mode accepts.
    EXPECT_EQ(kh::ImportedValues::eq(false, c.a, c.b), c.a == c.b) << c.name;
  }
  // The loop would still pass if `==` itself treated 3 and 3.0 as equal, so this pins the strict
  // answer directly.
  EXPECT_FALSE(kh::ImportedValues::eq(false, MavoValue::from(3), MavoValue::from(3.0)));
}

// Two arenas that register the same containers in different orders, as an
// import decoded apart from the document does.
class TwoArenas : public testing::Test {
 protected:
  // The order of registration is the point here: text then list in one arena, list then text in
  // the other. Using the same order would give matching indexes and hide a comparison that forgets
  // to resolve them.
  void SetUp() override {
    stored_text = *stored.register_container(ContainerID::new_root("t", ContainerType::Text));
    stored_list = *stored.register_container(ContainerID::new_root("l", ContainerType::List));
    in_list = *incoming.register_container(ContainerID::new_root("l", ContainerType::List));
    in_text = *incoming.register_container(ContainerID::new_root("t", ContainerType::Text));
  }
  // Each value takes one counter, so three values at counter 0 cover 0, 1 and 2, and the next op
  // of the change starts at 3.
  static Op insert(ContainerIdx c, Counter ctr, std::vector<MavoValue> values, std::size_t pos = 0) {
    return Op(ctr, c, InnerListOp(lo::Insert{ValueSlice::new_(std::move(values)), pos}));
  }
  // The deleted id is fixed at counter 0 of peer 7, which leaves position and signed length as the
  // only differences between two deletes.
  static Op del(ContainerIdx c, Counter ctr, std::int64_t pos, std::int64_t len) {
    return Op(ctr, c, InnerListOp(lo::Delete{DeleteSpanWithId{ID(7, 0), DeleteSpan::new_(pos, len)}}));
  }
  // The string is stored in `arena`, so `c` must be an index from that same arena. The insert
  // position starts as 0; a test that needs another one sets it afterwards.
  Op text(const SharedArena& arena, ContainerIdx c, Counter ctr, const std::string& s) {
    auto [slice, range] = arena.alloc_str_with_slice(s);
    return Op(ctr, c, InnerListOp(lo::InsertText{slice, static_cast<std::uint32_t>(s.size()), 0}));
  }
  // Every change belongs to peer 1. Ops are kept in the order given, so callers pass them by
  // rising counter.
  static Change change(Counter ctr, std::vector<Op> ops) {
    Change c;
    c.id = ID(1, ctr);
    for (auto& o : ops) c.ops.push_back(std::move(o));
    return c;
  }

  // An index has meaning only together with the arena its name begins with; passing `in_list` with
  // `stored` would name another container.
  SharedArena stored, incoming;
  ContainerIdx stored_text, stored_list, in_text, in_list;
};

TEST_F(TwoArenas, OpsCompareByContainerIdNotIndex) {
  const Op a = insert(in_list, 0, {MavoValue::from(1)});
  const Op b = insert(stored_list, 0, {MavoValue::from(1)});
  // Guards the setup: if both indexes were equal, the next check would also pass for a comparison
  // by raw index.
  EXPECT_NE(a.container, b.container);
  EXPECT_TRUE(kh::op_eq(incoming, stored, false, a, b));
  // Same index in the two arenas, but another container.
  EXPECT_FALSE(kh::op_eq(incoming, stored, false, insert(in_list, 0, {MavoValue::from(1)}),
                         insert(stored_text, 0, {MavoValue::from(1)})));
  // Indexes neither arena can name prove nothing.
  const ContainerIdx ghost = ContainerIdx::from_index_and_type(500, ContainerType::List);
  // Both ops are identical in every field, yet the answer is false, because index 500 was
  // registered in neither arena and resolves to no container id.
  EXPECT_FALSE(kh::op_eq(incoming, stored, false, insert(ghost, 0, {MavoValue::from(1)}),
                         insert(ghost, 0, {MavoValue::from(1)})));
}

TEST_F(TwoArenas, ContentRules) {
  // The sign of the length gives the direction of the delete. Over a single item both directions
  // remove the same one, so 1 and -1 agree.
  EXPECT_TRUE(kh::op_eq(incoming, stored, false, del(in_list, 0, 4, 1), del(stored_list, 0, 4, -1)));
  // With two items the direction matters: 2 from position 4 runs forward over 4 and 5, while -2
  // runs backward over 4 and 3.
  EXPECT_FALSE(kh::op_eq(incoming, stored, false, del(in_list, 0, 4, 2), del(stored_list, 0, 4, -2)));
  EXPECT_TRUE(kh::op_eq(incoming, stored, false, text(incoming, in_text, 0, "héllo"),
                        text(stored, stored_text, 0, "héllo")));
  EXPECT_FALSE(kh::op_eq(incoming, stored, false, text(incoming, in_text, 0, "hello"),
                         text(stored, stored_text, 0, "hallo")));
  // Different list kinds of the same length.
  EXPECT_FALSE(kh::op_eq(incoming, stored, false, insert(in_list, 0, {MavoValue::from(1)}),
                         del(stored_list, 0, 0, 1)));
  // The id and lamport pair is the same in both sets, so only int against double can decide, which
  // shows that the lenient flag reaches values inside ops.
  const Op set_int(0, in_list, InnerListOp(lo::Set{IdLp(3, 4), MavoValue::from(2)}));
  const Op set_dbl(0, stored_list, InnerListOp(lo::Set{IdLp(3, 4), MavoValue::from(2.0)}));
  EXPECT_FALSE(kh::op_eq(incoming, stored, false, set_int, set_dbl));
  EXPECT_TRUE(kh::op_eq(incoming, stored, true, set_int, set_dbl));
}

// The range is half-open, from `start` up to but not including `end`. `expected` is the first
// counter that disagrees, or nullopt if none does.
struct MismatchCase {
  const char* name;
  Counter start, end;
  bool second_value_differs;
  std::optional<Counter> expected;
};

TEST_F(TwoArenas, FirstMismatch) {
  // The changed value is at index 1 of the insert at counter 0, hence mismatch 1, which the range
  // 0 to 1 stops short of. Stored ops cover 3 values and 3 letters, counters 0 to 5, so 6 is the
  // first counter without a counterpart.
  const MismatchCase cases[] = {
      {"empty_range", 5, 5, true, std::nullopt},
      {"same_ops", 0, 6, false, std::nullopt},
      {"second_value_changed", 0, 6, true, 1},
      {"range_before_the_change", 0, 1, true, std::nullopt},
      {"range_past_the_stored_ops", 3, 9, false, 6},
  };
  for (const MismatchCase& c : cases) {
    const MavoValue second = MavoValue::from(c.second_value_differs ? 99 : 2);
    Change in = change(0, {insert(in_list, 0, {MavoValue::from(1), second, MavoValue::from(3)}),
                           text(incoming, in_text, 3, "abc"), text(incoming, in_text, 6, "zzz")});
    // No stored op answers the incoming "zzz" at counter 6; that is what the last case runs into.
    Change st = change(0, {insert(stored_list, 0, {MavoValue::from(1), MavoValue::from(2), MavoValue::from(3)}),
                           text(stored, stored_text, 3, "abc")});
    EXPECT_EQ(kh::first_mismatch(incoming, stored, false, in, st, c.start, c.end), c.expected) << c.name;
  }
  // Runs cut differently on the two sides still agree.
  Change in = change(0, {text(incoming, in_text, 0, "ab"), text(incoming, in_text, 2, "cd")});
  Change st = change(0, {text(stored, stored_text, 0, "abcd")});
  st.ops[0].content.get_if<InnerListOp>()->get_if<lo::InsertText>()->pos = 0;
  // "cd" starts at counter 2, two letters into the stored "abcd" at position 0, so its position
  // must be 2 for the two runs to line up.
  in.ops[1].content.get_if<InnerListOp>()->get_if<lo::InsertText>()->pos = 2;
  EXPECT_EQ(kh::first_mismatch(incoming, stored, false, in, st, 0, 4), std::nullopt);
}

TEST(OpCursor, FirstOpEndingAboveTheCounter) {
  Change c;
  c.id = ID(1, 0);
  c.ops.push_back(Op(0, ContainerIdx(), MapSet{"a", MavoValue::from(1)}));
  c.ops.push_back(Op(1, ContainerIdx(), MapSet{"b", MavoValue::from(1)}));
  // Op 0 ends at counter 1, which is above 0 but not above 1, so counter 1 moves on to op 1. Past
  // the last op the index equals the number of ops, and must be checked before it is used.
  EXPECT_EQ(kh::OpCursor::new_(c, 0).index, 0u);
  EXPECT_EQ(kh::OpCursor::new_(c, 1).index, 1u);
  EXPECT_EQ(kh::OpCursor::new_(c, 5).index, 2u);
}

// Each op takes one counter, so the change covers `start` up to `start + ops`. An empty
// `kept_start` means nothing of it is left.
struct TrimCase {
  const char* name;
  Counter start;
  int ops;
  Counter known;  // 0: the peer is unknown
  std::optional<Counter> kept_start;
};

TEST(TrimKnownPart, DropsKnownAndCutsOverlap) {
  // `known` is an exclusive end. A change over 2, 3 and 4 is therefore fully known at 5, while one
  // over 3 to 6 loses 3 and 4 and keeps 5 and 6.
  const TrimCase cases[] = {
      {"unknown_peer", 0, 3, 0, 0},
      {"starts_at_known", 5, 3, 5, 5},
      {"fully_known", 0, 2, 5, std::nullopt},
      {"ends_at_known", 2, 3, 5, std::nullopt},
      {"two_ops_before_known", 3, 4, 5, 5},
      {"no_ops_below_known", 2, 0, 5, std::nullopt},
  };
  for (const TrimCase& c : cases) {
    Change ch;
    ch.id = ID(1, c.start);
    ch.lamport = 10;
    for (int i = 0; i < c.ops; ++i) {
      ch.ops.push_back(Op(c.start + i, ContainerIdx(), MapSet{"k", MavoValue::from(i)}));
    }
    VersionVector vv;
    if (c.known > 0) vv.insert(1, c.known);
    // A high counter for another peer must have no effect, since only the entry of the change's
    // own peer counts.
    vv.insert(2, 100);
    auto out = kh::trim_known_part(ch, vv);
    ASSERT_EQ(out.has_value(), c.kept_start.has_value()) << c.name;
    if (!out) continue;
    EXPECT_EQ(out->id, ID(1, *c.kept_start)) << c.name;
    // Trimming cuts from the front only, so the end stays put and the lamport grows by the number
    // of counters dropped: 10 becomes 12 when the start moves from 3 to 5.
    EXPECT_EQ(out->ctr_end(), ch.ctr_end()) << c.name;
    EXPECT_EQ(out->lamport, ch.lamport + static_cast<mavo_common::Lamport>(*c.kept_start - c.start)) << c.name;
  }
}

}  // namespace

#include "mavo_internal/oplog/trim.h"

namespace {

// Answers that no deps lie before a shallow root, so the outcome rests on the version vector and
// the batch alone.
struct NoShallowRoot {
  base::Result<bool, mavo_common::error::MavoError> try_import_deps_before_shallow_root(
      const mavo_internal::version::Frontiers&) const {
    return false;
  }
};

TEST(TrimContinuity, ChangeThatSkipsCountersIsRefused) {
  auto make = [](mavo_common::PeerID p, Counter ctr, std::vector<ID> deps) {
    Change c;
    c.id = ID(p, ctr);
    c.deps = mavo_internal::version::Frontiers::from(deps);
    c.ops.push_back(Op(ctr, ContainerIdx(), MapSet{"k", MavoValue::from(1)}));
    return c;
  };
  VersionVector known;
  // Counters 0 to 2 of peer 2 are known, so a dep on 2@2 is present and one on 7@2 is missing.
  known.insert(2, 3);
  const NoShallowRoot dag;
  // A new peer starting at 5 with every dep present.
  std::vector<Change> gap{make(9, 5, {ID(2, 2)})};
  auto r = mavo_internal::oplog::trim::check_changes_continue_counters(std::span<const Change>(gap), known, dag);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(),
            "Decode error: (Invalid change 5@9: its deps are present but 4@9 is not, so it skips counters of its peer)");
  // Missing deps wait instead; changes of the batch continue each other.
  std::vector<Change> ok{make(9, 5, {ID(2, 7)}), make(9, 0, {}), make(9, 1, {ID(9, 0)})};
  // 5@9 passes although 4@9 is absent, because its dep 7@2 is missing too. 1@9 passes because 0@9
  // is in the same batch.
  EXPECT_TRUE(mavo_internal::oplog::trim::check_changes_continue_counters(std::span<const Change>(ok), known, dag));
}

}  // namespace
