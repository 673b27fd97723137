// Element references of imported movable-list moves and sets, checked over a
// real op log inside an import transaction; and the import preflight over a
// real op log.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mavo_common/container_id.h"
#include "mavo_internal/oplog.h"

namespace {

using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::IdLp;
using mavo_common::Lamport;
using mavo_common::MavoValue;
using mavo_common::PeerID;
using mavo_common::error::MavoError;
using mavo_internal::ContainerIdx;
using mavo_internal::SharedArena;
using mavo_internal::change::Change;
using mavo_internal::configure::Configure;
using mavo_internal::container::list::InnerListOp;
using mavo_internal::container::map::MapSet;
using mavo_internal::op::Op;
using mavo_internal::op::ValueSlice;
using mavo_internal::oplog::ChangeStore;
using mavo_internal::oplog::HistoryCacheHooks;
using mavo_internal::oplog::ImportVersionRange;
using mavo_internal::oplog::OpLog;
using mavo_internal::oplog::PendingChange;
using mavo_internal::oplog::RemoteChangeState;
using mavo_internal::oplog::pending_changes::remote_change_apply_state;
using mavo_internal::oplog::preflight::ImportPreflight;
using mavo_internal::version::Frontiers;
using mavo_internal::version::VersionVector;
namespace lo = mavo_internal::container::list::list_op;

// Stands in for the movable lists' state at the shallow root.
struct RootState final : HistoryCacheHooks {
  // The one answer given to a query, whatever list and element it names. It stays false until a
  // test sets it through Doc::root.
  bool has_elem = false;
  // Queries in the order they came. A test can thus check that the root was consulted, and with
  // what, or that it was left alone.
  std::vector<std::pair<ContainerIdx, IdLp>> asked;
  void insert_by_new_change(const Change&, bool, bool) override {}
  void clear_after_import_rollback() override {}
  void reset_to_empty(const ChangeStore&) override {}
  bool shallow_root_has_movable_list_elem(ContainerIdx list, IdLp elem) override {
    asked.emplace_back(list, elem);
    return has_elem;
  }
};

// Inserts n equal values at position 0. The op takes n counters and n lamports, so ins(0, ml, 2)
// covers counters 0 and 1 and the next op in the change has to be numbered 2.
Op ins(Counter ctr, ContainerIdx list, std::size_t n = 1) {
  std::vector<MavoValue> values(n, MavoValue::from(1));
  return Op(ctr, list, InnerListOp(lo::Insert{ValueSlice::new_(std::move(values)), 0}));
}
// Deletes one element at position 0. The target id is fixed at 1@0 and is not adjusted to the list
// or counter passed in.
Op del(Counter ctr, ContainerIdx list) {
  return Op(ctr, list, InnerListOp(lo::Delete{lo::DeleteSpanWithId{ID(1, 0), lo::DeleteSpan{0, 1}}}));
}
// A move names its element by peer and lamport (IdLp), not by peer and counter. The two numbers
// agree for peer 1 in Validated but not for the later changes in Shallow, so take care to pass a
// lamport.
Op move(Counter ctr, ContainerIdx list, IdLp elem) { return Op(ctr, list, InnerListOp(lo::Move{0, elem, 1})); }
Op set(Counter ctr, ContainerIdx list, IdLp elem) {
  return Op(ctr, list, InnerListOp(lo::Set{elem, MavoValue::from(2)}));
}

// Builds a change exactly as told. The ops keep their own counters, so the caller has to number
// the first one cnt and let the others follow without gaps, and has to pick a lamport above those
// of the deps.
Change change(PeerID peer, Counter cnt, Lamport lamport, Frontiers deps, std::vector<Op> ops) {
  Change c;
  c.id = ID(peer, cnt);
  c.lamport = lamport;
  c.deps = std::move(deps);
  for (Op& o : ops) c.ops.push_back(std::move(o));
  return c;
}

// Builds the complete error so that tests can compare it by equality. The op is written
// counter@peer and the element L, lamport, @peer: "4@1" is counter 4 of peer 1, "L5@1" is lamport
// 5 of peer 1.
MavoError not_in_history(const std::string& op, const std::string& elem) {
  return MavoError::DecodeError("Movable list op " + op + " targets element " + elem +
                                ", which is not in the list's causal history");
}

// An op log with two movable lists and a map, whose shallow-root answers
// come from `root`.
struct Doc {
  // The order of the members matters. The log is constructed from arena and config, and the
  // container indexes below are initialised by calls to reg, which uses arena, so arena has to
  // come first.
  SharedArena arena;
  Configure config;
  OpLog log{arena, config};
  ContainerIdx ml = reg("ml", ContainerType::MovableList);
  ContainerIdx ml2 = reg("ml2", ContainerType::MovableList);
  ContainerIdx text = reg("t", ContainerType::Text);
  ContainerIdx map = reg("m", ContainerType::Map);
  // Not owned: it points into the hooks handed to the log, so it must not be used after the log
  // has gone or has been given other hooks.
  RootState* root = nullptr;

  Doc() {
    auto hooks = std::make_unique<RootState>();
    // Taken before the move, since the unique_ptr is empty afterwards and the log holds the hooks
    // only through their base type.
    root = hooks.get();
    log.set_history_cache(std::move(hooks));
  }
  ContainerIdx reg(const char* name, ContainerType t) {
    return *arena.register_container(ContainerID::new_root(name, t));
  }
  // As an import does it: apply what is ready, park the rest, release what
  // became ready.
  void receive(Change c) {
    ImportVersionRange range;
    // Judged against the version the log has now, so the same change can be Waiting at one call
    // and Known at a later one.
    const RemoteChangeState s = remote_change_apply_state(log.dag().vv(), c);
    // A change the log already holds is dropped without a trace. A test that reuses an id in one
    // doc would therefore check nothing new.
    if (s.kind == RemoteChangeState::Kind::Known) return;
    if (s.kind == RemoteChangeState::Kind::Waiting) {
      // Parked under the id it is waiting for, which is how a later arrival of that id can release
      // it.
      log.push_pending_change(s.missing, PendingChange{std::move(c), 0});
      return;
    }
    // The last id has to be read before c is moved into the log on the next line. It is the
    // starting point from which try_apply_pending looks for parked changes that have become ready.
    std::vector<ID> work{c.id_last()};
    log.apply_change_from_remote(PendingChange{std::move(c), 0}, range);
    log.try_apply_pending(work, range);
  }
  // Makes len sets of the same key, one atom apiece, so the change covers counters cnt to cnt +
  // len - 1. Map ops carry no element reference and serve as neutral filler that moves counters
  // and lamports on.
  Change map_change(PeerID peer, Counter cnt, Lamport lamport, Frontiers deps, std::size_t len) const {
    std::vector<Op> ops;
    for (std::size_t i = 0; i < len; ++i) ops.push_back(Op(cnt + static_cast<Counter>(i), map, MapSet{"k", {}}));
    return change(peer, cnt, lamport, std::move(deps), std::move(ops));
  }
};

// Before the import: peer 1 inserts two elements into ml (lamports 0, 1),
// one into ml2 (2) and deletes in ml (3); peer 2, concurrently, inserts one
// element into ml (lamport 0).
struct Validated : Doc {
  // Leaves peer 1 at counter 3 and peer 2 at counter 0. The next change of peer 1 therefore starts
  // at 4@1 with lamport 4, and as its counters and lamports run side by side, lamport 2 names the
  // insert into ml2 and lamport 3 the delete. Peer 2's change has no deps and so lies outside the
  // past of peer 1's ops.
  Validated() {
    receive(change(1, 0, 0, Frontiers(), {ins(0, ml, 2), ins(2, ml2), del(3, ml)}));
    receive(change(2, 0, 0, Frontiers(), {ins(0, ml)}));
  }
};

TEST(ValidateRefs, SucceedsWithoutATransactionOrWithoutReferences) {
  Validated d;
  EXPECT_TRUE(d.log.validate_movable_list_elem_refs_in_import_scope().has_value());
  // Opens the transaction. Element references are recorded while it is open, and the check works
  // on that record.
  d.log.begin_import_rollback();
  // The deps are both heads. Their highest lamport is 3, at 1@3, so this change starts at lamport
  // 4; its two ops take 4 and 5, which is why the next change starts at 6.
  d.receive(d.map_change(3, 0, 4, Frontiers{ID(1, 3), ID(2, 0)}, 2));
  d.receive(change(3, 2, 6, Frontiers(ID(3, 1)), {ins(2, d.ml)}));
  // Confirms that map ops and a plain insert into a movable list leave no reference behind, so the
  // check below has an empty record to work on.
  EXPECT_TRUE(d.log.import_rollback()->movable_list_refs.empty());
  EXPECT_TRUE(d.log.validate_movable_list_elem_refs_in_import_scope().has_value());
}

// Runs one change per case through a transaction and then the check. An element passes when its
// peer and lamport lead to an atom of an insert into the same list and that atom is in the causal
// past of the op naming it. The refused cases break one of these conditions at a time.
TEST(ValidateRefs, OnlyInsertsIntoTheSameListInTheOpsPastAreAccepted) {
  struct Case {
    const char* name;
    // Receives the doc that will take in the change, because the container indexes have to come
    // from that doc's arena.
    std::function<Change(const Validated&)> make;
    std::optional<MavoError> error;  // none: accepted
  };
  // A lower lamport alone does not prove that an element was seen. In the "just past the op's
  // deps" case the op has lamport 10 and the element lamport 1, yet the dep 1@0 covers only the
  // first atom of that two-element insert, so L1@1 is refused.
  const Case cases[] = {
      {"same peer, earlier insert",
       [](const Validated& d) { return change(1, 4, 4, Frontiers(ID(1, 3)), {move(4, d.ml, IdLp(1, 0))}); },
       std::nullopt},
      {"same peer, second atom of an earlier insert",
       [](const Validated& d) { return change(1, 4, 4, Frontiers(ID(1, 3)), {set(4, d.ml, IdLp(1, 1))}); },
       std::nullopt},
      {"same peer, insert later in the same change",
       [](const Validated& d) {
         // The change starts at counter 4 and lamport 4, so the insert at counter 5 creates L5@1.
         // That element is in the log by the time the check runs, but the set at counter 4 came
         // before it, so the reference is still refused.
         return change(1, 4, 4, Frontiers(ID(1, 3)), {set(4, d.ml, IdLp(1, 5)), ins(5, d.ml)});
       },
       not_in_history("4@1", "L5@1")},
      {"the op itself",
       [](const Validated& d) { return change(1, 4, 4, Frontiers(ID(1, 3)), {move(4, d.ml, IdLp(1, 4))}); },
       not_in_history("4@1", "L4@1")},
      {"set on a delete op",
       [](const Validated& d) { return change(1, 4, 4, Frontiers(ID(1, 3)), {set(4, d.ml, IdLp(1, 3))}); },
       not_in_history("4@1", "L3@1")},
      {"set on an insert into another movable list",
       [](const Validated& d) { return change(1, 4, 4, Frontiers(ID(1, 3)), {set(4, d.ml, IdLp(1, 2))}); },
       not_in_history("4@1", "L2@1")},
      {"other peer's concurrent insert",
       [](const Validated& d) { return change(1, 4, 4, Frontiers(ID(1, 3)), {move(4, d.ml, IdLp(2, 0))}); },
       not_in_history("4@1", "L0@2")},
      {"other peer's insert in the op's past",
       [](const Validated& d) {
         // With both heads as deps, peer 2's insert and the second atom of peer 1's first insert
         // are both in the past, and the two references pass together.
         return change(3, 0, 4, Frontiers{ID(1, 3), ID(2, 0)}, {set(0, d.ml, IdLp(2, 0)), move(1, d.ml, IdLp(1, 1))});
       },
       std::nullopt},
      {"other peer's element just past the op's deps",
       [](const Validated& d) { return change(3, 0, 10, Frontiers(ID(1, 0)), {set(0, d.ml, IdLp(1, 1))}); },
       not_in_history("0@3", "L1@1")},
      {"element past the end of its peer's stored change",
       [](const Validated& d) { return change(3, 0, 4, Frontiers{ID(1, 3), ID(2, 0)}, {set(0, d.ml, IdLp(2, 1))}); },
       not_in_history("0@3", "L1@2")},
      {"element of a peer the history does not hold",
       [](const Validated& d) { return change(3, 0, 4, Frontiers{ID(1, 3), ID(2, 0)}, {set(0, d.ml, IdLp(9, 0))}); },
       not_in_history("0@3", "L0@9")},
  };
  for (const Case& c : cases) {
    // A fresh doc for each case: most of the changes start at 4@1, and in a shared doc the second
    // of them would count as known and be dropped.
    Validated d;
    d.log.begin_import_rollback();
    d.receive(c.make(d));
    // Guards against an empty success. Had the change been dropped or parked, no reference would
    // have been recorded and the accepted cases would pass without a check.
    ASSERT_FALSE(d.log.import_rollback()->movable_list_refs.empty()) << c.name;
    auto r = d.log.validate_movable_list_elem_refs_in_import_scope();
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), *c.error) << c.name << ": " << r.error().to_string();
    } else {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a successful result.
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().to_string();
    }
    // The check takes the references out of the transaction whether it accepts or refuses them.
    EXPECT_TRUE(d.log.import_rollback()->movable_list_refs.empty()) << c.name << ": refs are taken";
    EXPECT_TRUE(d.root->asked.empty()) << c.name << ": no shallow root to ask";
  }
}

// Both ops of the first change name unacceptable elements: L0@2 is concurrent and peer 9 is
// unknown. The error names the first op, and the second reference must not come back to fail a
// later check.
TEST(ValidateRefs, TheFirstRefusalEndsItAndASecondCallChecksOnlyNewReferences) {
  Validated d;
  d.log.begin_import_rollback();
  d.receive(change(1, 4, 4, Frontiers(ID(1, 3)), {move(4, d.ml, IdLp(2, 0)), set(5, d.ml, IdLp(9, 0))}));
  auto first = d.log.validate_movable_list_elem_refs_in_import_scope();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), not_in_history("4@1", "L0@2"));
  EXPECT_TRUE(d.log.import_rollback()->movable_list_refs.empty()) << "unchecked references are dropped too";

  // The refusal has not undone the change: counters 4 and 5 are still in the log, so this one
  // starts at 6 and depends on 1@5. Its reference is good, and success here shows that the one to
  // L0@9 is gone.
  d.receive(change(1, 6, 6, Frontiers(ID(1, 5)), {move(6, d.ml, IdLp(1, 0))}));
  EXPECT_TRUE(d.log.validate_movable_list_elem_refs_in_import_scope().has_value());
  // Ends the transaction, after which the check has nothing to look at and succeeds, as it does
  // before a transaction is opened.
  d.log.commit_import_rollback();
  EXPECT_TRUE(d.log.validate_movable_list_elem_refs_in_import_scope().has_value());
}

TEST(ValidateRefs, ARecordedCorruptBlockWinsOnlyOverElementsThatCannotBeFound) {
  Validated d;
  // Puts a failure on record directly, without feeding the store a damaged block. Peer 7 has no
  // changes in this log, which the second half of the test relies on.
  d.log.change_store().parse_failures()->record(ID(7, 0), MavoError::DecodeError("bad block"));
  // Copied now, so that the final comparison is made with the error as it stood before the import.
  const MavoError recorded = *d.log.change_store().corrupt_block_error();
  d.log.begin_import_rollback();
  d.receive(change(3, 0, 4, Frontiers{ID(1, 3), ID(2, 0)}, {set(0, d.ml, IdLp(2, 0))}));
  EXPECT_TRUE(d.log.validate_movable_list_elem_refs_in_import_scope().has_value()) << "found elements need no block";
  // L0@7 cannot be found, and with a failure on record its absence from the readable history
  // proves nothing. The recorded error is reported in place of the "not in the list's causal
  // history" one.
  d.receive(change(3, 1, 5, Frontiers(ID(3, 0)), {set(1, d.ml, IdLp(7, 0))}));
  auto r = d.log.validate_movable_list_elem_refs_in_import_scope();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), recorded);
}

// An op log loaded from a store cut at a shallow root: peer 1's counters
// 0..3 (lamports 0..3) lie before the root and are held by no stored change;
// its stored change 1@4 has lamports 7 and 8.
struct Shallow : Doc {
  // Builds the full history in a second doc and passes it on as bytes. Peer 1 has 0..3 (lamports
  // 0..3), peer 2 has 0..2 (4..6), peer 1 goes on with 4..5 (7, 8) and peer 2 with 3..4 (9, 10).
  // The heads seen from here are thus 1@5 and 2@4, and a change on top of them starts at lamport
  // 11.
  Shallow() {
    Doc src;
    src.receive(src.map_change(1, 0, 0, Frontiers(), 4));
    src.receive(src.map_change(2, 0, 4, Frontiers(ID(1, 3)), 3));
    src.receive(src.map_change(1, 4, 7, Frontiers{ID(1, 3), ID(2, 2)}, 2));
    src.receive(src.map_change(2, 3, 9, Frontiers(ID(1, 5)), 2));
    // The counters are exclusive ends: 4 leaves out peer 1's 0..3 and 3 leaves out peer 2's 0..2,
    // so the stored history starts at 1@4.
    VersionVector root;
    root.insert(1, 4);
    root.insert(2, 3);
    const auto bytes = src.log.change_store()
                           .export_from(root, Frontiers(ID(1, 4)), src.log.dag().vv(), src.log.dag().frontiers())
                           .value();
    auto decoded = log.decode_change_store(bytes);
    EXPECT_TRUE(decoded.has_value()) << decoded.error().to_string();
    // Without a shallow root the tests built on this struct would take the ordinary path and say
    // nothing about the root.
    EXPECT_TRUE(log.dag().has_shallow_root());
  }
};

// L2@1 lies before the cut, where no stored change can tell what it was, so the verdict is the
// root state's. L11@1 has the same lamport as the op that names it; an element has to be older
// than the op, so it is refused before the root is asked.
TEST(ValidateRefs, ElementsBeforeTheShallowRootAreAcceptedWhenTheRootStateHoldsThem) {
  struct Case {
    const char* name;
    bool root_has_elem;
    IdLp elem;
    // Checked apart from the verdict, since a refusal looks the same whether or not the root was
    // consulted.
    bool asked;
    bool accepted;
  };
  const Case cases[] = {
      {"held at the root", true, IdLp(1, 2), true, true},
      {"not held at the root", false, IdLp(1, 2), true, false},
      {"held, but not below the op's lamport", true, IdLp(1, 11), false, false},
  };
  for (const Case& c : cases) {
    Shallow d;
    d.root->has_elem = c.root_has_elem;
    d.log.begin_import_rollback();
    d.receive(change(3, 0, 11, Frontiers{ID(1, 5), ID(2, 4)}, {set(0, d.ml, c.elem)}));
    auto r = d.log.validate_movable_list_elem_refs_in_import_scope();
    EXPECT_EQ(r.has_value(), c.accepted) << c.name;
    if (!r) {
      EXPECT_EQ(r.error(), not_in_history("0@3", c.elem.to_string())) << c.name;
    }
    if (c.asked) {
      // Exactly one query is expected, carrying the op's own list and the element unchanged.
      EXPECT_EQ(d.root->asked, (std::vector<std::pair<ContainerIdx, IdLp>>{{d.ml, c.elem}})) << c.name;
    } else {
      EXPECT_TRUE(d.root->asked.empty()) << c.name;
    }
  }
}

// ---- the preflight over a real op log ----

TEST(PreflightOverAnOpLog, AnswersFromTheGraphAndThePendingChanges) {
  struct Case {
    const char* name;
    bool detached;
    // Makes the batch after setting up the doc (which may park changes).
    std::function<std::vector<Change>(Doc&)> batch;
    // In order: a change can be applied, some deps lie before the shallow root, a rollback guard
    // is needed.
    ImportPreflight want;
  };
  // The doc starts with peer 1's counters 0..2, so a dep on 1@2 is met while 5@0 is missing. When
  // attached, a text insert asks for the guard; when detached, inserts do not but a movable-list
  // set does.
  const Case cases[] = {
      {"empty batch", false, [](Doc&) { return std::vector<Change>(); }, {false, false, false}},
      {"fully known batch", false,
       [](Doc& d) {
         // The same three atoms as the base change, cut into two changes. Being known goes by id
         // and length, so it does not matter that the division differs.
         std::vector<Change> b;
         b.push_back(d.map_change(1, 0, 0, Frontiers(), 2));
         b.push_back(change(1, 2, 2, Frontiers(ID(1, 1)), {ins(2, d.text)}));
         return b;
       },
       {false, false, false}},
      {"missing dep: guarded, not applicable", false,
       [](Doc& d) {
         // Nothing can be applied while 5@0 is missing, yet the guard is asked for: the ops of a
         // new change count even when it has to wait.
         std::vector<Change> b;
         b.push_back(change(2, 0, 9, Frontiers(ID(5, 0)), {ins(0, d.text)}));
         return b;
       },
       {false, false, true}},
      {"applicable map ops, nothing pending", false,
       [](Doc& d) {
         std::vector<Change> b;
         b.push_back(d.map_change(2, 0, 3, Frontiers(ID(1, 2)), 2));
         return b;
       },
       {true, false, false}},
      {"detached: text and list inserts are not guarded", true,
       [](Doc& d) {
         std::vector<Change> b;
         b.push_back(change(2, 0, 3, Frontiers(ID(1, 2)), {ins(0, d.text), ins(1, d.ml)}));
         return b;
       },
       {true, false, false}},
      {"detached: one movable-list set is", true,
       [](Doc& d) {
         std::vector<Change> b;
         b.push_back(change(2, 0, 3, Frontiers(ID(1, 2)), {ins(0, d.text), set(1, d.ml, IdLp(1, 0))}));
         return b;
       },
       {true, false, true}},
      {"applicable map ops release a parked movable-list set", true,
       [](Doc& d) {
         // Parks a set that waits for 2@1. The batch brings 2@0 and 2@1, and though it holds only
         // map ops itself, applying it could release the set, so the guard is needed.
         d.receive(change(3, 0, 9, Frontiers(ID(2, 1)), {set(0, d.ml, IdLp(1, 0))}));
         std::vector<Change> b;
         b.push_back(d.map_change(2, 0, 3, Frontiers(ID(1, 2)), 2));
         return b;
       },
       {true, false, true}},
      {"a parked set is not consulted without an applicable change", true,
       [](Doc& d) {
         // The same parked set, but here the batch waits for 5@0. With nothing applied nothing can
         // be released, so the parked set does not count.
         d.receive(change(3, 0, 9, Frontiers(ID(2, 1)), {set(0, d.ml, IdLp(1, 0))}));
         std::vector<Change> b;
         b.push_back(d.map_change(4, 0, 9, Frontiers(ID(5, 0)), 1));
         return b;
       },
       {false, false, false}},
  };
  for (const Case& c : cases) {
    Doc d;
    // Peer 1: two map ops and a text insertion.
    Change base = d.map_change(1, 0, 0, Frontiers(), 2);
    // Counter 2 continues the two map ops, making one change of three atoms that ends at 1@2, the
    // dep used by the batches.
    base.ops.push_back(ins(2, d.text));
    d.receive(std::move(base));
    const std::vector<Change> batch = c.batch(d);
    auto r = d.log.preflight_import_changes(batch, c.detached);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.want) << c.name << ": got " << r->has_applicable_change << r->deps_before_shallow_root
                          << r->needs_rollback_guard;
  }
}

TEST(PreflightOverAnOpLog, DepsBeforeTheShallowRootContributeNothingElse) {
  Shallow d;
  std::vector<Change> batch;
  // 1@1 lies before the root. The text insert and the movable-list set would normally call for a
  // guard, but such a change sets the middle answer and adds nothing to the other two.
  batch.push_back(change(3, 0, 2, Frontiers(ID(1, 1)), {ins(0, d.text), set(1, d.ml, IdLp(1, 0))}));
  EXPECT_EQ(d.log.preflight_import_changes(batch, false).value(), (ImportPreflight{false, true, false}));
  // The answers are gathered over the whole batch: this change sits on the heads and can be
  // applied, while the earlier one still sets the middle answer.
  batch.push_back(d.map_change(3, 0, 11, Frontiers{ID(1, 5), ID(2, 4)}, 1));
  EXPECT_EQ(d.log.preflight_import_changes(batch, false).value(), (ImportPreflight{true, true, false}));
}

}  // namespace
