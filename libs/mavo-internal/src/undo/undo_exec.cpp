// One undo or redo step: the inverse of a span of local ops, moved past
// everything after it, applied as one new local transaction all or nothing.
#include <iterator>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/hash_map.h"
#include "base/panic.h"
#include "mavo_internal/diff_calc/tree/tree_cache_for_diff.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/history_cache.h"
#include "mavo_internal/history_cache/oplog_hooks.h"
#include "mavo_internal/txn/commit_when_drop.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/undo/apply_diff.h"
#include "mavo_internal/undo/movable_list.h"
#include "mavo_internal/undo/movable_list_plan.h"
#include "doc_access.h"
#include "undo_doc_adapter.h"

namespace mavo_internal {

using mavo_common::ContainerID;
using mavo_common::Counter;
using undo::DiffBatch;
using undo::detail::real_state;
namespace ml = undo::movable_list;

namespace {

// A list diff that only inserts, as many items as the list now holds.
bool inserts_whole_list(const event::Diff& diff, std::size_t list_len) {
  const event::ListDiff* list = diff.as_list();
  if (list == nullptr) return false;
  bool only_inserts = true;
  std::size_t inserted = 0;
  list->tree().for_each([&](const delta::ListDeltaItem& item) {
    if (!item.is_replace() || item.as_replace().delete_ != 0) {
      only_inserts = false;
      return;
    }
    inserted += item.as_replace().value.size();
  });
  // Inserts of 2 and 3 items match a list of 5. A diff with no items matches an empty list.
  return only_inserts && inserted == list_len;
}

// Creating or moving a node between siblings with equal keys moves a
// neighbour to make room, and that move may meet a concurrent move or delete
// of the neighbour by another peer. Taking the local move back must leave the
// node where the remaining ops put it, not where it stood before the undone
// ops: where a concurrent op already decides the node the inverse item goes,
// and where the undone move hid a concurrent op, that op's effect replaces it.
// Ops that came after the undone ones are left to the usual transform.
base::Result<void, MavoError> settle_concurrent_tree_moves(oplog::OpLog& log,
                                                           const std::vector<std::pair<IdSpan, Frontiers>>& spans,
                                                           DiffBatch& inverse) {
  namespace te = delta::tree_external;
  std::vector<ContainerID> trees;
  for (const ContainerID& id : inverse.order) {
    if (id.container_type() == mavo_common::ContainerType::Tree) trees.push_back(id);
  }
  // Returns before the history cache has to be built when the inverse touches no tree.
  if (trees.empty()) return {};
  auto in_spans = [&](PeerID peer, Counter counter) {
    for (const auto& [span, deps] : spans) {
      if (span.contains(ID(peer, counter))) return true;
    }
    return false;
  };
  auto vv_of = [&](const ID& id) -> base::Result<VersionVector, MavoError> {
    auto vv = log.dag().try_frontiers_to_vv(Frontiers(id));
    if (!vv) return base::Err(std::move(vv).error());
    if (!*vv) return base::Err(MavoError::NotFoundError("a tree op of the undo is not in the DAG"));
    return std::move(**vv);
  };
  auto history = log.history_cache().lock();
  auto* real = dynamic_cast<history_cache::OpLogHistoryCache*>(history->get());
  if (real == nullptr) return {};
  real->cache().build_missing_importing_cache();
  const auto* caches = real->cache().importing_cache();
  if (caches == nullptr) return {};
  for (const ContainerID& tree : trees) {
    const std::optional<ContainerIdx> idx = log.arena().id_to_idx(tree);
    if (!idx) continue;
    auto entry = caches->find(*idx);
    if (entry == caches->end()) continue;
    delta::TreeDiff* diff = inverse.diffs.find(tree).value().as_tree();
    if (diff == nullptr) continue;
    base::HashMap<mavo_common::TreeID, std::vector<std::pair<mavo_common::IdLp, const history_cache::GroupedTreeOpInfo*>>> ops;
    for (const delta::TreeDiffItem& item : diff->diff) {
      // Nodes the inverse deletes get no entry here, so their items pass through the loop below
      // unchanged. For the others this creates an empty list, to be filled from the history.
      if (!std::holds_alternative<te::Delete>(item.action)) ops[item.target];
    }
    if (ops.empty()) continue;
    for (const auto& [at, info] : entry->second.tree_ops) {
      auto it = ops.find(info.op->target);
      if (it != ops.end()) it.value().emplace_back(at, &info);
    }
    // Items move into a new list so that some can be dropped or rewritten while the rest keep
    // their order.
    std::vector<delta::TreeDiffItem> kept;
    kept.reserve(diff->diff.size());
    for (delta::TreeDiffItem& item : diff->diff) {
      auto it = ops.find(item.target);
      if (it == ops.end()) {
        kept.push_back(std::move(item));
        continue;
      }
      // The newest undone op on the node, and the version it was made at.
      std::optional<std::pair<mavo_common::IdLp, ID>> undone;
      // Later hits overwrite earlier ones, so this relies on tree_ops being walked in ascending id
      // order. The same holds for the rival below.
      for (const auto& [at, info] : it->second) {
        if (in_spans(at.peer, info->counter)) undone = std::pair(at, ID(at.peer, info->counter));
      }
      if (!undone) {
        kept.push_back(std::move(item));
        continue;
      }
      auto seen = vv_of(undone->second);
      if (!seen) return base::Err(std::move(seen).error());
      // The newest op on the node that the undone op did not see and that did
      // not see it.
      const std::pair<mavo_common::IdLp, const history_cache::GroupedTreeOpInfo*>* rival = nullptr;
      for (const auto& op : it->second) {
        const ID id(op.first.peer, op.second->counter);
        // A version vector holds one past the last counter seen per peer: with 5 stored, op 4 was
        // seen and op 5 was not. An op that the undone one had seen is older than it, not
        // concurrent.
        if (in_spans(id.peer, id.counter) || seen->clamped(id.peer) > id.counter) continue;
        auto theirs = vv_of(id);
        if (!theirs) return base::Err(std::move(theirs).error());
        // The same test the other way round: an op made with the undone one in view came after it
        // and is no rival.
        if (theirs->clamped(undone->second.peer) > undone->second.counter) continue;
        rival = &op;
      }
      if (rival == nullptr) {
        kept.push_back(std::move(item));
        continue;
      }
      // The higher id wins. If the rival is higher, the node already stands where the rival put
      // it, and dropping the item leaves it there. Otherwise the undone op was covering the rival,
      // whose effect is written into the item below.
      if (undone->first < rival->first) continue;
      const container::tree::TreeOp& op = *rival->second->op;
      if (op.kind == container::tree::TreeOp::Kind::Delete) {
        kept.push_back(delta::TreeDiffItem{item.target, te::Delete{}});
        continue;
      }
      const state::TreeParentId parent = diff_calc::tree::op_parent(op);
      // A move under the deleted parent hides the node just as a delete op does, so both become a
      // Delete item.
      if (parent.is_deleted()) {
        kept.push_back(delta::TreeDiffItem{item.target, te::Delete{}});
        continue;
      }
      // No wanted index: the op's own key decides.
      kept.push_back(delta::TreeDiffItem{
          item.target, te::Move{parent, std::numeric_limits<std::size_t>::max(), op.position, parent, 0}});
    }
    diff->diff = std::move(kept);
  }
  return {};
}

// Checking a map out to a version before a key was first written removes
// the key and reports it deleted, even where the newer version only held a
// deletion of it: a span that set a key and deleted it again has such an
// inverse. Replaying it would record a deletion that changes no value, and
// an undo made only of such deletions would count as a step that a redo
// then finds nothing to take back.
base::Result<void, MavoError> drop_deletions_of_absent_keys(MavoDoc& doc, DiffBatch& inverse,
                                                            const undo::ContainerRemap& recreated) {
  // Compares against the document's current values, so it must run while the document stands at
  // the latest version and before the inverse is applied.
  for (const ContainerID& id : inverse.order) {
    if (id.container_type() != mavo_common::ContainerType::Map) continue;
    delta::ResolvedMapDelta* diff = inverse.diffs.find(id).value().as_map();
    if (diff == nullptr) continue;
    std::optional<handler::Handler> h;
    for (auto it = diff->updated.begin(); it != diff->updated.end();) {
      // An entry with a value is a write and is kept. Only entries without one, which are
      // deletions, need a look at the document.
      if (it->second.value) {
        ++it;
        continue;
      }
      if (!h) {
        // A container that an earlier undo created anew lives under another id, so the lookup has
        // to follow the redirect to read the copy.
        const ContainerID target = undo::resolve_container_remap(id, recreated).first;
        // A target the document does not know cannot be read, so its entries stay as they are.
        // This is decided at the first deletion, before anything has been erased from this map.
        if (!target.is_root() && !doc.inner()->arena.id_to_idx(target)) break;
        h = doc.get_handler(target);
        if (!h || h->as_map() == nullptr) break;
      }
      auto now = h->as_map()->get(it->first.as_str());
      if (!now) return base::Err(std::move(now).error());
      // erase returns the entry after the removed one, so the loop moves on exactly one entry
      // either way.
      it = now->has_value() ? std::next(it) : diff->updated.erase(it);
    }
  }
  return {};
}

}  // namespace

// Runs in stages: commit the open transaction, compute the inverse by checking out around each
// span, adjust it at the latest version, then apply it inside a rollback scope. On success the
// caller gets a guard that still has to commit, and both remaps may have grown. When applying
// fails, the remaps are put back. `skipped_diff` is filled only when the check for unknown
// containers fails.
base::Result<CommitWhenDrop, MavoError> MavoDoc::undo_internal_with(
    IdSpan id_span, undo::ContainerRemap& recreated_containers, const std::optional<DiffBatch>& remote_batch,
    const std::function<void(const DiffBatch&)>& on_inverse_diff, std::optional<DiffBatch>& skipped_diff,
    undo::ElementRemap& recreated_elements) {
  // Held until return, across commit, checkouts and apply. UndoManager::perform already holds this
  // gate when it calls, so taking it again on the same thread has to work.
  lock::TxnExclusiveGuard gate = inner_->txn->lock_exclusive();
  if (!can_edit()) return base::Err(MavoError::EditWhenDetached());

  // Ops of the open transaction must reach the oplog before the span is looked up. The options
  // that come back are kept in `pending` so that the user's next commit still gets them.
  auto committed = commit_internal(CommitOptions::barrier(), true);
  std::optional<CommitOptions> pending = std::move(committed.first);
  std::optional<TxnSlotGuard> slot = std::move(committed.second);
  // From here on the transaction slot is locked, whether or not the commit handed back its guard.
  if (!slot) slot.emplace(inner_->txn->lock());
  auto reopen = [&] {
    slot.reset();
    renew_txn_if_auto_commit(pending);
  };

  const ID last = id_span.id_last();
  {
    auto log = inner_->oplog->lock();
    const Counter* end = (*log)->dag().vv().get(last.peer);
    // The stored end is one past the peer's last op, so a span whose last counter is 7 needs an
    // end of at least 8. An end of 7 is refused, as is a peer with no ops or a span that ends
    // below 0.
    if (last.counter < 0 || end == nullptr || *end <= last.counter) {
      { auto released = std::move(log); }
      reopen();
      return base::Err(MavoError::UndoInvalidIdSpan(last));
    }
  }

  bool was_recording = false;
  Frontiers latest;
  {
    auto g = inner_->state->lock();
    state::DocState& st = real_state(**g);
    // Remembered before the recorder is replaced by a blank one, so that the checkouts below
    // record only where calc_diff turns recording on.
    was_recording = st.event_recorder.recording;
    st.event_recorder = state::EventRecorder{};
    latest = st.frontiers;
  }
  auto restart_recording = [&] {
    if (!was_recording) return;
    auto g = inner_->state->lock();
    state::DocState& st = real_state(**g);
    if (!st.event_recorder.recording) st.start_recording();
  };

  // Each entry pairs a piece of the span with the version just before it, so going from the
  // piece's last op to that version yields the piece's inverse.
  std::vector<std::pair<IdSpan, Frontiers>> spans = (*inner_->oplog->lock())->split_span_based_on_deps(id_span);
  ml::ScopeMap union_scope;
  std::vector<ml::ScopeMap> span_scopes;
  {
    auto log = inner_->oplog->lock();
    auto got = ml::scopes(**log, spans, union_scope);
    if (!got) {
      { auto released = std::move(log); }
      restart_recording();
      reopen();
      return base::Err(std::move(got).error());
    }
    span_scopes = std::move(*got);
  }

  undo::detail::UndoDocAdapter adapter(*this);
  std::vector<ml::Inverse> inverses;
  ml::FullInsertSnapshots full_inserts;
  std::optional<DiffBatch> last_diff;

  auto checkout = [&](const Frontiers& to) { return _checkout_without_emitting(to, false, false); };
  // Back at the latest version, attached, with recording and the
  // transaction as they were, then the step's error. Should that checkout
  // fail too, its error is returned instead and nothing else is put back:
  // the document stays where the checkout left it.
  auto recover = [&](MavoError error) -> MavoError {
    {
      auto g = inner_->state->lock();
      real_state(**g).skip_mergeable_children = false;
    }
    if (auto back = checkout(latest); !back) return std::move(back).error();
    inner_->detached.store(false);
    restart_recording();
    reopen();
    return error;
  };

  // Moves to `from` unrecorded, then to `to` with recording on, and turns the recorded events into
  // one batch. It leaves the document at `to`, so whoever calls it has to return to `latest`
  // afterwards.
  undo::CalcDiff calc_diff = [&](const Frontiers& from, const Frontiers& to) -> base::Result<DiffBatch, MavoError> {
    if (auto r = checkout(from); !r) return base::Err(std::move(r).error());
    std::optional<std::size_t> span;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      // Matches only a span walked backwards. For a piece whose last op is 9 and whose deps are at
      // 4, the pair 9 to 4 matches, while 4 to 9 gets no list captures.
      if (Frontiers(spans[i].first.id_last()) == from && spans[i].second == to) {
        span = i;
        break;
      }
    }
    std::vector<std::pair<ContainerID, ml::Snapshot>> after;
    // Must be read while the document still stands at `from`. The matching half,
    // capture_before_span, runs after the checkout to `to`.
    if (span) after = ml::capture_after_span(adapter, span_scopes[*span], union_scope);
    {
      auto g = inner_->state->lock();
      state::DocState& st = real_state(**g);
      if (!st.event_recorder.recording) st.start_recording();
      // Applies to the recorded checkout only, so it is switched off again on the failed path as
      // well as after the move.
      st.skip_mergeable_children = true;
    }
    auto moved = checkout(to);
    if (!moved) {
      auto g = inner_->state->lock();
      real_state(**g).skip_mergeable_children = false;
      return base::Err(std::move(moved).error());
    }
    if (span) ml::capture_before_span(adapter, std::move(after), span_scopes[*span], union_scope, to, *span, inverses);
    std::vector<event::DocDiff> events;
    {
      auto g = inner_->state->lock();
      state::DocState& st = real_state(**g);
      st.skip_mergeable_children = false;
      if (st.event_recorder.recording) {
        // The changes recorded so far have to be closed into an event before they can be taken.
        // Blanking the recorder afterwards keeps the next checkout from adding to it.
        st.convert_current_batch_diff_into_event();
        events = st.take_events();
      }
      st.event_recorder = state::EventRecorder{};
    }
    DiffBatch batch = DiffBatch::from_changes(std::move(events));
    if (span) {
      for (const ContainerID& id : batch.order) {
        if (id.container_type() != mavo_common::ContainerType::MovableList) continue;
        // The document stands at `to` here, so this captures the list as it was before the span.
        // If going back inserts all of its items, the snapshot is kept with the span's index.
        ml::Snapshot full = ml::Snapshot::capture(adapter, id);
        if (inserts_whole_list(*batch.get(id), full.elements.size())) {
          full_inserts.insert_or_assign(id, std::make_pair(*span, std::move(full)));
        }
      }
    }
    return batch;
  };

  // The undo manager passes the later remote changes it has collected. Without them, the latest
  // version is given instead.
  undo::AfterLastSpan after_last = remote_batch ? undo::AfterLastSpan(*remote_batch) : undo::AfterLastSpan(latest);
  auto inverse = undo::undo(spans, after_last, calc_diff, [&](const DiffBatch& b) { last_diff = b; });
  if (!inverse) return base::Err(recover(std::move(inverse).error()));
  DiffBatch inverse_batch = std::move(*inverse);

  // This failure is returned directly, since recover would begin with the very same checkout.
  if (auto r = checkout(latest); !r) return base::Err(std::move(r).error());
  // The checkouts above went to older versions, and the apply below needs an attached document, so
  // the flag is set back by hand.
  inner_->detached.store(false);
  if (auto r = settle_concurrent_tree_moves(**inner_->oplog->lock(), spans, inverse_batch); !r) {
    return base::Err(recover(std::move(r).error()));
  }
  if (auto r = drop_deletions_of_absent_keys(*this, inverse_batch, recreated_containers); !r) {
    return base::Err(recover(std::move(r).error()));
  }

  ml::forget_visible_elements(adapter, union_scope, recreated_containers, recreated_elements);
  if (auto r = ml::complete_anchors(adapter, inverses, union_scope, recreated_containers, recreated_elements, latest);
      !r) {
    return base::Err(recover(std::move(r).error()));
  }
  ml::Plans plans = ml::prepare(adapter, inverses, full_inserts, recreated_containers, recreated_elements,
                                inverse_batch);
  // The adapter lets the movable-list code check out other versions, so the attached flag is set
  // once more after it.
  inner_->detached.store(false);

  auto check = check_apply_diff_creates_no_unknown_container(inverse_batch, recreated_containers, true, plans);
  if (!check) {
    // The step will not be applied. Its own changes are computed forwards instead, piece by piece
    // from each version before to each last op, so that the caller can treat them as changes lying
    // above the older steps.
    DiffBatch forward;
    for (const auto& [span, deps] : spans) {
      auto d = calc_diff(deps, Frontiers(span.id_last()));
      if (!d) return base::Err(recover(std::move(d).error()));
      forward.compose(*d);
    }
    if (auto r = checkout(latest); !r) return base::Err(std::move(r).error());
    inner_->detached.store(false);
    skipped_diff = std::move(forward);
  }
  restart_recording();

  // Copied before the apply below can write to either map, so that a failed step leaves no
  // redirects to containers or elements that were rolled back.
  const undo::ContainerRemap containers_before = recreated_containers;
  const undo::ElementRemap elements_before = recreated_elements;

  std::optional<std::uint64_t> scope;
  // Movable lists with a native plan are edited first, directly in the new transaction, and then
  // taken out of the batch so that the general apply does not change them a second time.
  auto native = [&]() -> base::Result<void, MavoError> {
    if (!check) return {};
    auto t = txn_with_origin("");
    if (!t) return base::Err(std::move(t).error());
    (**slot).reset();
    (**slot).emplace(std::move(*t));
    auto [opened, id] = begin_apply_diff_scope_with_txn(***slot);
    if (!opened) base::panic("undo must own its rollback scope");
    // Stored outside the lambda because the scope must be closed or rolled back even when a native
    // plan fails halfway.
    scope = id;
    adapter.set_txn(&***slot);
    std::vector<ContainerID> lists;
    for (const ContainerID& id : inverse_batch.order) {
      auto it = plans.find(id);
      if (it != plans.end() && it->second.is_native()) lists.push_back(id);
    }
    for (const ContainerID& id : lists) {
      // Moved out and erased before it runs, so the plans passed on to the general apply no longer
      // contain it.
      ml::Plan plan = std::move(plans.find(id).value());
      plans.erase(id);
      auto r = ml::Plan::apply_native(plan, id, adapter, recreated_containers, recreated_elements);
      if (!r) {
        // The adapter's pointer leads into the slot, which is released below, so it is cleared on
        // the failing exit and on the normal one.
        adapter.set_txn(nullptr);
        return r;
      }
      inverse_batch.diffs.erase(id);
    }
    adapter.set_txn(nullptr);
    // Each id in `order` must have an entry in `diffs`, so the lists just erased from one have to
    // leave the other too.
    std::vector<ContainerID> order;
    for (ContainerID& id : inverse_batch.order) {
      if (inverse_batch.diffs.contains(id)) order.push_back(std::move(id));
    }
    inverse_batch.order = std::move(order);
    return {};
  }();

  // finish_undo_rollback locks the slot itself, so this guard must be gone before it is called.
  slot.reset();
  start_auto_commit();
  base::Result<void, MavoError> applied = native;
  if (applied && check) {
    applied = apply_diff_with_movable_undo(std::move(inverse_batch), recreated_containers, true, plans,
                                           recreated_elements);
  }
  // Closes the scope after a full apply and otherwise restores the document. It is skipped if the
  // scope was never opened, as when the check failed.
  if (scope) finish_undo_rollback(*scope, applied.has_value());
  if (pending) set_next_commit_options(*pending);

  // Returned only now, with the document attached again and its transaction running, so the caller
  // can go on after a step that could not be applied.
  if (!check) return base::Err(std::move(check).error());
  if (!applied) {
    recreated_containers = containers_before;
    recreated_elements = elements_before;
    return base::Err(std::move(applied).error());
  }
  // Called only after the whole apply has succeeded. The manager's callback rewrites its stack's
  // remote batch, which a failed step must leave alone.
  if (last_diff && on_inverse_diff) on_inverse_diff(*last_diff);
  return CommitWhenDrop(*this, CommitOptions::default_().with_origin("undo"));
}

// Ends the step's scope. On failure the scope must still be intact in the open transaction,
// because a rollback without it could not bring the document back, hence the panic. The slot lock
// is dropped before the rollback starts.
void MavoDoc::finish_undo_rollback(std::uint64_t scope_id, bool success) {
  if (success) {
    end_apply_diff_scope(scope_id);
    return;
  }
  {
    auto slot = inner_->txn->lock();
    if (!(slot->has_value() && (*slot)->rollback_scope_is_intact(scope_id))) {
      base::panic("undo lost its exclusive rollback scope");
    }
  }
  auto r = undo::detail::rollback_scope(*this, scope_id, "undo rollback must restore the document");
  if (!r) base::panic("undo rollback must restore the document");
}

}  // namespace mavo_internal
