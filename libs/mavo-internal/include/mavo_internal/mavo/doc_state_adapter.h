/*
 * Wraps the document state behind the interface a transaction works through, so an edit's path
 * from opening, through applying local ops, to commit and event collection ends in one owned state
 * object. Calls are forwarded with little logic of their own, and no lock is taken here. The state
 * also stays reachable directly, for callers that need more than the interface offers.
 */
#pragma once
// The document state as the transaction and the document see it.
#include "mavo_internal/state/doc_state.h"
#include "mavo_internal/txn/txn_state.h"

namespace mavo_internal::mavo {

class DocStateAdapter final : public txn::TxnState {
 public:
  DocStateAdapter(txn::PeerCell peer, SharedArena arena, configure::Configure config)
      : state_(std::move(peer), std::move(arena), std::move(config)) {
    direct_ = &state_;
  }
  // The direct pointer names this adapter's own state.
  DocStateAdapter(const DocStateAdapter&) = delete;
  // With copying deleted there is no implicit move either, so the adapter keeps its address and
  // the direct pointer stays valid.
  DocStateAdapter& operator=(const DocStateAdapter&) = delete;

  state::DocState& doc_state() { return state_; }
  const state::DocState& doc_state() const { return state_; }

  const txn::PeerCell& peer_cell() const override { return state_.peer; }
  bool in_txn() const override { return state_.in_txn; }
  void set_in_txn(bool on) override { state_.in_txn = on; }
  const version::Frontiers& frontiers() const override { return state_.frontiers; }
  void set_frontiers(version::Frontiers f) override {
    // Every local op moves a one-id version to the next id: written in place.
    const mavo_common::ID* to = f.as_single();
    mavo_common::ID* held = state_.frontiers.as_single();
    // Needs one id on both sides: going from counter 7 to 8 overwrites the held id, while two
    // heads merging into one replaces the whole value below.
    if (to != nullptr && held != nullptr) {
      *held = *to;
      return;
    }
    state_.frontiers = std::move(f);
  }
  bool is_recording() const override { return state_.event_recorder.recording; }
  // Shared ownership lets a commit keep the flag and read it without the state's lock.
  std::shared_ptr<const std::atomic<bool>> recording_started_cell() const override {
    return state_.recording_started;
  }
  void start_recording() override { state_.start_recording(); }
  std::vector<event::DocDiff> take_events() override {
    // Converted first, so that the events taken next include the current batch.
    state_.convert_current_batch_diff_into_event();
    return state_.take_events();
  }
  void pre_txn(const mavo_common::InternalString& origin, event::EventTrigger trigger) override {
    state_.pre_txn(origin, trigger);
  }
  base::Result<void, mavo_common::error::MavoError> apply_local_op(const op::RawOp& raw,
                                                                   const op::Op& op) override {
    return state_.apply_local_op(raw, op);
  }
  bool is_deleted(ContainerIdx idx) override { return state_.is_deleted(idx); }
  void commit_txn(version::Frontiers&& f, std::optional<event::InternalDocDiff>&& diff) override {
    state_.commit_txn(std::move(f), std::move(diff));
  }
  bool does_container_exist(const mavo_common::ContainerID& id) override {
    return state_.does_container_exist(id);
  }
  base::Result<void, mavo_common::error::MavoError> ensure_container(
      const mavo_common::ContainerID& id) override {
    auto made = state_.store.ensure_container(id);
    // Only the failure is passed on; what the store returns on success is dropped.
    if (!made) return base::Err(std::move(made).error());
    return {};
  }
  void set_decoded_value_cache_limit(std::uint64_t limit) override {
    state_.store.set_decoded_value_cache_limit(limit);
  }
  state::DocState* real_state() override { return &state_; }
  // Weak, because the document's record owns the state, and a strong pointer back would keep both
  // alive forever.
  void set_doc(std::weak_ptr<MavoDocInner> doc) override { state_.doc = std::move(doc); }

 private:
  state::DocState state_;
};

}  // namespace mavo_internal::mavo
