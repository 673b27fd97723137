/*
 * These tests cover what the container history cache does with the shallow root, the container
 * states that stand in for trimmed history. Each test puts states into a fake store and then
 * either asks for the pieces that an id span covers or runs the slow build, which seeds the tree
 * and movable-list caches. Missing states give empty answers. Broken or contradictory ones have
 * their unreadable parts left out, and the error is kept in shallow_root_failure().
 */
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "history_cache_fake_store.h"
#include "mavo_internal/history_cache.h"
#include "mavo_internal/state/tree_state.h"

namespace {

using history_cache_test::FakeStore;
using mavo_common::CompactIdLp;
using mavo_common::ContainerType;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::IdFull;
using mavo_common::IdLp;
using mavo_common::IdSpan;
using mavo_common::Lamport;
using mavo_common::MavoValue;
using mavo_common::TreeID;
using mavo_common::error::MavoError;
using mavo_internal::Change;
using mavo_internal::ContainerIdx;
using mavo_internal::container::richtext::AnchorType;
using mavo_internal::container::richtext::StyleKey;
using mavo_internal::container::richtext::StyleOp;
using mavo_internal::container::richtext::TextStyleInfoFlag;
using mavo_internal::container::richtext::richtext_state::RichtextStateChunk;
using mavo_internal::container::richtext::richtext_state::TextChunk;
using mavo_internal::container::tree::TreeOp;
using mavo_internal::version::VersionVector;
using namespace mavo_internal::history_cache;

const ContainerIdx kList = ContainerIdx::from_index_and_type(1, ContainerType::List);
const ContainerIdx kMovable = ContainerIdx::from_index_and_type(2, ContainerType::MovableList);
const ContainerIdx kText = ContainerIdx::from_index_and_type(3, ContainerType::Text);
const ContainerIdx kTree = ContainerIdx::from_index_and_type(4, ContainerType::Tree);
const ContainerIdx kTree2 = ContainerIdx::from_index_and_type(5, ContainerType::Tree);

// Empty unless a test appends a change, which the slow build then visits along with the shallow
// root.
struct NoChanges : ChangeSource {
  std::vector<Change> changes;
  void visit_all_changes(const std::function<void(const Change&)>& visit) const override {
    for (const Change& c : changes) visit(c);
  }
};

// No stored ops: everything before the shallow root is trimmed.
struct TrimmedHistory : StoredHistory {
  base::Result<std::optional<StoredOp>, MavoError> op_at(ID) const override {
    return std::optional<StoredOp>();
  }
  std::optional<Lamport> get_lamport_at(ID) const override { return std::nullopt; }
  std::optional<ID> idlp_to_id(IdLp) const override { return std::nullopt; }
};

CompactIdLp elem(mavo_common::PeerID peer, Lamport lamport) { return CompactIdLp::new_(peer, lamport); }

// The lamport is the counter plus 100, while text uses the counter plus 50: style(5) has lamport
// 105, and text at counter 5 has 55.
std::shared_ptr<const StyleOp> style(Counter cnt, const char* key = "bold") {
  auto s = std::make_shared<StyleOp>();
  s->lamport = static_cast<Lamport>(cnt) + 100;
  s->peer = 1;
  s->cnt = cnt;
  s->key = StyleKey::Key(key);
  s->value = MavoValue::from(true);
  s->info = TextStyleInfoFlag(0x84);
  return s;
}

// The start and end anchors of a style are made from the same op, so both carry its one counter.
RichtextStateChunk anchor(std::shared_ptr<const StyleOp> s, AnchorType t) {
  return RichtextStateChunk(RichtextStateChunk::Style{std::move(s), t});
}

// Text of peer 1 whose first scalar has `counter`, lamport counter + 50.
RichtextStateChunk text(const char* s, Counter counter) {
  return RichtextStateChunk(TextChunk::new_(base::BytesSlice::from_string(s),
                                            IdFull(1, static_cast<Lamport>(counter) + 50, counter)));
}

// "text:llo@2" for text, "start@5" / "end@5" for anchors.
std::string describe(const std::vector<RichtextStateChunk>& chunks) {
  std::string out;
  for (const RichtextStateChunk& c : chunks) {
    if (!out.empty()) out += " ";
    if (const TextChunk* t = c.as_text()) {
      out += fmt::format("text:{}@{}", t->as_str(), t->id.counter);
    } else {
      const auto* s = c.as_style();
      out += fmt::format("{}@{}", s->anchor_type == AnchorType::Start ? "start" : "end", s->style->cnt);
    }
  }
  return out;
}

class ShallowRoot : public testing::Test {
 protected:
  // Must be declared before the cache, whose initialiser uses it.
  std::shared_ptr<NoChanges> changes = std::make_shared<NoChanges>();
  ContainerHistoryCache cache{changes};
  std::shared_ptr<FakeStore> root = std::make_shared<FakeStore>();

  // The cache shares this store object, so states that a test puts into it afterwards are still
  // found.
  void SetUp() override { cache.set_shallow_root_store(root); }
};

// Absence is an ordinary answer and must not be recorded as a failure, unlike a state that cannot
// be decoded.
TEST_F(ShallowRoot, QueriesWithoutTheStateAnswerEmpty) {
  // Once without any store, once with a store that lacks the containers.
  for (bool with_store : {false, true}) {
    ContainerHistoryCache c(changes);
    if (with_store) c.set_shallow_root_store(std::make_shared<FakeStore>());
    EXPECT_TRUE(c.find_list_chunks_in(kList, IdSpan(1, 0, 10)).empty());
    EXPECT_TRUE(c.find_text_chunks_in(kText, IdSpan(1, 0, 10)).empty());
    EXPECT_TRUE(c.find_text_chunks_in_shallow_root_order(kText).empty());
    EXPECT_FALSE(c.find_text_style_end_in_shallow_root(kText, ID(1, 0)).has_value());
    EXPECT_FALSE(c.shallow_root_has_movable_list_elem(kMovable, IdLp(1, 0)));
    EXPECT_FALSE(c.shallow_root_failure().has_value());
  }
}

// Results come in counter order whatever the order in the list and the direction of the span. A
// reversed span includes its start and excludes its end, so 7..3 covers the same ids as 4..8.
TEST_F(ShallowRoot, ListChunksInEitherDirectionAscend) {
  ShallowListState list;
  // The counters are shuffled on purpose of the ordering check, and the value, ten times the
  // counter, ties each result to its element.
  for (Counter c : {9, 3, 7, 0, 5, 4, 8, 1, 6, 2}) {
    list.elements.push_back({MavoValue::from(c * 10), IdFull(1, static_cast<Lamport>(c) + 20, c)});
  }
  // Counter 5 is used by peer 2 as well. A filter on the counter alone would return this element
  // for the span 7..3.
  list.elements.push_back({MavoValue::from(-1), IdFull(2, 0, 5)});
  root->put(kList, list);

  struct Case {
    Counter start, end;
    std::vector<Counter> want;
  };
  const Case cases[] = {
      {2, 5, {2, 3, 4}},
      {7, 3, {4, 5, 6, 7}},  // reversed: end + 1 to start
      {3, 3, {}},
      {9, 20, {9}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(fmt::format("span {}..{}", k.start, k.end));
    const auto got = cache.find_list_chunks_in(kList, IdSpan(1, k.start, k.end));
    std::vector<Counter> counters;
    for (const auto& s : got) {
      counters.push_back(s.id.counter);
      EXPECT_EQ(std::get<MavoValue>(s.values), MavoValue::from(s.id.counter * 10));
      EXPECT_FALSE(s.elem_id.has_value());
    }
    EXPECT_EQ(counters, k.want);
  }
  EXPECT_FALSE(root->held);
  // List queries decode with the flag off, whereas the slow build and the element presence query
  // decode with it on.
  EXPECT_FALSE(root->decodes.back().take_for_change);
}

// Chunks come from the items, and the value of each is looked up among the elements. Of the four
// items, one has no element and one lies at counter 20, past the span. The other two are returned
// by counter, 4 before 6, although the list has them the other way round.
TEST_F(ShallowRoot, MovableListChunksCarryElementAndItem) {
  ShallowMovableListState list;
  list.elements[elem(7, 1)] = {MavoValue::from("a"), IdFull(1, 30, 4)};
  list.elements[elem(7, 2)] = {MavoValue::from("b"), IdFull(1, 32, 6)};
  list.elements[elem(7, 3)] = {MavoValue::from("c"), IdFull(1, 40, 20)};
  list.items = {
      {elem(7, 2), IdFull(1, 32, 6)},
      {std::nullopt, IdFull(1, 31, 5)},  // its element moved away
      {elem(7, 1), IdFull(1, 30, 4)},
      {elem(7, 3), IdFull(1, 40, 20)},  // outside the span
  };
  root->put(kMovable, list);
  const auto got = cache.find_list_chunks_in(kMovable, IdSpan(1, 0, 10));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, IdFull(1, 30, 4));
  EXPECT_EQ(got[0].elem_id, elem(7, 1));
  EXPECT_EQ(std::get<MavoValue>(got[0].values), MavoValue::from("a"));
  EXPECT_EQ(got[1].id, IdFull(1, 32, 6));
  EXPECT_EQ(got[1].elem_id, elem(7, 2));
  // An item whose element has moved away is a normal part of the state, so it is skipped without
  // an error.
  EXPECT_FALSE(cache.shallow_root_failure().has_value());
}

// Pieces are returned by counter and not by their place in the text: the start anchor stands
// before "hello" in the state but comes after it in the answer.
TEST_F(ShallowRoot, TextChunksCoverEachCounterOnce) {
  // [start of style 5] hello [end of style 5]; text counters 0..4.
  const auto s5 = style(5);
  // The second text starts at counter 7, so counter 6 belongs to neither text. No piece answers
  // for it, as the span 6..7 shows.
  root->put(kText, ShallowRichtextState{{anchor(s5, AnchorType::Start), text("hello", 0),
                                         anchor(s5, AnchorType::End), text("xy", 7)}});
  struct Case {
    Counter start, end;
    const char* want;
  };
  const Case cases[] = {
      {0, 7, "text:hello@0 start@5"},  // the end anchor counts at the start op
      {2, 7, "text:llo@2 start@5"},    // cut inside a chunk
      {0, 3, "text:hel@0"},
      {5, 6, "start@5"},
      {6, 7, ""},
      {4, 9, "text:o@4 start@5 text:xy@7"},
      {7, 2, ""},  // not forward
  };
  // The span 4..9 takes the last scalar of "hello", the anchor at 5 and all of "xy". A reversed
  // span gives nothing here, whereas the list query accepts one.
  for (const Case& k : cases) {
    SCOPED_TRACE(fmt::format("span {}..{}", k.start, k.end));
    EXPECT_EQ(describe(cache.find_text_chunks_in(kText, IdSpan(1, k.start, k.end))), k.want);
  }
  const auto cut = cache.find_text_chunks_in(kText, IdSpan(1, 2, 4));
  ASSERT_EQ(cut.size(), 1u);
  // A cut moves the whole id along with the text. Two scalars in, counter 0 becomes 2 and lamport
  // 50 becomes 52. The stored length has to follow as well, giving 2 for "ll".
  EXPECT_EQ(cut[0].as_text()->id, IdFull(1, 52, 2));
  EXPECT_EQ(cut[0].as_text()->utf16_len, 2);
  // The span has counters that exist, but for peer 1 only.
  EXPECT_TRUE(cache.find_text_chunks_in(kText, IdSpan(2, 0, 9)).empty());
}

// In contrast to a span query, this one keeps the order of the state and returns end anchors too.
TEST_F(ShallowRoot, WholeTextSharesStylesAndBuffers) {
  const auto s5 = style(5);
  const std::vector<RichtextStateChunk> chunks = {anchor(s5, AnchorType::Start), text("hello", 0),
                                                  anchor(s5, AnchorType::End)};
  root->put(kText, ShallowRichtextState{chunks});
  const auto got = cache.find_text_chunks_in_shallow_root_order(kText);
  EXPECT_EQ(got, chunks);
  // Shared pointers compare by address, so the answer must hold the very same style op and not an
  // equal copy.
  EXPECT_EQ(got[0].as_style()->style, s5);
  EXPECT_EQ(got[1].as_text()->bytes.chunk(), chunks[1].as_text()->bytes.chunk());
}

// The number returned with the style is the length of the text before its end anchor. In the
// second case "hello" and a start anchor come first and the answer is 5, so that anchor adds
// nothing. A lone start anchor, or the end of another style, gives no value.
TEST_F(ShallowRoot, StyleEndPositionCountsEntitiesBefore) {
  const auto s1 = style(1, "link");
  const auto s2 = style(2);
  struct Case {
    const char* name;
    std::vector<RichtextStateChunk> chunks;
    ID start;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {"end anchor first", {anchor(s1, AnchorType::End), text("abc", 10)}, ID(1, 1), 0},
      {"after five scalars and a start anchor",
       {text("hello", 10), anchor(s2, AnchorType::Start), anchor(s2, AnchorType::End)}, ID(1, 2), 5},
      {"only a start anchor", {anchor(s2, AnchorType::Start), text("abc", 10)}, ID(1, 2), std::nullopt},
      {"other style", {anchor(s1, AnchorType::End)}, ID(1, 2), std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto shared = std::make_shared<FakeStore>();
    shared->put(kText, ShallowRichtextState{k.chunks});
    // The same cache gets a new store for each case, so an answer left over from the text of the
    // case before would fail the checks.
    cache.set_shallow_root_store(shared);
    const auto got = cache.find_text_style_end_in_shallow_root(kText, k.start);
    ASSERT_EQ(got.has_value(), k.want.has_value());
    // The assertion above shows merely that both sides agree, and both may be empty.
    if (got) {
      EXPECT_EQ(got->second, *k.want);
      // style(n) has counter n, so the start id tells which of the two ops to expect.
      EXPECT_EQ(got->first, k.start.counter == 1 ? *s1 : *s2);
    }
  }
}

TEST_F(ShallowRoot, MovableListElementPresence) {
  ShallowMovableListState list;
  list.elements[elem(7, 1)] = {MavoValue::from("a"), IdFull(1, 30, 4)};
  root->put(kMovable, list);
  // The plain list holds the very id that the third case asks for. That case is therefore refused
  // because of the container's kind, not because the id is missing.
  root->put(kList, ShallowListState{{{MavoValue::from(1), IdFull(7, 1, 0)}}});
  struct Case {
    ContainerIdx idx;
    IdLp element;
    bool want;
  };
  const Case cases[] = {
      {kMovable, IdLp(7, 1), true},
      {kMovable, IdLp(7, 2), false},
      {kList, IdLp(7, 1), false},  // not a movable list
      {kMovable, IdLp(7, CompactIdLp::kReservedLamport), false},
  };
  // The last case asks for the lamport that CompactIdLp reserves. The answer has to be a plain
  // false, with no failure recorded.
  for (const Case& k : cases) {
    EXPECT_EQ(cache.shallow_root_has_movable_list_elem(k.idx, k.element), k.want) << k.element.to_string();
  }
  // Taken for change, so the store encodes the list from its state.
  ASSERT_FALSE(root->decodes.empty());
  EXPECT_TRUE(root->decodes[0].take_for_change);
  EXPECT_FALSE(cache.shallow_root_failure().has_value());
}

// ---- slow build ----

ShallowTreeNode node(TreeID id, ShallowTreeNode::Parent parent, IdFull last_move,
                     TreeID parent_node = TreeID()) {
  // parent_node keeps its default for parents that are not nodes, such as Root and Unexist.
  ShallowTreeNode n;
  n.id = id;
  n.parent = parent;
  n.parent_node = parent_node;
  n.last_move = last_move;
  return n;
}

// A state knows just the last move of each node, so three nodes give three ops, keyed by the peer
// and lamport of that move. A deleted node and what hangs below it must be among them.
TEST_F(ShallowRoot, SlowBuildRecordsTreeMovesDeletedNodeAndItsChild) {
  // The view comes from real payload bytes of a tree state.
  using mavo_internal::state::tree_state::TreeParentId;
  using mavo_internal::state::tree_state::TreeState;
  const TreeID a(1, 0), d(2, 0), c(2, 1);
  TreeState tree(kTree, 0);
  // IdFull takes peer, lamport and counter: node a was last moved at lamport 3, counter 0.
  ASSERT_TRUE(tree.mov(a, TreeParentId::Root(), IdFull(1, 3, 0), std::nullopt, true));
  ASSERT_TRUE(tree.mov(d, TreeParentId::Root(), IdFull(2, 8, 0), std::nullopt, true));
  // Replaces the move at lamport 8 as the last one of d, so the build must yield lamport 9 for it
  // and nothing for 8.
  ASSERT_TRUE(tree.mov(d, TreeParentId::Deleted(), IdFull(2, 9, 4), std::nullopt, true));
  // c is placed under d when d is already deleted, so it can be reached only through the deleted
  // part of the tree.
  ASSERT_TRUE(tree.mov(c, TreeParentId::Node(d), IdFull(2, 10, 5), std::nullopt, true));
  std::vector<std::uint8_t> payload;
  tree.encode_snapshot_fast(payload);
  auto decoded = TreeState::decode_payload(kTree, payload, 0);
  ASSERT_TRUE(decoded.has_value());
  root->put(kTree, decoded->shallow_view());
  cache.build_missing_importing_cache();
  ASSERT_EQ(root->decodes.size(), 1u);
  EXPECT_TRUE(root->decodes[0].take_for_change);
  // A build for importing alone must not bring the checkout cache into being.
  EXPECT_EQ(cache.checkout_cache(), nullptr);

  const HistoryCacheForImporting& entry = cache.importing_cache()->at(kTree);
  ASSERT_EQ(entry.tree_ops.size(), 3u);
  const GroupedTreeOpInfo& ca = entry.tree_ops.at(IdLp(1, 3));
  EXPECT_EQ(*ca.op, TreeOp::create(a, std::nullopt, {}));
  EXPECT_EQ(ca.counter, 0);
  const GroupedTreeOpInfo& dd = entry.tree_ops.at(IdLp(2, 9));
  EXPECT_EQ(*dd.op, TreeOp::delete_(d));
  EXPECT_EQ(dd.counter, 4);
  const GroupedTreeOpInfo& cc = entry.tree_ops.at(IdLp(2, 10));
  // A node that is not deleted becomes a create op under its parent, even when its last move is
  // not its creation: c has counter 1 in its id but was last moved at counter 5.
  EXPECT_EQ(*cc.op, TreeOp::create(c, d, {}));
  EXPECT_EQ(cc.counter, 5);

  auto diff = entry.diff_cache->lock();
  // The greatest lamport among the three moves 3, 9 and 10.
  EXPECT_EQ(diff->max_applied_lamport, 10u);
  // The version holds exclusive ends. Peer 1 is seen up to counter 0, which gives 1, and peer 2 up
  // to counter 5, which gives 6.
  EXPECT_EQ(diff->current_version.clamped(1), 1);
  EXPECT_EQ(diff->current_version.clamped(2), 6);
  ASSERT_EQ(diff->moves.at(d).size(), 1u);
  const auto& move = *diff->moves.at(d).begin();
  EXPECT_EQ(ID(move.peer, move.counter), ID(2, 4));
  EXPECT_EQ(move.lamport, 9u);
  EXPECT_TRUE(move.effective);
  // Compared without dereferencing, so the diff cache and the grouped ops must share one op
  // object.
  EXPECT_EQ(move.op, dd.op);
  EXPECT_EQ(diff->moves.at(c).begin()->counter, 5);
}

// The end of a counter is the counter plus one, which does not fit for INT32_MAX, so the entry for
// peer 5 stops at that value. Node ids and last moves both count: peer 7 occurs in a last move
// alone, at counter 0, and gets the end 1.
TEST_F(ShallowRoot, SlowBuildVersionVectorSaturates) {
  using P = ShallowTreeNode::Parent;
  root->put(kTree, ShallowTreeState{{node(TreeID(5, INT32_MAX), P::Root, IdFull(5, 1, -1)),
                                     node(TreeID(6, -3), P::Root, IdFull(7, 2, 0))}});
  cache.build_missing_importing_cache();
  auto diff = cache.importing_cache()->at(kTree).diff_cache->lock();
  EXPECT_EQ(diff->current_version.clamped(5), INT32_MAX);
  EXPECT_EQ(diff->current_version.get(6), nullptr);  // negative counters cover nothing
  EXPECT_EQ(diff->current_version.clamped(7), 1);
}

TEST_F(ShallowRoot, SlowBuildSeedsMovableListsForCheckoutOnly) {
  using P = ShallowTreeNode::Parent;
  ShallowMovableListState list;
  // The element is named 7/1 by peer and lamport, while its value and its item carry the id of a
  // later op of peer 3.
  list.elements[elem(7, 1)] = {MavoValue::from("a"), IdFull(3, 7, 2)};
  list.items = {{elem(7, 1), IdFull(3, 7, 2)}};
  root->put(kMovable, list);
  root->put(kTree, ShallowTreeState{{node(TreeID(1, 0), P::Root, IdFull(1, 3, 0))}});

  cache.build_missing_importing_cache();  // trees alone
  EXPECT_EQ(cache.checkout_cache(), nullptr);
  // A stored tree op the first build did not see: a checkout-only build must
  // not visit trees again.
  Change late;
  late.id = ID(9, 0);
  late.lamport = 50;
  late.ops.push_back(mavo_internal::op::Op(
      0, kTree, std::make_shared<const TreeOp>(TreeOp::delete_(TreeID(1, 0)))));
  // Appended after the trees were built, so the op can reach the tree cache only if the next build
  // visits trees again.
  changes->changes.push_back(late);

  cache.build_missing_caches();  // checkout alone
  ASSERT_NE(cache.checkout_cache(), nullptr);
  const auto& ml = cache.checkout_cache()->movable_list;
  // The single element gives one set for its value, and the single item gives one move for its
  // position.
  EXPECT_EQ(ml.sets_len(), 1u);
  EXPECT_EQ(ml.moves_len(), 1u);
  VersionVector vv;
  // End 3 covers counter 2, where the item was placed.
  vv.insert(3, 3);
  const TrimmedHistory history;
  // The history here has no ops, so value and position must both come from the cache. The value is
  // found even at the empty version.
  const auto value = ml.last_value(IdLp(7, 1), VersionVector(), UINT32_MAX, history);
  ASSERT_TRUE(value && value->has_value());
  EXPECT_EQ((*value)->first, MavoValue::from("a"));
  // The id is that of the last set, peer 3 and lamport 7, and not the element's own name.
  EXPECT_EQ((*value)->second, IdLp(3, 7));
  const auto pos = ml.last_pos(IdLp(7, 1), vv, UINT32_MAX, history);
  ASSERT_TRUE(pos && pos->has_value());
  EXPECT_EQ(**pos, IdFull(3, 7, 2));

  // The late delete would have been a second op, under peer 9 and lamport 50. The count of moves
  // on the next line could not show it, since the delete has the same target as the node already
  // there.
  EXPECT_EQ(cache.importing_cache()->at(kTree).tree_ops.size(), 1u);
  EXPECT_EQ(cache.importing_cache()->at(kTree).diff_cache->lock()->moves.size(), 1u);
  EXPECT_FALSE(root->held);
}

// ---- states that cannot be read ----

TEST_F(ShallowRoot, UndecodableStatesAreAbsentAndRecorded) {
  using P = ShallowTreeNode::Parent;
  // A broken tree comes first in the store and a readable one last, so the build has to go on
  // after a failure to reach it.
  root->put_broken(kTree);
  root->put_broken(kMovable);
  root->put_broken(kText);
  root->put_broken(kList);
  root->put(kTree2, ShallowTreeState{{node(TreeID(1, 0), P::Root, IdFull(1, 3, 0))}});
  cache.build_missing_caches();
  // The broken ones are left out, the readable one is built.
  EXPECT_EQ(cache.importing_cache()->count(kTree), 0u);
  EXPECT_EQ(cache.importing_cache()->at(kTree2).tree_ops.size(), 1u);
  EXPECT_EQ(cache.checkout_cache()->movable_list.sets_len(), 0u);
  ASSERT_TRUE(cache.shallow_root_failure().has_value());
  // The broken tree and the broken movable list give the same text, so this shows that a failure
  // was kept, but not which of them it came from.
  EXPECT_EQ(cache.shallow_root_failure()->to_string(), "Decode error: (bad state)");

  // After a failed decode the queries answer just as they do for a container that is not there.
  EXPECT_TRUE(cache.find_list_chunks_in(kList, IdSpan(1, 0, 10)).empty());
  EXPECT_TRUE(cache.find_text_chunks_in(kText, IdSpan(1, 0, 10)).empty());
  EXPECT_TRUE(cache.find_text_chunks_in_shallow_root_order(kText).empty());
  EXPECT_FALSE(cache.find_text_style_end_in_shallow_root(kText, ID(1, 0)).has_value());
  EXPECT_FALSE(cache.shallow_root_has_movable_list_elem(kMovable, IdLp(1, 0)));
  // The lock must be released on the failing paths too, or the next one taken would fail in the
  // fake store.
  EXPECT_FALSE(root->held);
}

// Contents that contradict themselves (lookups that must succeed and do not)
// are recorded as corruption and the rest is still read.
TEST_F(ShallowRoot, InconsistentStatesAreRecordedNotFatal) {
  using P = ShallowTreeNode::Parent;
  ShallowMovableListState list;
  list.elements[elem(7, 1)] = {MavoValue::from("a"), std::nullopt};  // no live item
  list.elements[elem(7, 2)] = {MavoValue::from("b"), IdFull(1, 8, 1)};
  // The item has an id inside the span but names an element that does not exist, so there is no
  // value to give with it.
  list.items = {{elem(7, 9), IdFull(1, 9, 0)},  // element not in the map
                {elem(7, 2), IdFull(1, 8, 1)}};
  root->put(kMovable, list);
  // A node whose parent kind is Unexist cannot be turned into a move, so one of the two nodes is
  // left.
  root->put(kTree, ShallowTreeState{{node(TreeID(1, 0), P::Unexist, IdFull(1, 3, 0)),
                                     node(TreeID(1, 1), P::Root, IdFull(1, 4, 1))}});
  // The state under the text index decodes without error, but it is a list. The mismatch shows up
  // only when a text query looks at its kind.
  root->put(kText, ShallowListState{});

  cache.build_missing_caches();
  // Element 7/1 has no id for its value and cannot be recorded, which leaves 7/2.
  EXPECT_EQ(cache.checkout_cache()->movable_list.sets_len(), 1u);
  EXPECT_EQ(cache.importing_cache()->at(kTree).tree_ops.size(), 1u);
  ASSERT_TRUE(cache.shallow_root_failure().has_value());
  // The store reported no error here, so this one comes from the cache itself when a lookup fails.
  EXPECT_EQ(cache.shallow_root_failure()->to_string(), MavoError::DecodeDataCorruptionError().to_string());

  const auto got = cache.find_list_chunks_in(kMovable, IdSpan(1, 0, 10));
  // Both items lie inside the span. The one at counter 0 is dropped for its unknown element, and
  // the one at counter 1 is still returned.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].elem_id, elem(7, 2));
  // A text query on a state of another kind.
  EXPECT_TRUE(cache.find_text_chunks_in(kText, IdSpan(1, 0, 10)).empty());
  EXPECT_TRUE(cache.find_list_chunks_in(kTree, IdSpan(1, 0, 10)).empty());
}

}  // namespace
