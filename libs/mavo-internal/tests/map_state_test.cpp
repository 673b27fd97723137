// The map state: small and tree forms, the child index, diff application by
// mode, local ops and the payload.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <random>

#include "base/panic.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/state/map_state.h"
#include "mavo_internal/state/state.h"

namespace {

using namespace mavo_internal;
using namespace mavo_internal::state;
using delta::MapDelta;
using delta::MapValue;
using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_common::InternalString;
using Bytes = std::vector<std::uint8_t>;

const ContainerIdx kIdx = ContainerIdx::from_index_and_type(0, ContainerType::Map);

MapValue mv(std::optional<MavoValue> v, mavo_common::Lamport lamp, PeerID peer) {
  return MapValue{std::move(v), lamp, peer};
}
// Must build the same id as child_id for the same ctr, since tests store one and look up the
// other.
MavoValue child(int ctr) { return MavoValue::from(ContainerID::new_normal(ID(9, ctr), ContainerType::List)); }
ContainerID child_id(int ctr) { return ContainerID::new_normal(ID(9, ctr), ContainerType::List); }

std::vector<std::string> keys(const MapState& s) {
  std::vector<std::string> out;
  s.for_each_entry([&](const auto& k, const auto&) { out.push_back(k.to_string()); });
  return out;
}

TEST(MapState, SmallAndTreeForms) {
  MapState s(kIdx);
  for (const char* k : {"d", "b", "a", "c"}) s.insert(k, mv(MavoValue::from(1), 1, 1));
  EXPECT_TRUE(s.is_small());
  // Four entries still fit the small form; the fifth switches to the tree, and the removal below
  // switches back. Both forms list their keys sorted.
  s.insert("e", mv(MavoValue::from(1), 1, 1));
  EXPECT_FALSE(s.is_small());
  EXPECT_EQ(keys(s), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  s.remove("c");
  EXPECT_TRUE(s.is_small());
  EXPECT_EQ(keys(s), (std::vector<std::string>{"a", "b", "d", "e"}));
  // A tombstone keeps its entry and the form.
  s.insert("a", mv(std::nullopt, 2, 3));
  // len counts live values (b, d, e), while entry_count also counts the tombstone of "a". Readers
  // see a tombstone as an absent key, both through get and in the map value.
  EXPECT_EQ(s.len(), 3u);
  EXPECT_EQ(s.entry_count(), 4u);
  EXPECT_EQ(s.get("a"), nullptr);
  EXPECT_FALSE((*s.get_value()).as_map()->operator*().get("a"));
}

TEST(MapState, ChildIndexFollowsValues) {
  MapState s(kIdx);
  s.insert("k", mv(child(1), 1, 1));
  // The index leads from a child's id back to the key that holds it, so each overwrite or removal
  // has to keep it in step with the values.
  EXPECT_EQ(s.get_child_index(child_id(1)), Index::Key("k"));
  s.insert("k", mv(child(2), 2, 1));
  EXPECT_FALSE(s.contains_child(child_id(1)));
  EXPECT_TRUE(s.contains_child(child_id(2)));
  // Writing the same child again must leave it indexed; dropping the old value's id after adding
  // the new one would lose it.
  s.insert("k", mv(child(2), 3, 1));
  EXPECT_TRUE(s.contains_child(child_id(2)));
  s.insert("k", mv(MavoValue::from(5), 4, 1));
  EXPECT_FALSE(s.contains_child(child_id(2)));
  // "k" holds a plain number by now, so these five are the whole index. It changes form at the
  // same limit as the entries: five children need the tree, four are small again.
  for (int i = 0; i < 5; ++i) s.insert(std::to_string(i), mv(child(10 + i), 1, 1));
  EXPECT_FALSE(s.child_containers().is_small());
  s.remove("3");
  EXPECT_TRUE(s.child_containers().is_small());
  EXPECT_EQ(s.get_child_containers().size(), 4u);
  EXPECT_EQ(s.get_child_index(child_id(14)), Index::Key("4"));
}

// The outer optional tells two cases apart: nullopt means the key has no entry at the target
// version, whereas a MapValue with an empty value is a deletion that keeps its lamport and peer.
MapDelta delta_of(std::initializer_list<std::pair<const char*, std::optional<MapValue>>> items) {
  MapDelta d;
  for (const auto& [k, v] : items) d.updated.insert_or_assign(k, v);
  return d;
}

TEST(MapState, ImportGuardAndCheckoutRules) {
  SharedArena arena;
  MapState s(kIdx);
  s.insert("k", mv(MavoValue::from(1), 5, 1));
  // The steps share one state, so each depends on what the step before it left under "k".
  auto apply = [&](MapDelta d, DiffMode mode) {
    auto r = s.apply_diff_and_convert(InternalDiff::Map(std::move(d)), {arena, mode});
    EXPECT_TRUE(r);
    return std::move(*r->as_map());
  };
  // Both writes have lamport 5, so the greater peer decides and 2 replaces 1.
  auto out = apply(delta_of({{"k", mv(MavoValue::from(2), 5, 2)}}), DiffMode::Import);
  EXPECT_EQ(out.updated.size(), 1u);
  EXPECT_EQ(*s.get("k"), MavoValue::from(2));
  // Lamport is compared before peer: 4 loses to 5 although peer 9 is greater than 2, and a write
  // that loses is not reported.
  out = apply(delta_of({{"k", mv(MavoValue::from(3), 4, 9)}}), DiffMode::ImportGreaterUpdates);
  EXPECT_TRUE(out.updated.empty());
  EXPECT_EQ(*s.get("k"), MavoValue::from(2));
  // Linear applies the delta without that guard, so the very write refused above now takes effect.
  out = apply(delta_of({{"k", mv(MavoValue::from(3), 4, 9)}}), DiffMode::Linear);
  EXPECT_EQ(*s.get("k"), MavoValue::from(3));
  // Checkout: an unchanged value reports nothing.
  out = apply(delta_of({{"k", mv(MavoValue::from(3), 1, 1)}}), DiffMode::Checkout);
  EXPECT_TRUE(out.updated.empty());
  // Checkout removal of a key holding a child.
  s.insert("c", mv(child(1), 6, 1));
  out = apply(delta_of({{"c", std::nullopt}}), DiffMode::Checkout);
  ASSERT_EQ(out.updated.size(), 1u);
  EXPECT_FALSE(out.updated.at(InternalString("c")).value);
  // No write stands behind a checkout removal, so the reported idlp is a fixed one: peer 0 with
  // the largest 32-bit lamport.
  EXPECT_EQ(out.updated.at(InternalString("c")).idlp, mavo_common::IdLp(0, 0xFFFFFFFFu));
  // The entry itself is gone, unlike after a deletion, and the child index loses its id along with
  // it.
  EXPECT_EQ(s.get_entry("c"), nullptr);
  EXPECT_FALSE(s.contains_child(child_id(1)));
  // An import delta must carry a write for each key, deletions included, so a missing entry panics
  // in this mode.
  EXPECT_THROW((void)s.apply_diff(InternalDiff::Map(delta_of({{"k", std::nullopt}})),
                                  {arena, DiffMode::Import}),
               base::Panic);
}

TEST(MapState, ConvertsChildrenToHandles) {
  SharedArena arena;
  MapState s(kIdx);
  // The delta carries the child as a plain container id; the returned diff holds a handler for it,
  // and the child's id is registered in the arena on the way.
  auto r = s.apply_diff_and_convert(InternalDiff::Map(delta_of({{"c", mv(child(1), 1, 1)}})),
                                    {arena, DiffMode::Linear});
  ASSERT_TRUE(r);
  const auto& v = r->as_map()->updated.at(InternalString("c")).value;
  ASSERT_TRUE(v && v->is_handler());
  EXPECT_EQ(v->as_handler()->id(), child_id(1));
  EXPECT_TRUE(arena.id_to_idx(child_id(1)).has_value());
  auto full = s.to_diff(arena);
  EXPECT_EQ(full->as_map()->updated.size(), 1u);
}

TEST(MapState, LocalOps) {
  MapState s(kIdx);
  // Each op has peer 3 and lamport 7, which apply_local_op must store with the entry.
  auto raw = [](const char* key, std::optional<MavoValue> v) {
    op::RawOp r;
    r.id = ID(3, 0);
    r.lamport = 7;
    r.container = kIdx;
    r.content = container::map::MapSet{key, std::move(v)};
    return r;
  };
  op::Op op;
  EXPECT_TRUE(s.apply_local_op(raw("k", child(1)), op)->empty());
  EXPECT_EQ(s.get_entry("k")->lamp, 7u);
  EXPECT_EQ(s.get_entry("k")->peer, 3u);
  // The result lists the children that the op detached: none for the first set, child 1 once its
  // key is deleted.
  auto detached = s.apply_local_op(raw("k", std::nullopt), op);
  EXPECT_EQ(*detached, std::vector<ContainerID>{child_id(1)});
}

Bytes encode(const MapState& s) {
  Bytes out;
  s.encode_snapshot_fast(out);
  return out;
}

// Decoding has two stages: the result of decode_value is moved into decode_snapshot_fast, and an
// error from the first stage is returned as it is.
Result<MapState> decode(const Bytes& b) {
  auto v = MapState::decode_value(b);
  if (!v) return base::Err(std::move(v).error());
  configure::Configure cfg;
  return MapState::decode_snapshot_fast(kIdx, std::move(*v), {cfg, 0});
}

// Pins the payload byte for byte, so a change of layout fails here even if encode and decode still
// agree with each other.
TEST(MapPayload, GoldenBytes) {
  EXPECT_EQ(encode(MapState(kIdx)), (Bytes{0, 0, 0}));
  ASSERT_TRUE(decode(Bytes{0, 0, 0}));
  MapState a(kIdx);
  a.insert("a", mv(MavoValue::from(1), 7, 5));
  const Bytes a_bytes = {0x01, 0x01, 0x61, 0x03, 0x02, 0x00, 0x01, 0x05, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x07};
  EXPECT_EQ(encode(a), a_bytes);
  MapState x(kIdx);
  x.insert("x", mv(std::nullopt, 3, 9));
  const Bytes x_bytes = {0x00, 0x01, 0x01, 0x78, 0x01, 0x09, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x03};
  EXPECT_EQ(encode(x), x_bytes);
  auto back = decode(x_bytes);
  ASSERT_TRUE(back);
  // A tombstone survives the round trip: no value is visible, but the entry still counts.
  EXPECT_EQ(back->get("x"), nullptr);
  EXPECT_EQ(back->entry_count(), 1u);
  EXPECT_EQ(encode(*back), x_bytes);
}

TEST(MapPayload, Errors) {
  struct Case {
    Bytes bytes;
    std::string text;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x00, 0x00}, "Decode map state failed"},
      {{0x00, 0x02, 0x01, 0x78}, "Decode map keys_with_none_value failed"},
      {{0x00, 0x01, 0x01, 0x78, 0x00, 0x00, 0x03}, "Decode map state failed: peer index out of range"},
      {{0x00, 0x01, 0x01, 0x78, 0x01, 0x09, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x80, 0x80, 0x80, 0x80, 0x10},
       "Decode map state failed: lamport overflow"},
      {{0x00, 0x01, 0x01, 0x78, 0x01, 0x09, 0, 0, 0, 0, 0, 0, 0, 0x00},
       "Decode map state failed: invalid integer"},
  };
  for (const auto& c : cases) {
    auto s = decode(c.bytes);
    // Ends the test at the first payload that decodes, because there is no error to read then.
    ASSERT_FALSE(s) << c.text;
    // The complete text is compared, so the decoder's wording is part of what is pinned.
    EXPECT_EQ(s.error().to_string(), MavoError::DecodeError(c.text).to_string());
  }
}

TEST(MapPayload, RoundTripsAgainstModel) {
  // The fixed seed makes the sequence the same on each run.
  std::mt19937 rng(5);
  MapState s(kIdx);
  std::map<std::string, std::optional<int>> model;
  for (int i = 0; i < 200; ++i) {
    // Nine possible keys let the state cross the limit of four entries in both directions.
    const std::string key(1, static_cast<char>('a' + rng() % 9));
    const bool del = rng() % 4 == 0;
    const int v = static_cast<int>(rng() % 100);
    s.insert(key, mv(del ? std::nullopt : std::optional<MavoValue>(MavoValue::from(v)), i, rng() % 3));
    // The model keeps a deleted key with an empty optional, just as the state keeps a tombstone;
    // the remove below erases the key from both.
    model[key] = del ? std::nullopt : std::optional<int>(v);
    if (rng() % 10 == 0) {
      s.remove(key);
      model.erase(key);
    }
    ASSERT_EQ(s.entry_count(), model.size());
    // Tombstones count towards the limit, so the form follows the number of entries, not of live
    // values.
    ASSERT_EQ(s.is_small(), model.size() <= 4);
  }
  auto back = decode(encode(s));
  ASSERT_TRUE(back);
  for (const auto& [k, v] : model) {
    const MavoValue* got = back->get(k);
    if (v) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, MavoValue::from(*v));
    } else {
      EXPECT_EQ(got, nullptr);
      // Tells a decoded tombstone from a key that was lost in the payload.
      EXPECT_NE(back->get_entry(k), nullptr);
    }
  }
  EXPECT_EQ(encode(*back), encode(s));
}

}  // namespace

namespace {

std::string hex(const Bytes& b) {
  std::string s;
  for (auto x : b) s += fmt::format("{:02x}", x);
  return s;
}

// Section 1 follows the hash map's order, which must be the same on every
// build: six keys by two peers, pinned as hex.
TEST(MapPayload, SixKeysPinned) {
  MapState s(kIdx);
  const char* keys[] = {"title", "tags", "zeta", "a", "color", "pinned"};
  for (int i = 0; i < 6; ++i) {
    // Lamports run from 10 to 15, peers alternate between 3 and 7, and the fourth key, "a", is a
    // tombstone.
    s.insert(keys[i], mv(i == 3 ? std::nullopt : std::optional<MavoValue>(MavoValue::from(keys[i])),
                         static_cast<mavo_common::Lamport>(10 + i), i % 2 ? 7 : 3));
  }
  EXPECT_FALSE(s.is_small());
  const Bytes b = encode(s);
  EXPECT_EQ(hex(b),
            "0505636f6c6f720405636f6c6f720670696e6e6564040670696e6e6564047a65746104047a6574610474616773"
            "040474616773057469746c6504057469746c650101610207000000000000000300000000000000000d010e000f"
            "000b010a010c");
  auto back = decode(b);
  ASSERT_TRUE(back);
  // The decoded state must write its entries in the same order as the state that was built by
  // inserts.
  EXPECT_EQ(encode(*back), b);
  EXPECT_FALSE(back->is_small());
}

}  // namespace
