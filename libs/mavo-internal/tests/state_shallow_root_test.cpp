// The history cache over shallow-root states decoded from real payload
// bytes, one scenario per kind.
#include <gtest/gtest.h>

#include "mavo_internal/configure.h"
#include "mavo_internal/history_cache.h"
#include "mavo_internal/state/counter_state.h"
#include "mavo_internal/state/list_state.h"
#include "mavo_internal/state/map_state.h"
#include "mavo_internal/state/movable_list_state.h"

namespace {

using namespace mavo_internal;
using namespace mavo_internal::history_cache;
using mavo_common::ContainerType;
using state::DiffMode;
using state::InternalDiff;
using mavo_common::IdFull;
using mavo_common::IdLp;
using mavo_common::IdSpan;
using mavo_common::MavoValue;
using mavo_common::error::MavoError;
using Bytes = std::vector<std::uint8_t>;

const ContainerIdx kMap = ContainerIdx::from_index_and_type(1, ContainerType::Map);
const ContainerIdx kList = ContainerIdx::from_index_and_type(2, ContainerType::List);
const ContainerIdx kMovable = ContainerIdx::from_index_and_type(3, ContainerType::MovableList);
const ContainerIdx kCounter = ContainerIdx::from_index_and_type(4, ContainerType::Counter);

// With an empty history, what the cache finds below can come only from the shallow root.
struct NoChanges : ChangeSource {
  void visit_all_changes(const std::function<void(const Change&)>&) const override {}
};

// Decoding takes two steps for each kind: decode_value splits the payload into the value and the
// remaining bytes, then decode_snapshot_fast builds the state from both. An error in either step
// is handed on, and otherwise the state's shallow view is wrapped in the common type.
template <class S>
base::Result<ShallowRootState, MavoError> view_of(ContainerIdx idx, const Bytes& bytes) {
  configure::Configure cfg;
  auto v = S::decode_value(bytes);
  if (!v) return base::Err(std::move(v).error());
  auto s = S::decode_snapshot_fast(idx, std::move(*v), {cfg, 0});
  if (!s) return base::Err(std::move(s).error());
  return ShallowRootState(s->shallow_view());
}

// Holds each container's payload and decodes it on request.
class PayloadStore : public ShallowRootStore {
 public:
  // Searched from the front, so the first entry would win if an index were added twice.
  std::vector<std::pair<ContainerIdx, Bytes>> entries;

  // The hold takes no mutex and only refers back to the store, so it must not outlive it.
  std::unique_ptr<Locked> lock() override { return std::make_unique<Hold>(*this); }

 private:
  class Hold : public Locked {
   public:
    explicit Hold(PayloadStore& s) : s_(s) {}
    base::Result<std::vector<ContainerIdx>, mavo_common::error::MavoError> tree_and_movable_list_idxs() override {
      std::vector<ContainerIdx> out;
      for (const auto& [idx, b] : s_.entries) {
        // Trees are not looked for, as the test below stores none.
        if (idx.get_type() == ContainerType::MovableList) out.push_back(idx);
      }
      return out;
    }
    // There are three outcomes: a state, an empty optional for an index that is not stored, and an
    // error for a payload that does not decode. Nothing is kept between calls, so each call
    // decodes again.
    base::Result<std::optional<ShallowRootState>, MavoError> decode_state(ContainerIdx idx, bool) override {
      for (const auto& [i, b] : s_.entries) {
        if (!(i == idx)) continue;
        // Stays in place when the switch meets a kind without a case, so such an entry ends in an
        // error and not in an empty optional.
        base::Result<ShallowRootState, MavoError> v = base::Err(MavoError::DecodeError("unknown kind"));
        switch (idx.get_type().kind()) {
          case ContainerType::Kind::Map: v = view_of<state::MapState>(idx, b); break;
          case ContainerType::Kind::List: v = view_of<state::ListState>(idx, b); break;
          case ContainerType::Kind::MovableList: v = view_of<state::MovableListState>(idx, b); break;
          case ContainerType::Kind::Counter: v = view_of<state::CounterState>(idx, b); break;
          default: break;
        }
        if (!v) return base::Err(std::move(v).error());
        return std::optional<ShallowRootState>(std::move(*v));
      }
      return std::optional<ShallowRootState>();
    }

   private:
    PayloadStore& s_;
  };
};

// Writes the payload with the state's own encoder, the counterpart of view_of.
template <class S>
Bytes payload(const S& s) {
  Bytes out;
  s.encode_snapshot_fast(out);
  return out;
}

TEST(ShallowRootPayloads, EachKindThroughTheHistoryCache) {
  auto store = std::make_shared<PayloadStore>();
  state::MapState map(kMap);
  map.insert("k", delta::MapValue{MavoValue::from(1), 4, 9});
  store->entries.emplace_back(kMap, payload(map));
  state::ListState list(kList);
  // Peer 7, lamport 10, counter 3. The batch gives its items consecutive ids, so "a", "b" and "c"
  // take counters 3, 4 and 5.
  IdFull id(7, 10, 3);
  list.insert_batch(0, {MavoValue::from("a"), MavoValue::from("b"), MavoValue::from("c")}, id);
  store->entries.emplace_back(kList, payload(list));
  state::MovableListState movable(kMovable);
  SharedArena arena;
  delta::MovableListInnerDelta d;
  // The delta has two halves tied together by the same id: this one puts an item into the list,
  // and the element entry below says which value stands there.
  d.list.insert(delta::seq::IdFullVec{IdFull(5, 0, 0)});
  d.elements.insert_or_assign(*mavo_common::CompactIdLp::try_from(IdLp(5, 0)),
                              delta::ElementDelta{IdLp(5, 0), MavoValue::from("x"), true, IdLp(5, 0)});
  ASSERT_TRUE(movable.apply_diff(InternalDiff::MovableList(std::move(d)), {arena, DiffMode::Import}));
  store->entries.emplace_back(kMovable, payload(movable));
  store->entries.emplace_back(kCounter, payload(state::CounterState(kCounter, 2.5)));
  // A broken one for good measure: it is recorded, not fatal.
  const ContainerIdx broken = ContainerIdx::from_index_and_type(5, ContainerType::List);
  // A single byte is not a complete list payload, so decoding it must fail.
  store->entries.emplace_back(broken, Bytes{0x01});

  ContainerHistoryCache cache(std::make_shared<NoChanges>());
  cache.set_shallow_root_store(store);
  // The end of the span is exclusive: 3 to 5 covers "a" and "b" but not "c". Each value comes back
  // as a chunk of its own.
  const auto chunks = cache.find_list_chunks_in(kList, IdSpan(7, 3, 5));
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].id, IdFull(7, 10, 3));
  EXPECT_EQ(std::get<MavoValue>(chunks[1].values), MavoValue::from("b"));
  EXPECT_TRUE(cache.shallow_root_has_movable_list_elem(kMovable, IdLp(5, 0)));
  // Same peer, but no element has lamport 1.
  EXPECT_FALSE(cache.shallow_root_has_movable_list_elem(kMovable, IdLp(5, 1)));
  const auto moved = cache.find_list_chunks_in(kMovable, IdSpan(5, 0, 1));
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(std::get<MavoValue>(moved[0].values), MavoValue::from("x"));
  // Map entries get into the checkout cache by this call, so it has to come before the length is
  // read.
  cache.ensure_shallow_map_seeded(kMap);
  // An ASSERT, because the next line goes through the pointer.
  ASSERT_NE(cache.checkout_cache(), nullptr);
  EXPECT_EQ(cache.checkout_cache()->map.len(), 1u);
  // Has to stand before the broken list is touched, since that lookup sets the failure. The
  // streamed text is evaluated only when the check fails, when there is a failure to print.
  EXPECT_FALSE(cache.shallow_root_failure().has_value()) << cache.shallow_root_failure()->to_string();
  // The lookup returns a plain list without an error, so an empty answer alone does not tell
  // "nothing there" from "could not be decoded"; the recorded failure does.
  EXPECT_TRUE(cache.find_list_chunks_in(broken, IdSpan(7, 0, 9)).empty());
  ASSERT_TRUE(cache.shallow_root_failure().has_value());
  // Asked of the store directly, with a hold that lives until the end of the statement. Counters
  // have no view type of their own and arrive as ShallowOtherState.
  auto counter = store->lock()->decode_state(kCounter, false);
  ASSERT_TRUE(counter && *counter);
  EXPECT_TRUE(std::holds_alternative<ShallowOtherState>(**counter));
}

}  // namespace
