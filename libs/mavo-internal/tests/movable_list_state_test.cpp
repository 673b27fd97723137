// The movable list: local ops, index conversions, resolved diffs and the
// events they give, against a plain model of positions.
#include <gtest/gtest.h>

#include <random>

#include "base/panic.h"
#include "list_diff_apply.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/state/movable_list_state.h"

namespace {

using namespace mavo_internal;
using namespace mavo_internal::state;
using namespace mavo_internal::state::movable_list_state;
using delta::ElementDelta;
using delta::MovableListInnerDelta;
using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::ID;
using test_support::apply_list_diff;
namespace lo = container::list::list_op;

const ContainerIdx kIdx = ContainerIdx::from_index_and_type(2, ContainerType::MovableList);
// Peer of the local edits. Remote positions and children use other peers, so their ids cannot
// collide with local ones.
constexpr PeerID kPeer = 3;

MavoValue child(int ctr) { return MavoValue::from(ContainerID::new_normal(ID(9, ctr), ContainerType::Map)); }

op::RawOp raw(container::list::ListOp content, mavo_common::Lamport lamport, mavo_common::Counter ctr) {
  op::RawOp r;
  r.id = ID(kPeer, ctr);
  r.lamport = lamport;
  r.container = kIdx;
  r.content = std::move(content);
  return r;
}

container::list::ListOp insert_op(std::vector<MavoValue> values, std::size_t pos) {
  return container::list::ListOp(lo::RemoteInsert{lo::ListInsertSlice{std::move(values)}, pos});
}

// Local edits with the handler's bookkeeping of ids.
struct Local {
  // The state does not assign ids itself. Lamport and counter here stand for the next free id and
  // have to advance with each op, or two elements would share one.
  MovableListState s{kIdx};
  mavo_common::Lamport lamport = 0;
  mavo_common::Counter counter = 0;

  // The caller passes the op's length in atoms: the number of values for an insert, the number of
  // elements for a delete, 1 for a move or set. On success the result lists the child containers
  // that the op removed.
  Result<std::vector<ContainerID>> apply(container::list::ListOp content, std::size_t atoms) {
    auto r = s.apply_local_op(raw(std::move(content), lamport, counter), op::Op());
    // Advances even if the op was refused, so a test that goes on after an error has to set the
    // lamport again.
    lamport += static_cast<mavo_common::Lamport>(atoms);
    counter += static_cast<mavo_common::Counter>(atoms);
    return r;
  }
  void insert(std::size_t user_pos, std::vector<MavoValue> values) {
    // Read before the vector is moved into the op below.
    const std::size_t n = values.size();
    // Converted before the op is applied, as the op's position refers to the list as it stands. A
    // user position equal to the length is allowed and appends.
    const auto pos = *s.convert_index(user_pos, ListIndexKind::User, ListIndexKind::IncludeDead);
    ASSERT_TRUE(apply(insert_op(std::move(values), pos), n));
  }
  void move(std::size_t from, std::size_t to) {
    const auto e = s.get_elem_at_given_pos(from, ListIndexKind::User);
    ASSERT_TRUE(e);
    const auto f = *s.convert_index(from, ListIndexKind::User, ListIndexKind::IncludeDead);
    // Looked up while the element is still at its old place. Moving 0 to 2 in 1, 2, 3 therefore
    // names the position of 3 and gives 2, 3, 1.
    auto t = *s.convert_index(to, ListIndexKind::User, ListIndexKind::IncludeDead);
    ASSERT_TRUE(apply(container::list::ListOp(lo::Move{static_cast<std::uint32_t>(f), e->first.to_id_lp(),
                                                        static_cast<std::uint32_t>(t)}),
                      1));
  }
  std::vector<MavoValue> values() const { return s.iter(); }
};

std::vector<MavoValue> ints(std::initializer_list<int> v) {
  std::vector<MavoValue> out;
  for (int x : v) out.push_back(MavoValue::from(x));
  return out;
}

TEST(MovableListLocal, MoveLeavesNoDeadItem) {
  Local l;
  l.insert(0, ints({1, 2, 3}));
  l.move(0, 2);
  EXPECT_EQ(l.values(), ints({2, 3, 1}));
  // A local move takes the old position away, so the count stays at 3. A remote move that retains
  // the old position leaves it dead instead.
  EXPECT_EQ(l.s.include_dead_len(), 3u);
  l.move(2, 0);
  EXPECT_EQ(l.values(), ints({1, 2, 3}));
}

TEST(MovableListLocal, DeleteAndSet) {
  Local l;
  l.insert(0, ints({0, 1, 2, 3, 4, 5, 6}));
  lo::Delete d;
  // The negative length runs backwards from index 5 and covers 5 and 4, so 4 and 5 disappear and 6
  // follows 3.
  d.span.span = container::list::DeleteSpan::new_(5, -2);
  ASSERT_TRUE(l.apply(container::list::ListOp(d), 2));
  EXPECT_EQ(l.values(), ints({0, 1, 2, 3, 6}));
  l.insert(0, {child(1)});
  const auto e = l.s.get_elem_at_given_pos(0, ListIndexKind::User);
  ASSERT_TRUE(e);
  EXPECT_EQ(l.s.get_child_index(*child(1).as_container()), Index::Position(0));
  auto removed = l.apply(container::list::ListOp(lo::Set{e->first.to_id_lp(), MavoValue::from(8)}), 1);
  ASSERT_TRUE(removed);
  // Overwriting a child value detaches the child, and the op must report it so that the caller
  // learns which container is gone.
  EXPECT_EQ(*removed, std::vector<ContainerID>{*child(1).as_container()});
  EXPECT_TRUE(l.s.get_child_containers().empty());
  EXPECT_EQ(*l.s.get(0, ListIndexKind::User), MavoValue::from(8));
}

TEST(MovableListLocal, LamportWithoutCompactIdIsRefused) {
  Local l;
  // The first value would get 0xFFFFFFFE and the second 0xFFFFFFFF, which has no compact form. The
  // insert must be refused as a whole, hence the check that no position was added.
  l.lamport = 0xFFFFFFFEu;
  auto r = l.apply(insert_op(ints({1, 2}), 0), 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), MavoError::Kind::TransactionError);
  EXPECT_EQ(l.s.include_dead_len(), 0u);
  // The refused insert still advanced the lamport by 2, which wrapped it to 0, so it is set once
  // more. A single value at this lamport is accepted, as the last one that fits.
  l.lamport = 0xFFFFFFFEu;
  EXPECT_TRUE(l.apply(insert_op(ints({1}), 0), 1));
  auto set = l.apply(container::list::ListOp(lo::Set{mavo_common::IdLp(kPeer, 0xFFFFFFFFu), MavoValue()}), 1);
  EXPECT_FALSE(set);
}

// A diff builder over IncludeDead indexes.
struct DiffOf {
  MovableListInnerDelta d;
  DiffOf& retain(std::size_t n) {
    d.list.retain(n);
    return *this;
  }
  DiffOf& insert(std::vector<IdFull> ids) {
    d.list.insert(delta::seq::IdFullVec(ids.begin(), ids.end()));
    return *this;
  }
  DiffOf& delete_(std::size_t n) {
    d.list.delete_(n);
    return *this;
  }
  // Without a value the entry is marked as not updated and the state keeps what it has. Passing a
  // null MavoValue is different: it counts as an update to null. The element id must have a
  // compact form, as the conversion is dereferenced unchecked.
  DiffOf& elem(IdLp e, std::optional<IdLp> pos, std::optional<MavoValue> value, std::optional<IdLp> value_id) {
    ElementDelta ed;
    ed.pos = pos;
    ed.value_updated = value.has_value();
    if (value) ed.value = *value;
    ed.value_id = value_id;
    d.elements.insert_or_assign(*CompactIdLp::try_from(e), ed);
    return *this;
  }
  // Moves the delta out, so a builder gives one diff and is then used up.
  InternalDiff build() { return InternalDiff::MovableList(std::move(d)); }
};

// Lamport and counter are the same number here, which lets the tests name a position by one of
// them.
IdFull pos_id(PeerID peer, mavo_common::Lamport l) { return IdFull(peer, l, static_cast<mavo_common::Counter>(l)); }

// [X, Y] made by a remote peer 5 at lamports 0 and 1.
struct Remote {
  SharedArena arena;
  MovableListState s{kIdx};
  Remote() {
    auto d = DiffOf()
                 .insert({pos_id(5, 0), pos_id(5, 1)})
                 .elem(IdLp(5, 0), IdLp(5, 0), MavoValue::from("X"), IdLp(5, 0))
                 .elem(IdLp(5, 1), IdLp(5, 1), MavoValue::from("Y"), IdLp(5, 1))
                 .build();
    EXPECT_TRUE(s.validate_diff(d));
    auto r = s.apply_diff_and_convert(std::move(d), {arena, DiffMode::Import});
    // Replaying the event on an empty list must give the same values as the state, so the starting
    // point of the later tests is itself checked.
    EXPECT_EQ(apply_list_diff({}, *r->as_list()),
              (std::vector<MavoValue>{MavoValue::from("X"), MavoValue::from("Y")}));
  }
  // Validates before applying, in the order a caller has to keep, and returns the event as a list
  // delta over visible indexes.
  delta::ListDeltaRope apply(InternalDiff d, DiffMode mode) {
    EXPECT_TRUE(s.validate_diff(d));
    auto r = s.apply_diff_and_convert(std::move(d), {arena, mode});
    EXPECT_TRUE(r);
    return std::move(*r->as_list());
  }
};

bool any_from_move(const delta::ListDeltaRope& e) {
  for (std::size_t k = 0; k < e.item_count(); ++k) {
    if (e.item(k).is_replace() && e.item(k).as_replace().attr.from_move) return true;
  }
  return false;
}

TEST(MovableListDiff, RemoteMoveKeepsDeadPosition) {
  Remote r;
  const auto before = r.s.iter();
  // Retaining 2 passes X and Y, and the new position (6, 5) goes to the end and takes over X.
  // Nothing is deleted, so the first position stays without an element.
  auto e = r.apply(DiffOf().retain(2).insert({pos_id(6, 5)}).elem(IdLp(5, 0), IdLp(6, 5), std::nullopt, std::nullopt).build(),
                   DiffMode::Import);
  EXPECT_EQ(r.s.iter(), (std::vector<MavoValue>{MavoValue::from("Y"), MavoValue::from("X")}));
  EXPECT_EQ(apply_list_diff(before, e), r.s.iter());
  EXPECT_TRUE(any_from_move(e));
  EXPECT_EQ(r.s.include_dead_len(), 3u);
  // [dead, Y, X]
  EXPECT_EQ(r.s.convert_index(0, ListIndexKind::User, ListIndexKind::IncludeDead), std::optional<std::size_t>(1));
  // A dead position maps to the number of live ones before it, which is 0 here, the same index
  // that Y has.
  EXPECT_EQ(r.s.convert_index(0, ListIndexKind::IncludeDead, ListIndexKind::User), std::optional<std::size_t>(0));
  // The visible length 2 is a valid end index and maps to 3, the end of all positions. Index 3
  // lies beyond it and gives nothing.
  EXPECT_EQ(r.s.convert_index(2, ListIndexKind::User, ListIndexKind::IncludeDead), std::optional<std::size_t>(3));
  EXPECT_EQ(r.s.convert_index(3, ListIndexKind::User, ListIndexKind::IncludeDead), std::nullopt);
}

TEST(MovableListDiff, DeletedAndReinsertedIsOneMove) {
  Remote r;
  const auto before = r.s.iter();
  // Here the old position is deleted in the same diff, so two positions remain where the test
  // above has three. The event must still tell of a move and not of an unrelated delete and
  // insert.
  auto e = r.apply(DiffOf().delete_(1).retain(1).insert({pos_id(6, 5)}).elem(IdLp(5, 0), IdLp(6, 5), std::nullopt, std::nullopt).build(),
                   DiffMode::Import);
  EXPECT_EQ(r.s.iter(), (std::vector<MavoValue>{MavoValue::from("Y"), MavoValue::from("X")}));
  EXPECT_EQ(apply_list_diff(before, e), r.s.iter());
  EXPECT_TRUE(any_from_move(e));
  EXPECT_EQ(r.s.include_dead_len(), 2u);
}

TEST(MovableListDiff, ValueGuards) {
  {
    Remote r;
    // The value id (4, 0) is older than the current (5, 0): the lamports tie and peer 4 is
    // smaller. An import ignores it and gives no event.
    auto e = r.apply(DiffOf().elem(IdLp(5, 0), std::nullopt, MavoValue::from("Z"), IdLp(4, 0)).build(), DiffMode::Import);
    EXPECT_TRUE(e.is_empty());
    EXPECT_EQ(*r.s.get(0, ListIndexKind::User), MavoValue::from("X"));
  }
  {
    Remote r;
    const auto before = r.s.iter();
    // The same delta in checkout mode is taken as it is, because a checkout may go back to an
    // older value.
    auto e = r.apply(DiffOf().elem(IdLp(5, 0), std::nullopt, MavoValue::from("Z"), IdLp(4, 0)).build(), DiffMode::Checkout);
    EXPECT_EQ(*r.s.get(0, ListIndexKind::User), MavoValue::from("Z"));
    EXPECT_EQ(apply_list_diff(before, e), r.s.iter());
  }
  {
    Remote r;
    auto e = r.apply(DiffOf().elem(IdLp(5, 1), std::nullopt, MavoValue::from("Y"), IdLp(8, 9)).build(), DiffMode::Import);
    EXPECT_TRUE(e.is_empty());
    // Writing an equal value gives no event, yet the newer id must be stored so that later sets
    // are compared against it.
    EXPECT_EQ(r.s.get_elem_at_given_pos(1, ListIndexKind::User)->second->value_id, IdLp(8, 9));
  }
  {
    Remote r;
    // A position that no element entry refers to comes in dead: the visible length stays 2 while
    // the full length grows to 3.
    auto e = r.apply(DiffOf().insert({pos_id(7, 0)}).build(), DiffMode::Import);
    EXPECT_TRUE(e.is_empty());
    EXPECT_EQ(r.s.len(), 2u);
    EXPECT_EQ(r.s.include_dead_len(), 3u);
  }
}

TEST(MovableListDiff, Validation) {
  Remote r;
  (void)r.apply(DiffOf().insert({pos_id(7, 0)}).build(), DiffMode::Import);
  // Gives an empty string when the diff is valid, so a missing error shows up as a text mismatch.
  auto text = [&](InternalDiff d) {
    auto v = r.s.validate_diff(d);
    return v ? std::string() : v.error().to_string();
  };
  // The state has two live positions and one dead one. Limits count all three, so retaining 4 goes
  // one too far.
  EXPECT_EQ(text(DiffOf().retain(4).build()),
            MavoError::DecodeError("movable list diff retains 4 items but state only has 3").to_string());
  // Retaining 2 leaves a single position, so deleting 2 runs past the end.
  EXPECT_EQ(text(DiffOf().retain(2).delete_(2).build()),
            MavoError::DecodeError("movable list diff deletes 2 at 2 but state only has 3").to_string());
  EXPECT_NE(text(DiffOf().elem(IdLp(9, 9), std::nullopt, MavoValue(), IdLp(9, 9)).build())
                .find("movable list diff lacks the value or position of an element absent from state"),
            std::string::npos);
  MovableListInnerDelta full;
  // An element the state does not know is acceptable if the delta brings both its position and its
  // value. The next entry has neither, and one such entry is enough to change the answer.
  full.elements.insert_or_assign(*CompactIdLp::try_from(IdLp(9, 9)), ElementDelta{IdLp(1, 1), MavoValue(), true, IdLp(1, 1)});
  EXPECT_FALSE(r.s.references_absent_elem(full.elements));
  full.elements.insert_or_assign(*CompactIdLp::try_from(IdLp(9, 8)), ElementDelta{std::nullopt, MavoValue(), false, IdLp(1, 1)});
  EXPECT_TRUE(r.s.references_absent_elem(full.elements));
}

// A naive movable list: positions in order, each with its element or none.
struct Model {
  struct Pos {
    // Id of the position, which is replaced on a move, while elem goes on naming the same element.
    // An empty elem marks a dead position.
    IdLp id;
    std::optional<IdLp> elem;
  };
  std::vector<Pos> positions;
  // Keyed by element and not by position, so moves leave this map untouched.
  std::map<IdLp, MavoValue> values;
  std::vector<MavoValue> user() const {
    std::vector<MavoValue> out;
    for (const auto& p : positions) {
      if (p.elem) out.push_back(values.at(*p.elem));
    }
    return out;
  }
  // Counts the live positions before the index. For dead, Y, X the indexes 0 to 3 give 0, 0, 1, 2;
  // the full length is a valid argument.
  std::size_t user_index_of(std::size_t dead_index) const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < dead_index; ++i) n += positions[i].elem ? 1 : 0;
    return n;
  }
};

TEST(MovableListModel, RandomLocalOpsAndRemoteMoves) {
  // A fixed seed, so a failing step can be repeated.
  std::mt19937 rng(3);
  Local l;
  SharedArena arena;
  Model m;
  int next = 0;
  for (int step = 0; step < 1500; ++step) {
    const std::size_t len = l.s.len();
    const unsigned kind = rng() % 5;
    // Inserts get two of the five kinds, and an empty list leaves no other choice, as the other
    // branches take a remainder by len.
    if (len == 0 || kind <= 1) {
      const std::size_t at = rng() % (len + 1);
      const std::size_t k = 1 + rng() % 3;
      std::vector<MavoValue> vals;
      for (std::size_t i = 0; i < k; ++i) vals.push_back(MavoValue::from(next++));
      const std::size_t dead_at = *l.s.convert_index(at, ListIndexKind::User, ListIndexKind::IncludeDead);
      for (std::size_t i = 0; i < k; ++i) {
        // The model predicts the ids the insert will use, so it has to be updated before l.insert
        // advances the lamport. A new value's position and element share one id.
        const IdLp id(kPeer, l.lamport + static_cast<mavo_common::Lamport>(i));
        m.positions.insert(m.positions.begin() + static_cast<std::ptrdiff_t>(dead_at + i), Model::Pos{id, id});
        m.values[id] = vals[i];
      }
      l.insert(at, vals);
    } else if (kind == 2) {
      const std::size_t from = rng() % len;
      const std::size_t to = rng() % len;
      const auto e = l.s.get_elem_at_given_pos(from, ListIndexKind::User)->first.to_id_lp();
      const std::size_t f = *l.s.convert_index(from, ListIndexKind::User, ListIndexKind::IncludeDead);
      const std::size_t t = *l.s.convert_index(to, ListIndexKind::User, ListIndexKind::IncludeDead);
      const IdLp np(kPeer, l.lamport);
      // Moving forwards lands after the target, moving backwards lands at it. With 1, 2, 3 and a
      // move from 0 to 2, the new position goes in at 3, and removing the old one leaves 2, 3, 1.
      m.positions.insert(m.positions.begin() + static_cast<std::ptrdiff_t>(f < t ? t + 1 : t), Model::Pos{np, e});
      for (std::size_t i = 0; i < m.positions.size(); ++i) {
        // The old position is searched by element, as its index may have shifted through the
        // insertion. The id check keeps the new position from being erased.
        if (m.positions[i].elem == e && m.positions[i].id != np) {
          m.positions.erase(m.positions.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      }
      l.move(from, to);
    } else if (kind == 3) {
      // A remote move to the end, leaving the old position dead.
      const std::size_t from = rng() % len;
      const auto e = l.s.get_elem_at_given_pos(from, ListIndexKind::User)->first.to_id_lp();
      // The local lamport grows by at most 3 a step and stays below 4500, so this move is newer
      // than any local op, and newer than earlier remote moves because step rises.
      const IdFull np(8, 100000 + static_cast<mavo_common::Lamport>(step), step);
      const auto before = l.s.iter();
      // Retaining the full length, dead positions included, puts the new position at the very end.
      auto diff = DiffOf().retain(l.s.include_dead_len()).insert({np}).elem(e, np.idlp(), std::nullopt, std::nullopt).build();
      ASSERT_TRUE(l.s.validate_diff(diff));
      auto ev = l.s.apply_diff_and_convert(std::move(diff), {arena, DiffMode::Import});
      ASSERT_TRUE(ev);
      // The event is checked on its own: applied to the values from before, it must lead to the
      // state's new values.
      ASSERT_EQ(apply_list_diff(before, *ev->as_list()), l.s.iter());
      for (auto& p : m.positions) {
        // The position remains in the model without an element, in contrast to the local move
        // above, which erases it.
        if (p.elem == e) p.elem.reset();
      }
      m.positions.push_back(Model::Pos{np.idlp(), e});
    } else {
      const std::size_t at = rng() % len;
      const auto e = l.s.get_elem_at_given_pos(at, ListIndexKind::User)->first.to_id_lp();
      // Each value is used once, so two elements in the wrong order cannot look equal.
      const MavoValue v = MavoValue::from(next++);
      m.values[e] = v;
      ASSERT_TRUE(l.apply(container::list::ListOp(lo::Set{e, v}), 1));
    }
    ASSERT_EQ(l.s.include_dead_len(), m.positions.size());
    ASSERT_EQ(l.values(), m.user());
    if (step % 25 == 0) {
      // Compares every index with the model's own count, the end index included. Each comparison
      // scans the model from the start, so the work grows with the square of its length.
      for (std::size_t i = 0; i <= m.positions.size(); ++i) {
        ASSERT_EQ(l.s.convert_index(i, ListIndexKind::IncludeDead, ListIndexKind::User),
                  std::optional<std::size_t>(m.user_index_of(i)));
      }
    }
  }
}

}  // namespace
