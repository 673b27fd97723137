/*
 * Gives each test a document of its own: an arena, settings, a peer and a ContainerStore built
 * from them. A test registers ids to get indexes, edits states through the helpers, and calls
 * export_table for bytes that another Doc can decode. The editing helpers reach their state
 * through state_mut, which creates it when needed and marks it for the next flush. Indexes belong
 * to one arena, so reusing them in a second Doc requires registering the same ids there in the
 * same order.
 */
#pragma once
// A document's arena, settings and container store, with helpers that fill
// states and move state tables between stores.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "mavo_internal/state/container_store/container_store.h"
#include "mavo_internal/state/counter_state.h"
#include "mavo_internal/state/list_state.h"
#include "mavo_internal/state/map_state.h"
#include "mavo_internal/state/richtext_state.h"
#include "mavo_internal/state/tree_state.h"

namespace container_store_test {

using namespace mavo_internal;
using namespace mavo_internal::state::container_store;
using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_common::IdFull;
using mavo_common::MavoValue;
using mavo_common::error::MavoError;
using state::State;
using Bytes = std::vector<std::uint8_t>;

inline base::BytesSlice slice(const Bytes& b) { return base::BytesSlice::from_bytes(b); }
inline Bytes to_vec(const base::BytesSlice& b) { return Bytes(b.bytes().begin(), b.bytes().end()); }

// The store is built from the arena, the settings and the peer, so those must stay declared before
// it: members are initialised in order of declaration.
struct Doc {
  SharedArena arena;
  configure::Configure conf;
  SharedPeer peer = std::make_shared<std::atomic<mavo_common::PeerID>>(7);
  ContainerStore store{arena, conf, peer};
  base::AppendOnlyBytes text_bytes;

  ContainerIdx root(const std::string& name, ContainerType type) {
    return *arena.register_container(ContainerID::new_root(name, type));
  }
  // The link is needed for ids that are not roots, because without a known depth state_mut cannot
  // create their state.
  ContainerIdx child(ContainerID id, ContainerIdx parent) {
    ContainerIdx idx = *arena.register_container(id);
    arena.set_parent(idx, parent);
    return idx;
  }
  State& state_mut(ContainerIdx idx) {
    auto s = store.get_or_create_mut(idx);
    EXPECT_TRUE(s.has_value());
    return **s;
  }
  void map_set(ContainerIdx idx, const std::string& key, MavoValue v, mavo_common::Lamport lamport = 1) {
    state_mut(idx).as_map()->insert(mavo_common::InternalString(key),
                                    delta::map_delta::MapValue{std::move(v), lamport, 3});
  }
  void list_push(ContainerIdx idx, std::vector<MavoValue> values) {
    auto* l = state_mut(idx).as_list();
    // Ids continue from the length: an empty list starts at 10, and after two values the next push
    // starts at 12, so pushes to one list do not overlap.
    IdFull id(3, static_cast<mavo_common::Lamport>(l->len() + 10), static_cast<mavo_common::Counter>(l->len() + 10));
    l->insert_batch(l->len(), std::move(values), id);
  }
  // The caller picks the counter and has to keep the ranges of its pushes apart.
  void text_push(ContainerIdx idx, const std::string& text, mavo_common::Counter counter = 0) {
    auto* t = state_mut(idx).as_richtext();
    const base::BytesSlice bytes = text_bytes.push_str(text);
    t->inner().insert_at_entity_index(t->len_entity(), bytes,
                                      IdFull(3, static_cast<mavo_common::Lamport>(counter), counter));
  }
  void tree_node(ContainerIdx idx, mavo_common::TreeID node, mavo_common::Counter counter) {
    auto* t = state_mut(idx).as_tree();
    ASSERT_TRUE(t->mov(node, state::TreeParentId::Root(), IdFull(node.peer, static_cast<mavo_common::Lamport>(counter), counter),
                       mavo_fractional_index::FractionalIndex::default_(), true));
  }
  base::BytesSlice export_table() {
    // Changed states reach the key-value store only in a flush, so exporting without it would miss
    // recent edits.
    EXPECT_TRUE(store.flush());
    auto bytes = store.inner().kv().clone().export_();
    EXPECT_TRUE(bytes.has_value());
    return *bytes;
  }
};

inline void expect_decode_error(const MavoError& e, const std::string& text) {
  EXPECT_EQ(e.kind(), MavoError::Kind::DecodeError);
  EXPECT_EQ(e.text(), text);
}

}  // namespace container_store_test
