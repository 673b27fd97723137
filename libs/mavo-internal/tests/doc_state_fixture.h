/*
 * Drives a document state with local edits by building ops by hand, with no transaction object
 * around them. Each edit helper ends in op(), which gives the state the raw op together with the
 * form the arena converts it to, then moves the counter and lamport on. Helpers that create a
 * child or node take its id from the counter before the op consumes it. export_table and load
 * carry a state from one Doc to another as a flushed table.
 */
#pragma once
// A document state driven by local ops, the way a transaction drives it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "mavo_internal/state/counter_state.h"
#include "mavo_internal/state/doc_state.h"
#include "mavo_internal/state/tree_state.h"

namespace doc_state_fixture {

using namespace mavo_internal;
using namespace mavo_internal::state;
using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_common::InternalString;
using mavo_common::MavoValue;
using mavo_common::TreeID;
using op::content::RawOpContent;

struct Doc {
  // Members are initialised in declaration order, so the arena, the configuration and the peer
  // cell must stay above st, which is built from them.
  SharedArena arena;
  configure::Configure cfg;
  // The value 7 is repeated in the ids that op, next_child and create_node build; changing the
  // peer means changing it there too.
  DocState::PeerCell peer = std::make_shared<std::atomic<mavo_common::PeerID>>(7);
  DocState st{peer, arena, cfg};
  mavo_common::Counter next = 0;
  mavo_common::Lamport lamport = 0;

  ContainerIdx root(std::string_view name, ContainerType type) {
    return *arena.register_container(ContainerID::new_root(InternalString(name), type));
  }
  ContainerIdx idx_of(const ContainerID& id) { return *arena.register_container(id); }
  // The id the next op creates.
  ContainerID next_child(ContainerType type) { return ContainerID::new_normal(ID(7, next), type); }

  void op(ContainerIdx c, RawOpContent content) {
    op::RawOp raw{ID(7, next), lamport, c, content};
    op::Op o = arena.inner_convert_op(content, next, c);
    auto r = st.apply_local_op(raw, o);
    // On failure the assertion leaves just this function, so the counters stay where they were and
    // the calling test runs on.
    ASSERT_TRUE(r) << r.error().to_string();
    // A content of several atoms takes as many counters, so the next op's id cannot overlap it.
    next += static_cast<mavo_common::Counter>(raw.atom_len());
    lamport += static_cast<mavo_common::Lamport>(raw.atom_len());
  }
  void set(ContainerIdx map, std::string_view key, MavoValue v) {
    op(map, container::map::MapSet{InternalString(key), std::move(v)});
  }
  // A new child container under `key`; its index.
  ContainerIdx set_child(ContainerIdx map, std::string_view key, ContainerType type) {
    // The id has to be read before set(), because applying the op moves the counter past it.
    ContainerID id = next_child(type);
    set(map, key, MavoValue::from(id));
    return idx_of(id);
  }
  void insert(ContainerIdx list, std::size_t pos, std::vector<MavoValue> values) {
    container::list::list_op::RemoteInsert ins{{std::move(values)}, pos};
    op(list, container::list::ListOp(ins));
  }
  ContainerIdx insert_child(ContainerIdx list, std::size_t pos, ContainerType type) {
    ContainerID id = next_child(type);
    insert(list, pos, {MavoValue::from(id)});
    return idx_of(id);
  }
  void insert_text(ContainerIdx text, std::size_t pos, std::string s) {
    // The slice carries its length in characters beside the string; the byte count equals it just
    // for ASCII, so other text would give a wrong length.
    auto n = static_cast<std::uint32_t>(s.size());  // ASCII in tests
    container::list::list_op::RemoteInsert ins{{container::list::list_op::ListInsertSlice::Text{std::move(s), n}},
                                               pos};
    op(text, container::list::ListOp(ins));
  }
  void increment(ContainerIdx counter, double d) { op(counter, op::content::CounterDelta{d}); }
  // A new tree node at the top level; its id.
  TreeID create_node(ContainerIdx tree) {
    TreeID node(7, next);
    // No parent means the top level, and each node made here gets the same default fractional
    // index.
    auto t = std::make_shared<const container::tree::TreeOp>(container::tree::TreeOp::create(
        node, std::nullopt, mavo_fractional_index::FractionalIndex::default_()));
    op(tree, container::tree::SharedTreeOp(t));
    return node;
  }
  void delete_node(ContainerIdx tree, TreeID node) {
    auto t = std::make_shared<const container::tree::TreeOp>(container::tree::TreeOp::delete_(node));
    op(tree, container::tree::SharedTreeOp(t));
  }
  void move_node(ContainerIdx tree, TreeID node) {
    auto t = std::make_shared<const container::tree::TreeOp>(container::tree::TreeOp::move(
        node, std::nullopt, mavo_fractional_index::FractionalIndex::default_()));
    op(tree, container::tree::SharedTreeOp(t));
  }
  // The store's table after a flush.
  base::BytesSlice export_table() {
    // The key-value store is cloned for export after the flush, so that it holds the latest edits.
    EXPECT_TRUE(st.store.flush());
    auto bytes = st.store.inner().kv().clone().export_();
    EXPECT_TRUE(bytes.has_value());
    return bytes ? *bytes : base::BytesSlice();
  }
  // Loads a table lazily into this empty document.
  void load(const base::BytesSlice& table, version::Frontiers f, bool recording) {
    ASSERT_TRUE(st.check_before_decode_snapshot());
    // Recording has to be on before the initialisation below, which is what writes the journal
    // entry for the loaded containers.
    if (recording) st.start_recording();
    auto fr = st.store.decode(table);
    ASSERT_TRUE(fr) << fr.error().to_string();
    auto ok = st.init_with_states_and_version(std::move(f), InternalString(""));
    ASSERT_TRUE(ok) << ok.error().to_string();
  }
  MavoValue deep(ContainerIdx idx) {
    auto v = st.get_container_deep_value(idx);
    EXPECT_TRUE(v) << v.error().to_string();
    // A failed read is reported above, and the default value lets the test go on to its own
    // comparison.
    return v ? *v : MavoValue();
  }
};

}  // namespace doc_state_fixture
