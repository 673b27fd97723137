#pragma once
// The document: one shared record holding the op log, the state, the arena,
// the settings, the transaction slot and the subscribers. `MavoDoc` is a
// counted handle on it; the last handle to go commits the pending edits.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "mavo_common/container_id.h"
#include "mavo_common/error.h"
#include "mavo_common/id.h"
#include "mavo_internal/arena.h"
#include "mavo_internal/change_meta.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/diff_calc/diff_calculator.h"
#include "mavo_internal/diff_calc/import_trackers.h"
#include "mavo_internal/encoding.h"
#include "mavo_internal/event/diff.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/lock.h"
#include "mavo_internal/mavo/commit_options.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/subscription.h"
#include "mavo_internal/txn/transaction.h"
#include "mavo_internal/txn/txn_state.h"
#include "mavo_internal/undo/diff_batch.h"
#include "mavo_internal/undo/movable_list_plan.h"
#include "mavo_internal/utils/subscription.h"
#include "mavo_internal/version.h"
#include "mavo_internal/version/frontiers.h"

namespace mavo_internal {

using mavo::CommitOptions;
using mavo_common::ID;
using mavo_common::IdSpan;
using mavo_common::PeerID;
using mavo_common::error::MavoError;
using txn::Transaction;
using version::VersionVector;
using version::frontiers::Frontiers;

// The single key of the document's own subscriber sets.
using UnitKey = std::monostate;

using LocalUpdateCallback = std::function<bool(const std::vector<std::uint8_t>&)>;
using PeerIdChangeCallback = std::function<bool(const ID&)>;
struct FirstCommitFromPeerPayload {
  PeerID peer = 0;
};
using FirstCommitFromPeerCallback = std::function<bool(const FirstCommitFromPeerPayload&)>;
using PreCommitCallback = std::function<bool(const txn::PreCommitCallbackPayload&)>;

using LocalUpdateSubs =
    utils::subscription::SubscriberSetWithQueue<UnitKey, LocalUpdateCallback, std::vector<std::uint8_t>>;
using PeerIdChangeSubs = utils::subscription::SubscriberSetWithQueue<UnitKey, PeerIdChangeCallback, ID>;
using FirstCommitFromPeerSubs =
    utils::subscription::SubscriberSetWithQueue<UnitKey, FirstCommitFromPeerCallback,
                                                FirstCommitFromPeerPayload>;
using PreCommitSubs =
    utils::subscription::SubscriberSetWithQueue<UnitKey, PreCommitCallback, txn::PreCommitCallbackPayload>;

using TxnSlot = lock::MavoMutex<std::optional<Transaction>>;
using DiffCalculatorLock = lock::MavoMutex<diff_calc::DiffCalculator>;
using ImportStatus = encoding::ImportStatus;
using VersionRange = oplog::ImportVersionRange;
using encoding::ExportMode;
using mavo_common::error::MavoEncodeError;

// What `travel_change_ancestors` can fail with.
struct TravelError {
  enum class Kind : std::uint8_t { Engine, UnknownTarget, BeforeShallowRoot };
  Kind kind = Kind::Engine;
  std::optional<MavoError> error;  // Engine
  ID id;                           // UnknownTarget, BeforeShallowRoot
  std::string to_string() const;
};

// The visitor of `travel_change_ancestors`: true goes on, false stops.
using AncestorVisitor = std::function<bool(const change_meta::ChangeMeta&)>;
using TxnSlotGuard = lock::MavoMutexGuard<std::optional<Transaction>>;

// Writes the updates blob (mode 4) holding exactly the ops of one span.
using LocalUpdateExporter =
    std::function<base::Result<std::vector<std::uint8_t>, MavoError>(const oplog::OpLog&, IdSpan)>;

// Builds the document state over the shared peer cell, arena and settings.
using StateFactory = std::function<std::unique_ptr<txn::TxnState>(
    txn::PeerCell, SharedArena, configure::Configure)>;

namespace txn {
class CommitWhenDrop;
}
using txn::CommitWhenDrop;

struct MavoDocInner {
  std::shared_ptr<txn::OpLogLock> oplog;
  std::shared_ptr<txn::StateLock> state;
  SharedArena arena;
  configure::Configure config;
  std::shared_ptr<subscription::Observer> observer;
  std::shared_ptr<lock::MavoMutex<diff_calc::DiffCalculator>> diff_calculator;
  // Used only under the op log's lock; null imports with fresh calculators.
  std::shared_ptr<diff_calc::ImportTextTrackers> import_trackers = std::make_shared<diff_calc::ImportTextTrackers>();
  std::shared_ptr<TxnSlot> txn;
  LocalUpdateSubs local_update_subs;
  PeerIdChangeSubs peer_id_change_subs;
  FirstCommitFromPeerSubs first_commit_from_peer_subs;
  PreCommitSubs pre_commit_subs;
  std::atomic<bool> auto_commit{false};
  std::atomic<bool> detached{false};
  // Public handles (documents and attached handlers); internal references
  // and the transaction's weak one do not count.
  std::atomic<std::size_t> handles{0};
  std::atomic<bool> last_drop_running{false};
  LocalUpdateExporter local_update_exporter;
  // The state's recording_started_cell, read by commits without its lock.
  std::shared_ptr<const std::atomic<bool>> recording_started;
};

// Not detached, or detached with detached editing on.
inline bool can_edit(const MavoDocInner& doc) {
  return !doc.detached.load() || doc.config.detached_editing->load();
}

// 8 bytes of the system's random source; a failure stops.
PeerID random_peer_id();

class MavoDoc {
 public:
  // A new empty document: random peer, auto-commit off, attached.
  static MavoDoc new_();
  static MavoDoc default_() { return new_(); }
  // The same over another implementation of the state.
  static MavoDoc new_with_state(const StateFactory& make_state);
  // Another counted handle on an existing record.
  explicit MavoDoc(std::shared_ptr<MavoDocInner> inner);
  MavoDoc(const MavoDoc& o);
  MavoDoc(MavoDoc&& o) noexcept;
  MavoDoc& operator=(const MavoDoc&) = delete;
  MavoDoc& operator=(MavoDoc&&) = delete;
  // The last handle commits first; never throws.
  ~MavoDoc();

  const std::shared_ptr<MavoDocInner>& inner() const { return inner_; }
  bool same_doc(const MavoDoc& o) const { return inner_ == o.inner_; }

  // ---- the record ----
  void set_decoded_value_cache_limit(std::uint64_t limit);
  bool can_edit() const;
  bool is_detached() const { return inner_->detached.load(); }
  bool auto_commit() const { return inner_->auto_commit.load(); }
  PeerID peer_id() const;
  utils::subscription::Subscription subscribe_root(subscription::EventCallback callback);
  utils::subscription::Subscription subscribe_local_update(LocalUpdateCallback callback);
  utils::subscription::Subscription subscribe_peer_id_change(PeerIdChangeCallback callback);
  utils::subscription::Subscription subscribe_first_commit_from_peer(
      FirstCommitFromPeerCallback callback);
  utils::subscription::Subscription subscribe_pre_commit(PreCommitCallback callback);
  Frontiers oplog_frontiers() const;
  VersionVector oplog_vv() const;
  Frontiers state_frontiers() const;
  bool has_container(const mavo_common::ContainerID& id) const;

  // ---- transactions and commits ----
  base::Result<Transaction, MavoError> txn_with_origin(std::string_view origin);
  // txn_with_origin, opened in the slot itself; `tip` as Transaction::open_in.
  base::Result<void, MavoError> open_txn_in(std::optional<Transaction>& slot, std::string_view origin,
                                            const txn::CommitTip* tip = nullptr);
  void start_auto_commit();
  void renew_txn_if_auto_commit(std::optional<CommitOptions> options);
  // The options by reference: the commit after every edit gives the same
  // defaults, and a copy of them would be built and dropped each time.
  std::pair<std::optional<CommitOptions>, std::optional<TxnSlotGuard>> commit_internal(
      const CommitOptions& options, bool keep);
  std::pair<std::nullopt_t, std::optional<TxnSlotGuard>> commit_with(CommitOptions options);
  void commit_then_renew();
  void set_next_commit_options(CommitOptions options);
  void emit_events();
  std::vector<event::DocDiff> drop_pending_events();

  // ---- undo and all-or-nothing diff application ----
  // Applies the batch as local edits of the open transaction; on a failure
  // none of them stays.
  base::Result<void, MavoError> apply_diff_all_or_nothing(undo::DiffBatch batch,
                                                          undo::movable_list::ContainerRemap& recreated_containers,
                                                          bool skip_unreachable);
  // (false, 0) when the transaction already has a scope.
  std::pair<bool, std::uint64_t> begin_apply_diff_scope_with_txn(Transaction& txn);
  void end_apply_diff_scope(std::uint64_t scope_id);
  base::Result<void, MavoError> rollback_apply_diff_scope(std::uint64_t scope_id);
  // Container by container, with no rollback of its own.
  base::Result<void, MavoError> apply_diff_with_movable_undo(undo::DiffBatch batch,
                                                             undo::movable_list::ContainerRemap& recreated_containers,
                                                             bool skip_unreachable, undo::movable_list::Plans& plans,
                                                             undo::movable_list::ElementRemap& recreated_elements);
  // Refuses a batch that would create a container of a kind this version
  // does not know.
  base::Result<void, MavoError> check_apply_diff_creates_no_unknown_container(
      const undo::DiffBatch& batch, const undo::movable_list::ContainerRemap& recreated_containers,
      bool skip_unreachable, const undo::movable_list::Plans& plans);
  // One undo or redo step: the inverse of the span's ops, moved past what
  // happened after them, left in the open transaction for the returned
  // guard to commit.
  base::Result<CommitWhenDrop, MavoError> undo_internal_with(
      IdSpan id_span, undo::movable_list::ContainerRemap& recreated_containers,
      const std::optional<undo::DiffBatch>& remote_batch,
      const std::function<void(const undo::DiffBatch&)>& on_inverse_diff,
      std::optional<undo::DiffBatch>& skipped_diff, undo::movable_list::ElementRemap& recreated_elements);
  // Keeps or rolls back what the undo step applied inside its scope.
  void finish_undo_rollback(std::uint64_t scope_id, bool success);

  // ---- barrier and peer ----
  template <class F>
  auto with_barrier(F&& f) -> decltype(f());
  base::Result<void, MavoError> set_peer_id(PeerID peer);
  void renew_peer_id();
  void set_detached_editing(bool on);
  void set_config(const configure::Configure& other);

  // ---- import, checkout, export and history ----
  // One blob, all or nothing; events once, after the import.
  base::Result<ImportStatus, MavoError> import(std::span<const std::uint8_t> bytes);
  base::Result<ImportStatus, MavoError> import_with_history_mode(std::span<const std::uint8_t> bytes,
                                                                 mavo_common::InternalString origin,
                                                                 bool history_mode);
  base::Result<ImportStatus, MavoError> _import_with(std::span<const std::uint8_t> bytes,
                                                     const mavo_common::InternalString& origin, bool history_mode);
  // The caller holds the transaction slot; nothing is delivered.
  base::Result<ImportStatus, MavoError> import_without_emitting(std::span<const std::uint8_t> bytes,
                                                                const mavo_common::InternalString& origin,
                                                                bool history_mode);
  // Several blobs; the state and the events are computed once.
  base::Result<ImportStatus, MavoError> import_batch(const std::vector<std::vector<std::uint8_t>>& blobs);
  base::Result<ImportStatus, MavoError> import_batch_with_history_mode(
      const std::vector<std::vector<std::uint8_t>>& blobs, bool history_mode);

  // Commits, moves the state to `frontiers` and delivers the events; the
  // document is detached afterwards unless it is at the latest version.
  base::Result<void, MavoError> checkout(const Frontiers& frontiers);
  // Commits, returns to the latest version, delivers the events, attaches.
  base::Result<void, MavoError> checkout_to_latest();
  // The checkouts below need the caller to hold the transaction slot.
  base::Result<void, MavoError> _checkout_without_emitting(const Frontiers& frontiers, bool to_shrink_frontiers,
                                                           bool to_commit_then_renew);
  base::Result<void, MavoError> _checkout_without_emitting_with_event(const Frontiers& frontiers,
                                                                      bool to_shrink_frontiers,
                                                                      const mavo_common::InternalString& origin,
                                                                      event::EventTrigger by);
  base::Result<void, MavoError> _checkout_to_latest_without_commit_with_event(
      bool from_batch, const mavo_common::InternalString& origin, event::EventTrigger by);

  base::Result<std::vector<std::uint8_t>, MavoEncodeError> export_(const ExportMode& mode);
  base::Result<std::vector<std::uint8_t>, MavoEncodeError> export_inner(const ExportMode& mode, bool check_history);
  base::Result<MavoDoc, MavoError> fork_at(const Frontiers& frontiers);
  base::Result<MavoDoc, MavoError> fork_at_inner(const Frontiers& frontiers, bool check_history);
  // The state of `target` again, as new local changes on top of the latest
  // version; all or nothing.
  base::Result<void, MavoError> revert_to(const Frontiers& target);
  // The events that turn version `from` into `to`; the state returns to
  // where it was.
  base::Result<std::vector<event::DocDiff>, MavoError> diff_events(const Frontiers& from, const Frontiers& to,
                                                                   bool marker);
  // Newest first by (last lamport, peer); each change once as an ancestor.
  base::Result<void, TravelError> travel_change_ancestors(const std::vector<ID>& ids,
                                                         const AncestorVisitor& visitor);

  // ---- roots ----
  void ensure_root_container(const mavo_common::ContainerID& id);
  // An attached handler, or none when the document has no such container.
  std::optional<handler::Handler> get_handler(const mavo_common::ContainerID& id);
  // The root of that name and kind; none for a mergeable name whose child
  // does not exist yet.
  std::optional<handler::MapHandler> try_get_map(std::string_view name);
  std::optional<handler::ListHandler> try_get_list(std::string_view name);
  std::optional<handler::TreeHandler> try_get_tree(std::string_view name);
  std::optional<handler::MovableListHandler> try_get_movable_list(std::string_view name);
  std::optional<handler::TextHandler> try_get_text(std::string_view name);
  std::optional<handler::CounterHandler> try_get_counter(std::string_view name);

 private:
  // The locked slot guard, committed empty; the carried options.
  std::pair<std::optional<CommitOptions>, TxnSlotGuard> commit_for_barrier();
  void renew_after_barrier(std::optional<CommitOptions> carried);
  void commit_on_last_drop() noexcept;

  std::shared_ptr<MavoDocInner> inner_;
};

template <class F>
auto MavoDoc::with_barrier(F&& f) -> decltype(f()) {
  auto parts = commit_for_barrier();
  std::optional<TxnSlotGuard> held(std::move(parts.second));
  auto renew = [&] {
    held.reset();
    utils::subscription::DeferredPanic failure;
    failure.run([&] { renew_after_barrier(std::move(parts.first)); });
    failure.resume();
  };
  if constexpr (std::is_void_v<decltype(f())>) {
    f();
    renew();
  } else {
    auto r = f();
    renew();
    return r;
  }
}

}  // namespace mavo_internal
