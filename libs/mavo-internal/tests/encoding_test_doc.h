/*
 * Lets the snapshot and export code run against a real op log while the document around it only
 * records what it is asked to do. Tests fill the log through commit or small_history, pass the
 * document to the codec, and then compare the recorded calls, the state's version and the loaded
 * bytes. The log and the state's version are separate fields, so code that adds changes directly
 * must move the version itself. Failures are switched on through fields, and a switched-on failure
 * returns before it records a call or moves the version.
 */
#pragma once
// An op log with a stand-in for the document state, for the blob codec's
// tests: the state section is a fixed byte string, the state a version.
#include <string>
#include <vector>

#include "change_store_fixture.h"
#include "mavo_fractional_index/fractional_index.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/container/tree/tree_op.h"
#include "mavo_internal/encoding.h"
#include "mavo_internal/oplog.h"

namespace encoding_test {

using change_store_test::Builder;
using change_store_test::change;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_internal::Change;
using mavo_internal::encoding::LockHold;
using mavo_internal::encoding::LockedOpLog;
using mavo_internal::oplog::OpLog;
using mavo_internal::version::VersionVector;
using mavo_internal::version::frontiers::Frontiers;
using Bytes = std::vector<std::uint8_t>;
using mavo_common::error::MavoEncodeError;
using mavo_common::error::MavoError;
namespace fs = mavo_internal::encoding::fast_snapshot;

struct NoState : mavo_internal::oplog::ImportStateHooks {
  void clear_dead_containers_cache() override {}
};

// Members are initialised in the order they are declared. The log and the builder are constructed
// from the arena and the configuration, so those two must stay above them.
struct TestDoc : mavo_internal::encoding::EncodingDoc {
  mavo_internal::SharedArena arena;
  mavo_internal::configure::Configure config;
  OpLog log{arena, config};
  Builder b{arena};
  NoState hooks;
  // The stand-in state.
  Frontiers frontiers;
  bool detached = false;
  // What an export writes. It is kept apart from loaded_state, which a load fills, so a test can
  // tell a state that was read from one that was there all along.
  std::string state_text = "state";
  std::optional<std::string> loaded_state;
  // Calls in the order they came, which is how tests check sequences. Not each override adds to
  // it: decode_state and init_with_states_and_version leave their trace in the fields alone.
  std::vector<std::string> calls;
  // Fails only the checkout to the latest version; failing_checkout does the same for
  // checkout_without_emitting.
  bool fail_checkout = false;

  // Leaves `frontiers` where it was, so a caller that wants the state at the new head has to set
  // it afterwards.
  void add(Change c) { log.insert_new_change(std::move(c), false); }
  // Commits at the op log's head, as a local transaction would.
  void commit(ID id, std::vector<mavo_internal::op::Op> ops, std::int64_t ts = 0) {
    // The head is read before the insert, because it becomes the change's dependencies and gives
    // its lamport. The state's version follows once the log has moved.
    const Frontiers deps = log.dag().frontiers();
    add(change(id, log.dag().frontiers_to_next_lamport(deps), deps, std::move(ops), ts));
    frontiers = log.dag().frontiers();
  }

  // There is no real lock: the hold is null, and so is the one for the state. The tests use the
  // document from one thread.
  LockedOpLog lock_oplog() override { return {&log, nullptr}; }
  LockHold lock_state() override { return nullptr; }
  bool is_detached() override { return detached; }
  void set_detached(bool d) override { detached = d; }
  Frontiers state_frontiers() override { return frontiers; }
  bool has_shallow_root_store() override { return false; }
  bool state_in_txn() override { return false; }
  bool has_undelivered_state_events() override { return false; }
  base::BytesSlice flush_and_export_state() override {
    calls.push_back("export state at " + frontiers.debug_string());
    return base::BytesSlice::from_string(state_text);
  }
  // The checkout to these frontiers fails, as damaged history would make it.
  std::optional<Frontiers> failing_checkout;
  base::Result<void, MavoError> checkout_without_emitting(const Frontiers& to) override {
    if (failing_checkout && *failing_checkout == to) return base::Err(MavoError::DecodeDataCorruptionError());
    calls.push_back("checkout " + to.debug_string());
    frontiers = to;
    return {};
  }
  void drop_pending_events() override { calls.push_back("drop events"); }
  base::Result<std::pair<fs::Snapshot, Frontiers>, MavoEncodeError> export_shallow_snapshot_inner(
      const Frontiers&, bool) override {
    return base::Err(MavoEncodeError::InternalError("no shallow exporter here"));
  }
  // Writes one letter of its own in place of a snapshot. The letter and the recorded call show
  // which exporter the dispatch chose, and with which version.
  base::Result<Frontiers, MavoEncodeError> export_shallow_snapshot(const Frontiers& f, Bytes& out) override {
    calls.push_back("shallow " + f.debug_string());
    out.push_back('S');
    return f;
  }
  base::Result<Frontiers, MavoEncodeError> export_state_only_snapshot(const Frontiers& f, Bytes& out) override {
    calls.push_back("state only " + f.debug_string());
    out.push_back('O');
    return f;
  }
  base::Result<void, MavoEncodeError> encode_snapshot_at(const Frontiers& v, Bytes& out) override {
    calls.push_back("at " + v.debug_string());
    out.push_back('A');
    return {};
  }
  base::Result<void, MavoError> check_before_decode_snapshot() override { return {}; }
  // What the stand-in's shallow-root table holds under "fr"; unset: it fails.
  std::optional<std::optional<Frontiers>> root_fr;
  base::Result<std::optional<Frontiers>, MavoError> decode_shallow_root_and_state(
      const base::BytesSlice&, const std::optional<base::BytesSlice>& state, const Frontiers&) override {
    // There are three outcomes: an unset root_fr fails, a set but empty one means a table without
    // frontiers, and a full one is returned for the codec to compare with the history.
    if (!root_fr) return base::Err(MavoError::DecodeError("no shallow roots here"));
    if (state) loaded_state = std::string(state->as_string_view());
    calls.push_back("decode root");
    return *root_fr;
  }
  base::Result<void, MavoError> decode_state(const base::BytesSlice& state) override {
    loaded_state = std::string(state.as_string_view());
    return {};
  }
  base::Result<void, MavoError> init_with_states_and_version(const Frontiers& version, OpLog&,
                                                             const mavo_common::InternalString&) override {
    // The state is taken to be at this version already; no ops are replayed.
    frontiers = version;
    return {};
  }
  // Resets the state's half only. The op log is not touched here, so emptying it after a failed
  // import is left to the codec.
  void reset_to_empty_for_failed_snapshot_import() override {
    frontiers = Frontiers();
    loaded_state.reset();
    calls.push_back("reset state");
  }
  mavo_internal::oplog::ImportStateHooks& import_state_hooks() override { return hooks; }
  base::Result<void, MavoError> checkout_to_latest_without_commit_with_event(
      const mavo_common::InternalString&) override {
    if (fail_checkout) return base::Err(MavoError::DecodeError("checkout failed"));
    calls.push_back("checkout to latest");
    frontiers = log.dag().frontiers();
    return {};
  }
};

// Text, map, list, tree and counter ops by two peers, one concurrent pair.
inline void small_history(TestDoc& d) {
  using mavo_internal::container::tree::TreeOp;
  auto t = d.b.root("text", ContainerType::Text);
  auto m = d.b.root("map", ContainerType::Map);
  auto l = d.b.root("list", ContainerType::List);
  auto tr = d.b.root("tree", ContainerType::Tree);
  auto c = d.b.root("counter", ContainerType::Counter);
  // The text is six bytes but five characters, and ops count characters: peer 1's next commit
  // starts at counter 5.
  d.commit(ID(1, 0), {d.b.text_insert(t, 0, 0, "h\xc3\xa9llo")}, 1000);
  // The map op takes counter 0 and the two list items take 1 and 2, so the head is now (2, 2).
  d.commit(ID(2, 0), {d.b.map_set(m, 0, "title", mavo_common::MavoValue::from(std::string("notes"))),
                      d.b.list_insert(l, 1, 0, {mavo_common::MavoValue::from(1), mavo_common::MavoValue::from(2.5)})},
           1001);
  // Deleting two characters takes counters 5 and 6, which puts the tree op at 7. The node's id is
  // the id of the op that creates it, so the two must be changed together.
  d.commit(ID(1, 5), {d.b.text_delete(t, 5, 1, 2, ID(1, 1)),
                      d.b.tree(tr, 7, TreeOp::create(mavo_common::TreeID(1, 7), std::nullopt,
                                                     mavo_fractional_index::FractionalIndex::from_bytes({0x80})))},
           1002);
  // Concurrent with (1, 5..8): both depend on (2, 2).
  const Frontiers deps(ID(2, 2));
  // commit would depend on the current head, (1, 7), so the change is built by hand. Its lamport
  // comes from the same dependencies as that of (1, 5), and the two changes start at the same one.
  d.add(change(ID(3, 0), d.log.dag().frontiers_to_next_lamport(deps), deps,
               {d.b.counter_op(c, 0, -3), d.b.map_set(m, 1, "gone", std::nullopt)}, 1003));
  // add does not move the state's version. The log now has two heads, (1, 7) and (3, 1), and the
  // state must stand at both.
  d.frontiers = d.log.dag().frontiers();
}

inline std::string range_text(const mavo_internal::oplog::ImportVersionRange& r) {
  // Copied into an ordered map so that the text lists peers by id, whatever order the range gives.
  // Each entry ends with a space, the last one too: "1:0..8 2:0..3 ".
  std::map<mavo_common::PeerID, std::pair<std::int32_t, std::int32_t>> sorted(r.begin(), r.end());
  std::string s;
  for (const auto& [p, c] : sorted) s += fmt::format("{}:{}..{} ", p, c.first, c.second);
  return s;
}

}  // namespace encoding_test
