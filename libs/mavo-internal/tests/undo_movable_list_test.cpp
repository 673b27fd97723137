// Movable-list undo without a document: touched-element scopes over a real
// op log, and capture, anchor completion, planning and native application
// over a fake document whose list versions are real movable-list states.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/panic.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/undo/movable_list.h"
#include "mavo_internal/undo/movable_list_plan.h"

namespace {

using namespace mavo_internal;
using namespace mavo_internal::undo::movable_list;
using mavo_common::ContainerType;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::Lamport;
using mavo_common::PeerID;
using state::movable_list_state::ListIndexKind;
using undo::DiffBatch;
namespace lo = container::list::list_op;

// ---- scopes over an op log ----

op::Op ml_insert(Counter ctr, ContainerIdx list, std::size_t n) {
  // One op of n elements covers n counters and n lamports, so a change holding only ml_insert(0,
  // list, 3) uses counters 0 to 2. Every value is 1 because the scope tests look only at
  // identities.
  std::vector<MavoValue> values(n, MavoValue::from(1));
  return op::Op(ctr, list, container::list::InnerListOp(lo::Insert{op::ValueSlice::new_(std::move(values)), 0}));
}
op::Op ml_op(Counter ctr, ContainerIdx list, container::list::InnerListOp content) {
  return op::Op(ctr, list, std::move(content));
}
// The caller picks counters and lamports by hand. The ops must carry consecutive counters starting
// at cnt, with the length of each run counted in.
change::Change make_change(PeerID peer, Counter cnt, Lamport lamport, Frontiers deps, std::vector<op::Op> ops) {
  change::Change c;
  c.id = ID(peer, cnt);
  c.lamport = lamport;
  c.deps = std::move(deps);
  for (auto& o : ops) c.ops.push_back(std::move(o));
  return c;
}

// An element is named by the peer and lamport of the op that inserted it, not by its counter. The
// two differ as soon as a peer writes after seeing another peer's ops.
CompactIdLp elem(PeerID p, Lamport l) { return CompactIdLp::new_(p, l); }

// Members are initialised in declaration order, so arena and config have to come before log, and
// arena and ml_id before ml. Both containers are registered here so that an index found in an op
// can be turned back into its ContainerID.
struct History {
  SharedArena arena;
  configure::Configure config;
  oplog::OpLog log{arena, config};
  ContainerID ml_id = ContainerID::new_root("ml", ContainerType::MovableList);
  ContainerIdx ml = *arena.register_container(ml_id);
  ContainerIdx map = *arena.register_container(ContainerID::new_root("m", ContainerType::Map));
};

TEST(MovableListUndoScopes, TouchedElementsPerOpKind) {
  History h;
  // Peer 2 inserts three elements; peer 1 then moves one (the move makes the
  // position 1@1), sets one, edits the map, deletes the moved-to position,
  // deletes one of peer 2's positions, and a position of unknown history.
  h.log.insert_new_change(make_change(2, 0, 0, Frontiers(), {ml_insert(0, h.ml, 3)}), false);
  // Peer 2 used lamports 0 to 2, so this insert has counter 0 but lamport 3, and its element is
  // 1@3. The next change continues at counter 1 and lamport 4.
  h.log.insert_new_change(make_change(1, 0, 3, Frontiers(ID(2, 2)), {ml_insert(0, h.ml, 1)}), false);
  h.log.insert_new_change(
      make_change(1, 1, 4, Frontiers(ID(1, 0)),
                  {ml_op(1, h.ml, container::list::InnerListOp(lo::Move{0, IdLp(2, 0), 2})),
                   ml_op(2, h.ml, container::list::InnerListOp(lo::Set{IdLp(2, 1), MavoValue::from(5)})),
                   op::Op(3, h.map, container::map::MapSet{"k", {}}),
                   ml_op(4, h.ml, container::list::InnerListOp(lo::Delete{lo::DeleteSpanWithId{ID(1, 1), lo::DeleteSpan{2, 1}}})),
                   ml_op(5, h.ml, container::list::InnerListOp(lo::Delete{lo::DeleteSpanWithId{ID(2, 2), lo::DeleteSpan{1, 1}}}))}),
      false);

  ScopeMap uni;
  // Span ends are exclusive: the first span covers only counter 0 of peer 1, the second counters 1
  // to 5. The result holds one ScopeMap per span, in the order given, while uni gathers the
  // elements of all of them.
  auto r = scopes(h.log, {{IdSpan(1, 0, 1), Frontiers(ID(2, 2))}, {IdSpan(1, 1, 6), Frontiers(ID(1, 0))}}, uni);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  const Scope& first = (*r)[0].at(h.ml_id);
  EXPECT_EQ(first.ids, (base::HashSet<CompactIdLp>{elem(1, 3)}));
  const Scope& second = (*r)[1].at(h.ml_id);
  // The moved element twice (by the move and through the deleted position),
  // the set one, and peer 2's third element.
  EXPECT_EQ(second.ids, (base::HashSet<CompactIdLp>{elem(2, 0), elem(2, 1), elem(2, 2)}));
  // Each deleted position could be traced in the log to the insertion or move that made it, so
  // there was no need to fall back to the whole list.
  EXPECT_FALSE(second.full);
  EXPECT_EQ((*r)[1].size(), 1u);  // the map is no movable list
  // One element from the first span plus three from the second.
  EXPECT_EQ(uni.at(h.ml_id).ids.size(), 4u);

  // A span cut inside an insert run names only the cut part.
  ScopeMap cut_union;
  // The run covers counters 0 to 2 of peer 2 and the span takes only counter 1, whose lamport is
  // also 1, so just the middle element is named.
  auto cut = scopes(h.log, {{IdSpan(2, 1, 2), Frontiers(ID(2, 0))}}, cut_union);
  ASSERT_TRUE(cut);
  EXPECT_EQ((*cut)[0].at(h.ml_id).ids, (base::HashSet<CompactIdLp>{elem(2, 1)}));
}

TEST(MovableListUndoScopes, MissingHistory) {
  History h;
  // A deleted position whose change the history lacks (as after shallow history).
  h.log.insert_new_change(
      make_change(1, 0, 0, Frontiers(),
                  {ml_op(0, h.ml, container::list::InnerListOp(lo::Delete{lo::DeleteSpanWithId{ID(7, 0), lo::DeleteSpan{0, 2}}}))}),
      false);
  // The log has no change of peer 7, so nothing tells which elements the two deleted positions
  // held. The scope is then marked full instead of naming elements, and the mark must reach the
  // union as well.
  ScopeMap uni;
  auto r = scopes(h.log, {{IdSpan(1, 0, 1), Frontiers()}}, uni);
  ASSERT_TRUE(r);
  EXPECT_TRUE((*r)[0].at(h.ml_id).full);
  EXPECT_TRUE(uni.at(h.ml_id).full);

  // An op of a list the arena cannot name.
  const ContainerIdx lost = ContainerIdx::from_index_and_type(40, ContainerType::MovableList);
  // The earlier delete has length 2 and took counters 0 and 1, which is why this change starts at
  // counter 2 and depends on 1@1. Index 40 was never registered in the arena.
  h.log.insert_new_change(make_change(1, 2, 2, Frontiers(ID(1, 1)), {ml_insert(2, lost, 1)}), false);
  ScopeMap u2;
  auto bad = scopes(h.log, {{IdSpan(1, 2, 3), Frontiers(ID(1, 1))}}, u2);
  // An unnamed list makes the whole call fail; leaving it out silently would make the undo lose
  // part of the step.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), MavoError::Kind::NotFoundError);
  EXPECT_NE(bad.error().to_string().find("MovableList undo history container is missing"), std::string::npos);
}

// ---- a fake document ----

const Frontiers kLatest(ID(99, 0));

// Edits always go to live. save() keeps a copy of live under made-up frontiers, and checkout()
// only selects which copy with_list() shows, without changing live. Planning can therefore read
// old versions while the editor keeps writing to the latest one.
struct Fake final : UndoDoc {
  ContainerID list_id = ContainerID::new_root("ml", ContainerType::MovableList);
  // Must stay above live, whose initialiser reads it.
  ContainerIdx idx = ContainerIdx::from_index_and_type(0, ContainerType::MovableList);
  state::MovableListState live{idx};
  std::vector<std::pair<Frontiers, state::MovableListState>> saved;
  std::optional<std::size_t> at;  // none: the latest version
  // The lamport of the next op, shared by all peers. It also serves as the op's counter, so no two
  // ops get the same id, though the counters of a single peer have gaps.
  Lamport lamport = 0;
  // When false, with_list() still hands over the state but reports the list as unreachable,
  // whichever version is checked out.
  bool reachable = true;
  // Hides only the latest state and the editor. Saved versions stay readable, so capture around a
  // span still works while completion and planning find no list.
  bool gone_at_latest = false;
  // Counts every call, those back to kLatest and failed ones included, so a there-and-back trip
  // adds 2.
  int checkouts = 0;
  // The peer that edits made through FakeEditor are written as.
  PeerID editor_peer = 1;
  // Another id under which the list is known (a re-created list).
  std::optional<ContainerID> alias;

  bool names_list(const ContainerID& id) const { return id == list_id || (alias && id == *alias); }

  // The counter is the index in saved: the first version is 0@50, the second 1@50. None can equal
  // kLatest, which uses peer 99.
  Frontiers save() {
    Frontiers f(ID(50, static_cast<Counter>(saved.size())));
    saved.emplace_back(f, live);
    return f;
  }
  std::vector<MavoValue> values() const { return live.iter(); }

  // ---- edits by visible index; each returns the element it touched ----
  void apply(PeerID peer, container::list::ListOp content, std::size_t atoms = 1) {
    op::RawOp raw;
    raw.id = ID(peer, static_cast<Counter>(lamport));
    raw.lamport = lamport;
    raw.container = idx;
    raw.content = std::move(content);
    // ASSERT_TRUE returns from the enclosing function on failure, which is allowed only where the
    // return type is void. The helpers below return ids, so this check sits here.
    ASSERT_TRUE(live.apply_local_op(raw, op::Op()));
    lamport += static_cast<Lamport>(atoms);
  }
  // Ops address positions with deleted ones counted in, while the tests speak of visible indexes.
  // The index must be that of a visible element, as the result is dereferenced unchecked; the end
  // of the list is handled in ins().
  std::size_t dead(std::size_t user) const { return *live.convert_index(user, ListIndexKind::User, ListIndexKind::IncludeDead); }
  CompactIdLp id_at(std::size_t user) const { return live.get_elem_at_given_pos(user, ListIndexKind::User)->first; }
  CompactIdLp ins(PeerID peer, std::size_t pos, MavoValue v) {
    // Taken before apply(), which advances lamport; afterwards the id would name the next op.
    const CompactIdLp id = CompactIdLp::new_(peer, lamport);
    // Appending has no visible element to convert, so the new one goes behind everything, deleted
    // positions included.
    const std::size_t at_dead = pos == live.len() ? live.include_dead_len() : dead(pos);
    apply(peer, container::list::ListOp(lo::RemoteInsert{lo::ListInsertSlice{std::vector<MavoValue>{std::move(v)}}, at_dead}));
    return id;
  }
  // The element keeps its id and only its position changes. `to` is its index in the resulting
  // list: moving 1 to 3 in a b c d gives a c d b.
  CompactIdLp mov(PeerID peer, std::size_t from, std::size_t to) {
    const CompactIdLp id = id_at(from);
    apply(peer, container::list::ListOp(lo::Move{static_cast<std::uint32_t>(dead(from)), id.to_id_lp(),
                                                 static_cast<std::uint32_t>(dead(to))}));
    return id;
  }
  CompactIdLp del(PeerID peer, std::size_t pos) {
    // Read before the op is applied, since afterwards the same index belongs to the right
    // neighbour or to nothing.
    const CompactIdLp id = id_at(pos);
    lo::Delete d;
    d.span.span = lo::DeleteSpan::new_(static_cast<std::int64_t>(dead(pos)), 1);
    apply(peer, container::list::ListOp(d));
    return id;
  }
  // A set addresses the element by its id, so no position is converted, and the element keeps that
  // id under its new value.
  CompactIdLp set(PeerID peer, std::size_t pos, MavoValue v) {
    const CompactIdLp id = id_at(pos);
    apply(peer, container::list::ListOp(lo::Set{id.to_id_lp(), std::move(v)}));
    return id;
  }

  // ---- UndoDoc ----
  void with_list(const ContainerID& list,
                 const std::function<void(bool, const state::MovableListState*)>& read) override {
    // The callback runs exactly once on every path; a list unknown under both ids is reported as
    // unreachable with a null state.
    if (!names_list(list)) return read(false, nullptr);
    // A saved version takes precedence, so gone_at_latest matters only while nothing is checked
    // out. The pointer is meant for the duration of the callback, as a later save() may reallocate
    // the vector.
    const state::MovableListState* s = at ? &saved[*at].second : (gone_at_latest ? nullptr : &live);
    read(reachable && s != nullptr, s);
  }
  base::Result<void, MavoError> checkout(const Frontiers& to) override {
    ++checkouts;
    if (to == kLatest) {
      at.reset();
      return {};
    }
    // An unknown version gives an error and leaves the current selection as it was.
    for (std::size_t i = 0; i < saved.size(); ++i) {
      if (saved[i].first == to) {
        at = i;
        return {};
      }
    }
    return base::Err(MavoError::NotFoundError("no such version"));
  }
  // Defined below FakeEditor, because creating one needs the complete type.
  std::unique_ptr<ListEditor> movable_list_editor(const ContainerID& list) override;
};

// Every write goes through the edit helpers of Fake as editor_peer, so undo edits become ordinary
// ops with fresh lamports. The editor holds only a reference, so the Fake has to outlive it.
struct FakeEditor final : ListEditor {
  Fake& f;
  explicit FakeEditor(Fake& fake) : f(fake) {}
  base::Result<void, MavoError> with_state(const std::function<void(const state::MovableListState&)>& read) override {
    // Gives the live state even if an older version is checked out, in contrast to with_list().
    read(f.live);
    return {};
  }
  std::optional<MavoValue> get(std::size_t i) override {
    const MavoValue* v = f.live.get(i, ListIndexKind::User);
    return v ? std::optional<MavoValue>(*v) : std::nullopt;
  }
  base::Result<void, MavoError> delete_(std::size_t i, std::size_t len) override {
    // The index stays at i because each deletion shifts the rest to the left.
    for (std::size_t k = 0; k < len; ++k) f.del(f.editor_peer, i);
    return {};
  }
  base::Result<void, MavoError> move(std::size_t from, std::size_t to) override {
    // `to` equal to the length is refused too: a move does not lengthen the list, so the last
    // valid target is len - 1.
    if (from >= f.live.len() || to >= f.live.len()) return base::Err(MavoError::TransactionError("bad move"));
    // A move onto itself succeeds without writing an op.
    if (from != to) f.mov(f.editor_peer, from, to);
    return {};
  }
  base::Result<void, MavoError> insert(std::size_t i, MavoValue v) override {
    f.ins(f.editor_peer, i, std::move(v));
    return {};
  }
  base::Result<ContainerID, MavoError> insert_container(std::size_t i, ContainerType kind) override {
    // The child is named after the op that creates it. That op takes the current lamport as its
    // counter, so the id must be built before ins() advances it.
    const ContainerID c = ContainerID::new_normal(ID(f.editor_peer, static_cast<Counter>(f.lamport)), kind);
    f.ins(f.editor_peer, i, MavoValue::from(c));
    return c;
  }
  base::Result<void, MavoError> set(std::size_t i, MavoValue v) override {
    f.set(f.editor_peer, i, std::move(v));
    return {};
  }
  base::Result<ContainerID, MavoError> set_container(std::size_t i, ContainerType kind) override {
    const ContainerID c = ContainerID::new_normal(ID(f.editor_peer, static_cast<Counter>(f.lamport)), kind);
    f.set(f.editor_peer, i, MavoValue::from(c));
    return c;
  }
};

std::unique_ptr<ListEditor> Fake::movable_list_editor(const ContainerID& list) {
  if (!names_list(list) || gone_at_latest) return nullptr;
  return std::make_unique<FakeEditor>(*this);
}

std::vector<MavoValue> strs(std::initializer_list<const char*> v) {
  std::vector<MavoValue> out;
  for (const char* s : v) out.push_back(MavoValue::from(s));
  return out;
}

MavoValue s(const char* v) { return MavoValue::from(v); }

// One undone span: the local peer's edits, adding the elements they touch,
// then the remote edits made after it.
struct Span {
  // Has to put the id of every element it edits into the scope; an element left out would not be
  // captured as touched.
  std::function<void(Fake&, Scope&)> local;
  std::function<void(Fake&)> remote_after;
};

// The step the undo execution drives: capture around each span, back to
// the latest version, complete the anchors, plan, carry out native plans.
struct Step {
  Fake f;
  // before, after and span_scopes run in parallel, one entry per span in the order of recording.
  std::vector<Frontiers> before, after;
  std::vector<ScopeMap> span_scopes;
  ScopeMap uni;
  std::vector<Inverse> inverses;
  // Filled while plans are applied: they lead from the id of a container or element that was lost
  // to the id it was created under again.
  ContainerRemap recreated_containers;
  ElementRemap recreated_elements;
  DiffBatch batch;
  Plans plans;

  void record(const std::vector<const char*>& initial, const std::vector<Span>& spans,
              const std::function<void(Fake&)>& setup = nullptr) {
    // Peer 9 writes the starting content, so it is never confused with the local peer 1 or the
    // remote peer 2.
    for (std::size_t i = 0; i < initial.size(); ++i) f.ins(9, i, s(initial[i]));
    if (setup) setup(f);
    for (const Span& sp : spans) {
      before.push_back(f.save());
      Scope scope;
      sp.local(f, scope);
      // Saved before the remote edits run, so the difference between before and after is the local
      // work alone. What the remote peer did is then seen only in the latest version.
      after.push_back(f.save());
      if (sp.remote_after) sp.remote_after(f);
      ScopeMap m;
      m[f.list_id] = scope;
      // Only ids are joined, which is enough because no recorded span marks its scope as full.
      for (CompactIdLp id : scope.ids) uni[f.list_id].ids.insert(id);
      span_scopes.push_back(std::move(m));
    }
  }
  base::Result<void, MavoError> capture_and_plan() {
    for (std::size_t i = 0; i < span_scopes.size(); ++i) {
      EXPECT_TRUE(f.checkout(after[i]));
      // The state after the span is captured first and handed on to capture_before_span(), which
      // pairs it with the state before the span in one Inverse.
      auto captured = capture_after_span(f, span_scopes[i], uni);
      EXPECT_TRUE(f.checkout(before[i]));
      capture_before_span(f, std::move(captured), span_scopes[i], uni, before[i], i, inverses);
    }
    // Completion and planning compare the snapshots with the list as it is now, so the document
    // must be back at the latest version first.
    EXPECT_TRUE(f.checkout(kLatest));
    BASE_TRY_VOID(complete_anchors(f, inverses, uni, recreated_containers, recreated_elements, kLatest));
    plans = prepare(f, inverses, {}, recreated_containers, recreated_elements, batch);
    return {};
  }
  base::Result<void, MavoError> apply_plans() {
    // Plans run in the order of the batch, not in that of the map. Containers without a native
    // plan are skipped, and the first failure ends the loop.
    for (const ContainerID& id : batch.order) {
      auto p = plans.find(id);
      if (p == plans.end() || !p->second.is_native()) continue;
      BASE_TRY_VOID(Plan::apply_native(p->second, id, f, recreated_containers, recreated_elements));
    }
    return {};
  }
};

TEST(MovableListUndoCapture, AnchorSearchesAndCompletion) {
  Fake f;
  std::vector<CompactIdLp> ids;
  for (const char* v : {"a", "b", "c", "d", "e"}) ids.push_back(f.ins(9, ids.size(), s(v)));
  auto scope = [&](std::initializer_list<int> at) {
    Scope sc;
    for (int i : at) sc.ids.insert(ids[static_cast<std::size_t>(i)]);
    return sc;
  };
  auto names = [](const std::vector<Element>& es) {
    std::vector<MavoValue> out;
    for (const Element& e : es) out.push_back(e.value);
    return out;
  };

  // c touched by the span, d by another span of the step.
  Snapshot snap = Snapshot::capture_span(f, f.list_id, scope({2}), scope({2, 3}), true);
  EXPECT_FALSE(snap.complete);
  EXPECT_EQ(names(snap.elements), strs({"c", "d"}));
  ASSERT_EQ(snap.anchors.size(), 2u);
  const AnchorSearch& left = snap.anchors[0];
  // Step -1 walks towards the front. From c at index 2 it finds b at index 1 and stops, leaving
  // index 0 for a later pass, whose limit is already raised to 2.
  EXPECT_EQ(left.step, -1);
  EXPECT_EQ(names(left.found), strs({"b"}));
  EXPECT_EQ(left.next, 0);
  EXPECT_FALSE(left.exhausted);
  EXPECT_EQ(left.limit, 2u);
  const AnchorSearch& right = snap.anchors[1];
  EXPECT_EQ(names(right.found), strs({"e"}));  // d is passed over
  // The walk to the right went past d, took e and met the end of the list, so further passes could
  // find nothing more.
  EXPECT_TRUE(right.exhausted);

  // Without anchors only the span's own elements.
  EXPECT_EQ(names(Snapshot::capture_span(f, f.list_id, scope({2}), scope({2, 3}), false).elements), strs({"c"}));
  // A full scope gives the whole list.
  Scope full = scope({2});
  full.full = true;
  Snapshot whole = Snapshot::capture_span(f, f.list_id, full, full, true);
  EXPECT_TRUE(whole.complete);
  EXPECT_EQ(whole.elements.size(), 5u);
  EXPECT_TRUE(whole.anchors.empty());
  // A list the arena does not know.
  EXPECT_TRUE(Snapshot::capture(f, ContainerID::new_root("x", ContainerType::MovableList)).elements.empty());

  // b and d both find c; after completion it occurs once, and the front
  // element's exhausted search gives up without an anchor.
  const Frontiers v0 = f.save();
  // The touched elements are a, b and d. c is right neighbour of b and left neighbour of d, and so
  // is found by two searches, while the search to the left of a has nothing to find.
  Inverse inv{f.list_id, v0, Snapshot::capture_span(f, f.list_id, scope({0, 1, 3}), scope({0, 1, 3}), true),
              Snapshot(), 0};
  std::vector<Inverse> invs{inv};
  ASSERT_TRUE(complete_anchors(f, invs, ScopeMap{{f.list_id, scope({0, 1, 3})}}, {}, {}, kLatest));
  EXPECT_EQ(names(invs[0].before.elements), strs({"a", "b", "c", "d", "e"}));
  EXPECT_TRUE(invs[0].before.anchors.empty());
  EXPECT_EQ(f.checkouts, 0);  // every anchor alive: no checkout

  // The nearest neighbours deleted since: further passes at the version
  // before the span, with budgets 2, 4, ...
  std::vector<Inverse> later{Inverse{f.list_id, v0, Snapshot::capture_span(f, f.list_id, scope({4}), scope({4}), true),
                                     Snapshot(), 0}};
  // Deleting from the back keeps the remaining indexes valid: 3, 2 and 1 are d, c and b, which
  // leaves a and e.
  f.del(2, 3);
  f.del(2, 2);
  f.del(2, 1);
  ASSERT_TRUE(complete_anchors(f, later, ScopeMap{{f.list_id, scope({4})}}, {}, {}, kLatest));
  // d, c and b were found but no longer live, so none of them enters the snapshot; a is the first
  // neighbour to the left that can still anchor e.
  EXPECT_EQ(names(later[0].before.elements), strs({"a", "e"}));
  EXPECT_EQ(f.checkouts, 4);  // two rounds, each there and back
  EXPECT_FALSE(f.at.has_value());
}

TEST(MovableListUndoPlans, Scenarios) {
  struct Case {
    const char* name;
    std::vector<const char*> initial;
    std::vector<Span> spans;
    std::vector<MavoValue> expected;
    // A deleted element comes back as a new insertion with a new id and adds one entry. Undone
    // insertions, moves and sets add none, since no element is created.
    std::size_t recreated;  // entries of recreated_elements afterwards
  };
  auto none = [](Fake&) {};
  // The last case in steps: deleting a leaves b c, the remote peer makes it b c Z, and the second
  // span moves b to give c b Z. Undoing the later span first gives b c Z again, and only then does
  // a go back before b.
  const std::vector<Case> cases = {
      {"undo an insertion",
       {"a", "b", "c"},
       {{[](Fake& f, Scope& sc) { sc.ids.insert(f.ins(1, 1, s("X"))); }, none}},
       strs({"a", "b", "c"}),
       0},
      {"undo an insertion a remote peer has deleted since",
       {"a", "b"},
       {{[](Fake& f, Scope& sc) { sc.ids.insert(f.ins(1, 1, s("X"))); }, [](Fake& f) { f.del(2, 1); }}},
       strs({"a", "b"}),
       0},
      {"undo a deletion after a remote insertion at the front",
       {"a", "b", "c", "d"},
       {{[](Fake& f, Scope& sc) { sc.ids.insert(f.del(1, 1)); }, [](Fake& f) { f.ins(2, 0, s("Y")); }}},
       strs({"Y", "a", "b", "c", "d"}),
       1},
      {"undo deleting adjacent elements keeps their order",
       {"a", "b", "c", "d"},
       {{[](Fake& f, Scope& sc) {
          sc.ids.insert(f.del(1, 1));
          // The same index twice takes b and then c, because c has moved up to index 1.
          sc.ids.insert(f.del(1, 1));
        },
         none}},
       strs({"a", "b", "c", "d"}),
       2},
      {"a deleted front element goes before its right neighbour",
       {"a", "b", "c"},
       {{[](Fake& f, Scope& sc) { sc.ids.insert(f.del(1, 0)); }, [](Fake& f) { f.ins(2, 0, s("Z")); }}},
       strs({"Z", "a", "b", "c"}),
       1},
      {"with no surviving neighbour it goes to the front",
       {"a", "b"},
       {{[](Fake& f, Scope& sc) { sc.ids.insert(f.del(1, 0)); },
         [](Fake& f) {
           // With a already gone, index 0 is b, the only neighbour a had. In the case before this
           // one b survived, which is why a landed behind Z there and lands in front of it here.
           f.del(2, 0);
           f.ins(2, 0, s("Z"));
         }}},
       strs({"a", "Z"}),
       1},
      {"undo a move",
       {"a", "b", "c", "d"},
       {{[](Fake& f, Scope& sc) { sc.ids.insert(f.mov(1, 0, 2)); }, none}},
       strs({"a", "b", "c", "d"}),
       0},
      {"undo a move back after its old left neighbour, past a remote move",
       {"a", "b", "c", "d"},
       {{[](Fake& f, Scope& sc) { sc.ids.insert(f.mov(1, 1, 3)); }, [](Fake& f) { f.mov(2, 2, 0); }}},
       strs({"d", "a", "b", "c"}),
       0},
      {"a moved element that a remote peer deleted stays deleted",
       {"a", "b", "c"},
       {{[](Fake& f, Scope& sc) { sc.ids.insert(f.mov(1, 0, 2)); }, [](Fake& f) { f.del(2, 2); }}},
       strs({"b", "c"}),
       0},
      {"undo a set",
       {"a", "b"},
       {{[](Fake& f, Scope& sc) { sc.ids.insert(f.set(1, 1, s("B"))); }, [](Fake& f) { f.ins(2, 0, s("Y")); }}},
       strs({"Y", "a", "b"}),
       0},
      {"the nearest left neighbour deleted since: the next one found anchors",
       {"a", "b", "c", "d"},
       {{[](Fake& f, Scope& sc) { sc.ids.insert(f.del(1, 2)); }, [](Fake& f) { f.del(2, 1); }}},
       strs({"a", "c", "d"}),
       1},
      {"two spans on one list: the later is replayed first",
       {"a", "b", "c"},
       {{[](Fake& f, Scope& sc) { sc.ids.insert(f.del(1, 0)); }, [](Fake& f) { f.ins(2, 2, s("Z")); }},
        {[](Fake& f, Scope& sc) { sc.ids.insert(f.mov(1, 0, 1)); }, none}},
       strs({"a", "b", "c", "Z"}),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Step for each case, as saved versions, remaps and lamports would otherwise carry over.
    Step st;
    st.record(c.initial, c.spans);
    ASSERT_TRUE(st.capture_and_plan());
    EXPECT_FALSE(st.f.at.has_value());  // back at the latest version
    ASSERT_TRUE(st.apply_plans());
    EXPECT_EQ(st.f.values(), c.expected);
    EXPECT_EQ(st.recreated_elements.size(), c.recreated);
  }
}

TEST(MovableListUndoPlans, ReinsertedElementIsFoundUnderItsNewId) {
  Step st;
  CompactIdLp b;
  st.record({"a", "b", "c"}, {{[&](Fake& f, Scope& sc) { sc.ids.insert(b = f.del(1, 1)); }, nullptr}});
  ASSERT_TRUE(st.capture_and_plan());
  ASSERT_TRUE(st.apply_plans());
  ASSERT_TRUE(st.recreated_elements.contains(b));
  const CompactIdLp now = st.recreated_elements.at(b);
  // The restored b stands between a and c again, under the id that the remap gives for the old
  // one.
  EXPECT_EQ(st.f.id_at(1), now);
  EXPECT_EQ(remap(b, st.recreated_elements), now);
  // Carrying the same plan out again finds the element present.
  auto again = st.apply_plans();
  // The plan still names the old id of b. Following the remap shows that it already lives, so the
  // second run fails instead of inserting another copy.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), MavoError::Kind::TransactionError);
  EXPECT_NE(again.error().to_string().find("MovableList undo element already restored"), std::string::npos);
}

TEST(MovableListUndoPlans, AnchorGoneBeforeApplication) {
  Step st;
  st.record({"a", "b", "c"}, {{[](Fake& f, Scope& sc) { sc.ids.insert(f.del(1, 1)); }, nullptr}});
  ASSERT_TRUE(st.capture_and_plan());
  // The list is a c at this point, so index 0 is a. Anchors are fixed in planning; application
  // does not turn to c instead but reports an error.
  st.f.del(2, 0);  // the left anchor, between planning and application
  auto r = st.apply_plans();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), MavoError::Kind::NotFoundError);
  EXPECT_NE(r.error().to_string().find("MovableList undo element or anchor disappeared"), std::string::npos);

  // No handler for the list.
  st.f.gone_at_latest = true;
  // The missing editor is reported under its own message, not as a missing anchor, although the
  // anchor is still gone.
  auto gone = st.apply_plans();
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().to_string().find("MovableList undo container disappeared"), std::string::npos);
}

TEST(MovableListUndoPlans, SetOfAContainerValue) {
  const ContainerID old_child = ContainerID::new_normal(ID(9, 100), ContainerType::Map);
  struct Case {
    const char* name;
    bool child_back_by_remote;
    std::size_t recreated_containers;
  };
  for (const Case& c : {Case{"the old container is re-created", false, 1},
                        Case{"the old container still sits there", true, 0}}) {
    SCOPED_TRACE(c.name);
    Step st;
    st.record({"a"}, {{[&](Fake& f, Scope& sc) { sc.ids.insert(f.set(1, 0, s("plain"))); }, nullptr}},
              [&](Fake& f) { f.set(9, 0, MavoValue::from(old_child)); });
    // The remote peer puts the very container back.
    if (c.child_back_by_remote) st.f.set(2, 0, MavoValue::from(old_child));
    ASSERT_TRUE(st.capture_and_plan());
    const NativePlan* plan = st.plans.at(st.f.list_id).native();
    ASSERT_NE(plan, nullptr);
    // Exactly one of the two must hold: either the plan announces that it will create the old
    // child, or the remote peer has already put it back.
    EXPECT_TRUE(plan->preflight.created_containers.contains(old_child) != c.child_back_by_remote);
    ASSERT_TRUE(st.apply_plans());
    EXPECT_EQ(st.recreated_containers.size(), c.recreated_containers);
    const ContainerID now = *st.f.values()[0].as_container();
    // Covers both cases, since remap() returns an id without an entry unchanged.
    EXPECT_EQ(now, remap(old_child, st.recreated_containers));
  }
}

TEST(MovableListUndoPlans, ListsThatGetNoNativePlan) {
  // Unreachable now: no plan, and the batch is left alone.
  Step st;
  st.record({"a", "b"}, {{[](Fake& f, Scope& sc) { sc.ids.insert(f.del(1, 0)); }, nullptr}});
  // Set after recording, so it affects the reads of capture and planning but not the edits
  // themselves.
  st.f.reachable = false;
  ASSERT_TRUE(st.capture_and_plan());
  EXPECT_TRUE(st.plans.empty());
  EXPECT_TRUE(st.batch.is_empty());

  // Anchor completion ends when the list has no state at the latest version.
  Step gone;
  gone.record({"a", "b", "c"}, {{[](Fake& f, Scope& sc) { sc.ids.insert(f.del(1, 1)); }, nullptr}});
  gone.f.gone_at_latest = true;
  ASSERT_TRUE(gone.capture_and_plan());
  ASSERT_EQ(gone.inverses.size(), 1u);
  EXPECT_TRUE(gone.inverses[0].before.anchors.empty());
  // Anchors can be judged only against the latest state. Without it the searches are dropped, and
  // a and c never join b in the snapshot.
  EXPECT_EQ(gone.inverses[0].before.elements.size(), 1u);  // only the touched element
  EXPECT_TRUE(gone.plans.empty());
}

TEST(MovableListUndoPlans, NativePlanRewritesTheBatchEntry) {
  Step st;
  const ContainerID child = ContainerID::new_normal(ID(9, 50), ContainerType::Unknown(7));
  st.record({"a"}, {{[&](Fake& f, Scope& sc) { sc.ids.insert(f.del(1, 1)); }, nullptr}},
            [&](Fake& f) { f.ins(9, 1, MavoValue::from(child)); });
  // The deleted child comes back through the plan: the batch names it for
  // the unknown-container check.
  st.batch.compose_diff(ContainerID::new_root("other", ContainerType::Map), event::Diff::Map({}));
  ASSERT_TRUE(st.capture_and_plan());
  // The entry composed beforehand keeps its place and the list is added behind it.
  ASSERT_EQ(st.batch.order.size(), 2u);
  EXPECT_EQ(st.batch.order[1], st.f.list_id);
  const auto* d = st.batch.get(st.f.list_id)->as_list();
  ASSERT_NE(d, nullptr);
  // The child belongs at index 1, yet no retain precedes the insertion. The entry only tells which
  // values come back; the positions are in the plan.
  ASSERT_EQ(d->item_count(), 1u);
  const auto& inserted = d->item(0).as_replace().value;
  ASSERT_EQ(inserted.size(), 1u);
  EXPECT_EQ(*inserted[0].as_value(), MavoValue::from(child));
  // The child counts as newly inserted, not as moved from elsewhere in the list.
  EXPECT_FALSE(d->item(0).as_replace().attr.from_move);
}

TEST(MovableListUndoPlans, ValuesPlanFromAFullInsertSnapshot) {
  Fake f;
  f.ins(9, 0, s("a"));
  f.ins(9, 1, s("b"));
  const CompactIdLp a = f.id_at(0);
  const CompactIdLp a2 = CompactIdLp::new_(5, 5);
  ElementRemap elements{{a, a2}};
  FullInsertSnapshots full;
  full.emplace(f.list_id, std::make_pair(std::size_t{0}, Snapshot::capture(f, f.list_id)));
  DiffBatch batch;
  Plans plans = prepare(f, {}, full, {}, elements, batch);
  const ValuesPlan* v = plans.at(f.list_id).values();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->elements.size(), 2u);
  // The snapshot was taken under the old id a; prepare() passes it through the element remap, so
  // the plan refers to a2.
  EXPECT_EQ(v->elements[0].id, a2);
  EXPECT_EQ(v->elements[1].value, s("b"));
  // A values plan leaves the batch as it is, whereas a native plan writes the list's entry.
  EXPECT_TRUE(batch.is_empty());
}

TEST(MovableListUndoPlans, RecreatedListAndFullInsertSnapshot) {
  const ContainerID recreated = ContainerID::new_normal(ID(4, 4), ContainerType::MovableList);
  struct Case {
    const char* name;
    bool moved_element_deleted;
    bool native;
  };
  for (const Case& c : {Case{"every element followable", false, true},
                        Case{"an element that cannot be followed", true, false}}) {
    SCOPED_TRACE(c.name);
    Step st;
    st.record({"a", "b", "c"}, {{[](Fake& f, Scope& sc) { sc.ids.insert(f.mov(1, 0, 2)); }, nullptr}});
    // After the move the list is b c a, so index 2 is the moved element.
    if (c.moved_element_deleted) st.f.del(2, 2);
    // The list now answers to the new id too, and the remap leads there from the old one. Plans
    // remain keyed by the old id.
    st.f.alias = recreated;
    st.recreated_containers.emplace(st.f.list_id, recreated);
    ASSERT_TRUE(st.capture_and_plan());
    EXPECT_EQ(st.plans.contains(st.f.list_id), c.native);
    if (!c.native) continue;
    // A values plan made for the same list gives way to the native one.
    FullInsertSnapshots full;
    full.emplace(st.f.list_id, std::make_pair(std::size_t{0}, Snapshot::capture(st.f, recreated)));
    // A second batch and plan set, used only to compare the two kinds of plan; apply_plans() below
    // still works with those held in st.
    DiffBatch batch;
    Plans plans = prepare(st.f, st.inverses, full, st.recreated_containers, st.recreated_elements, batch);
    ASSERT_TRUE(plans.at(st.f.list_id).is_native());
    ASSERT_TRUE(st.apply_plans());
    EXPECT_EQ(st.f.values(), strs({"a", "b", "c"}));
  }
}

TEST(MovableListUndoPlans, Remap) {
  const ContainerID a = ContainerID::new_root("a", ContainerType::Map);
  const ContainerID b = ContainerID::new_normal(ID(1, 1), ContainerType::Map);
  const ContainerID c = ContainerID::new_normal(ID(1, 2), ContainerType::Map);
  // The remap is followed to its end, not just one step: a leads to b and b to c, as when a
  // container is created again more than once.
  const ContainerRemap chain{{a, b}, {b, c}};
  EXPECT_EQ(remap(a, chain), c);
  EXPECT_EQ(remap(b, chain), c);
  EXPECT_EQ(remap(c, chain), c);
  EXPECT_EQ(remap(a, ContainerRemap()), a);
}

}  // namespace
