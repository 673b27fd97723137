/*
 * Gives tests an in-memory document that can be edited, moved between versions, exported and
 * loaded. StateDoc implements the EncodingDoc interface the exporters and the decoder call back
 * into, over one arena and one config shared by the op log and the state. Edits go to the log
 * through commit and reach the state only through checkout, so sync has to run before value or an
 * export of the latest state. The free function load runs a blob through the decoder into such a
 * document.
 */
#pragma once
// A document over a real op log and document state for the snapshot
// exporters' tests: checkouts apply the diff calculator's output to the
// state, exports and loads go through the blob codec.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "change_store_fixture.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/diff_calc/diff_calculator.h"
#include "mavo_internal/encoding.h"
#include "mavo_internal/encoding/shallow_snapshot.h"
#include "mavo_internal/encoding/state_sections.h"
#include "mavo_internal/history_cache/oplog_hooks.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/state/doc_state.h"

namespace shallow_test {

using change_store_test::Builder;
using change_store_test::change;
using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::MavoValue;
using mavo_common::PeerID;
using mavo_internal::Change;
using mavo_internal::ContainerIdx;
using mavo_internal::oplog::OpLog;
using mavo_internal::version::VersionVector;
using mavo_internal::version::frontiers::Frontiers;
using Bytes = std::vector<std::uint8_t>;
using mavo_common::error::MavoEncodeError;
using mavo_common::error::MavoError;
namespace enc = mavo_internal::encoding;
namespace fs = mavo_internal::encoding::fast_snapshot;
namespace ss = mavo_internal::encoding::shallow_snapshot;
namespace lo = mavo_internal::container::list::list_op;

struct StateDoc : enc::EncodingDoc {
  // The order of these members matters: log, st and b are initialized from arena and config, and
  // st from peer as well, so those come first and are destroyed last.
  mavo_internal::SharedArena arena;
  mavo_internal::configure::Configure config;
  OpLog log{arena, config};
  std::shared_ptr<std::atomic<PeerID>> peer = std::make_shared<std::atomic<PeerID>>(99);
  std::unique_ptr<mavo_internal::state::DocState> st =
      std::make_unique<mavo_internal::state::DocState>(peer, arena, config);
  Builder b{arena};
  // Set by checkout and by set_detached; commit leaves it as it is, even though it moves the log's
  // head.
  bool detached = false;
  // Counts the checkouts that succeeded; one that returns an error does not get as far as the
  // increment.
  std::size_t checkouts = 0;
  std::size_t dropped_event_calls = 0;
  // Used by the exporters when set; the defaults otherwise.
  std::optional<ss::RebuildThresholds> thresholds;

  // ---- editing: changes at the op log's head, the state following ----
  std::map<PeerID, Counter> next;
  // The counter at which the next change of this peer starts, 0 for a new peer. Ops are built with
  // it before commit, and later ops of the same commit add the length of the earlier ones: after a
  // six-character insert the next op is at ctr(p) + 6.
  Counter ctr(PeerID p) { return next[p]; }
  void commit(PeerID p, std::vector<mavo_internal::op::Op> ops, const std::optional<Frontiers>& deps = {}) {
    // Without deps the change follows the current head. Passing older frontiers makes a concurrent
    // branch, and engaged but empty Frontiers mean the very start, not the head.
    const Frontiers d = deps ? *deps : log.dag().frontiers();
    Change c = change(ID(p, next[p]), log.dag().frontiers_to_next_lamport(d), d, std::move(ops));
    // Read before the move below, which leaves c without its content.
    next[p] = c.ctr_end();
    log.insert_new_change(std::move(c), false);
  }
  // A failed ASSERT returns from this function only, so the calling test goes on with the failure
  // recorded.
  void sync() {
    auto r = checkout(log.dag().frontiers());
    ASSERT_TRUE(r) << r.error().to_string();
  }

  // ---- the state ----
  base::Result<void, MavoError> checkout(const Frontiers& to) {
    auto from_vv = log.dag().try_frontiers_to_vv(st->frontiers);
    auto to_vv = log.dag().try_frontiers_to_vv(to);
    if (!from_vv) return base::Err(std::move(from_vv).error());
    if (!to_vv) return base::Err(std::move(to_vv).error());
    // Two layers are checked: the result may hold an error, and a successful one may still be
    // empty when the frontiers are not known to the log.
    if (!*from_vv || !*to_vv) return base::Err(MavoError::DecodeError("checkout: unknown version"));
    mavo_internal::diff_calc::DiffCalculator calc(false);
    auto diff = calc.try_calc_diff_internal(log, **from_vv, st->frontiers, **to_vv, to);
    if (!diff) return base::Err(std::move(diff).error());
    mavo_internal::event::InternalDocDiff batch;
    batch.trigger = mavo_internal::event::EventTrigger::Checkout;
    // Only the first half is moved out of the pair; the second is still needed by apply_diff.
    batch.diffs = std::move(diff->first);
    batch.version = to;
    auto r = st->apply_diff(std::move(batch), diff->second);
    if (!r) return r;
    // Moved only after the diff went in, because the next checkout computes its diff from this
    // version.
    st->frontiers = to;
    // Compared with the log's head, so a checkout to the head attaches the document again.
    detached = !(to == log.dag().frontiers());
    ++checkouts;
    return {};
  }
  // The deep value of every root, by name.
  std::string value() {
    // Sorted by name, so two documents that registered their roots in different orders give the
    // same string.
    std::map<std::string, std::string> out;
    for (ContainerIdx idx : arena.root_containers()) {
      auto id = arena.get_container_id(idx);
      auto v = st->get_container_deep_value(idx);
      // An error becomes text in the result, so a broken container makes a comparison fail instead
      // of vanishing.
      out[id->debug_string()] = v ? v->debug_string() : "error " + v.error().to_string();
    }
    std::string s;
    for (const auto& [k, v] : out) {
      // Roots with an empty or zero value are left out, since one document may have registered a
      // root that another has never seen. A counter brought back to 0.0 disappears in the same
      // way.
      if (v != "null" && v != "[]" && v != "{}" && v != "\"\"" && v != "0.0" && v != "0") s += k + " = " + v + "\n";
    }
    return s;
  }

  // ---- EncodingDoc ----
  enc::LockedOpLog lock_oplog() override { return {&log, nullptr}; }
  // No mutex stands behind either hold, so calls on one document must not overlap between threads.
  enc::LockHold lock_state() override { return nullptr; }
  bool is_detached() override { return detached; }
  void set_detached(bool d) override { detached = d; }
  Frontiers state_frontiers() override { return st->frontiers; }
  bool has_shallow_root_store() override { return st->store.shallow_root_store() != nullptr; }
  bool state_in_txn() override { return st->in_txn; }
  bool has_undelivered_state_events() override { return false; }
  // The return type has no room for an error, so a failure is reported to the test and an empty
  // slice goes back.
  base::BytesSlice flush_and_export_state() override {
    auto r = fs::encode_state_section(st->store);
    EXPECT_TRUE(r);
    return r ? *r : base::BytesSlice();
  }
  base::Result<void, MavoError> checkout_without_emitting(const Frontiers& to) override { return checkout(to); }
  void drop_pending_events() override { ++dropped_event_calls; }
  base::Result<std::pair<fs::Snapshot, Frontiers>, MavoEncodeError> export_shallow_snapshot_inner(
      const Frontiers& f, bool skip_prune) override {
    return ss::export_shallow_snapshot_inner(*this, f, skip_prune, thresholds.value_or(ss::RebuildThresholds{}));
  }
  // The blob is written to out only after the inner export succeeded. The frontiers returned are
  // the ones the inner call reports, not simply f.
  base::Result<Frontiers, MavoEncodeError> export_shallow_snapshot(const Frontiers& f, Bytes& out) override {
    auto made = export_shallow_snapshot_inner(f, false);
    if (!made) return base::Err(std::move(made).error());
    fs::_encode_snapshot(made->first, out);
    return made->second;
  }
  base::Result<Frontiers, MavoEncodeError> export_state_only_snapshot(const Frontiers& f, Bytes& out) override {
    return ss::export_state_only_snapshot(*this, f, out);
  }
  base::Result<void, MavoEncodeError> encode_snapshot_at(const Frontiers& v, Bytes& out) override {
    return ss::encode_snapshot_at(*this, v, out);
  }
  mavo_internal::state::DocState* doc_state() override { return st.get(); }

  base::Result<void, MavoError> check_before_decode_snapshot() override { return st->check_before_decode_snapshot(); }
  base::Result<std::optional<Frontiers>, MavoError> decode_shallow_root_and_state(
      const base::BytesSlice& root, const std::optional<base::BytesSlice>& state,
      const Frontiers& oplog_root) override {
    auto fr = fs::decode_shallow_root_sections(st->store, root, state, oplog_root, config);
    if (!fr) return fr;
    auto g = log.history_cache().lock();
    // The history cache reads shallow-root states through its own handle, so it is given the store
    // just decoded. This comes after the error check, so a failed decode leaves the cache alone.
    if (auto* c = dynamic_cast<mavo_internal::history_cache::OpLogHistoryCache*>(g->get())) {
      c->cache().set_shallow_root_store(st->store.shallow_root_store());
    }
    return fr;
  }
  base::Result<void, MavoError> decode_state(const base::BytesSlice& state) override {
    return fs::decode_state_section(st->store, state);
  }
  base::Result<void, MavoError> init_with_states_and_version(const Frontiers& version, OpLog&,
                                                             const mavo_common::InternalString& origin) override {
    return st->init_with_states_and_version(version, origin);
  }
  void reset_to_empty_for_failed_snapshot_import() override { st->reset_to_empty_for_failed_snapshot_import(); }
  mavo_internal::oplog::ImportStateHooks& import_state_hooks() override { return *st; }
  base::Result<void, MavoError> checkout_to_latest_without_commit_with_event(
      const mavo_common::InternalString&) override {
    return checkout(log.dag().frontiers());
  }
};

// Loads a snapshot blob into the empty document.
inline base::Result<void, MavoError> load(StateDoc& d, const Bytes& blob) {
  auto parsed = enc::parse_header_and_body(blob, true);
  if (!parsed) return base::Err(std::move(parsed).error());
  // The decoder calls back into d for the state sections; its success value is dropped, as callers
  // need only success or the error.
  auto r = enc::decode_snapshot(d, parsed->mode, parsed->body, mavo_common::InternalString("load"));
  if (!r) return base::Err(std::move(r).error());
  return {};
}

}  // namespace shallow_test
