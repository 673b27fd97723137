/*
 * Turns the local commits of one peer into undo steps and plays them back. Document events feed
 * it: local ones add a step from the last checkpoint, imports and excluded origins are composed
 * into both stacks, and a checkout empties them. An undo or redo records open work, pops a step,
 * applies its inverse and pushes the ops this made onto the other stack, while a flag keeps the
 * event handler from recording them too. The shared state allows one borrow at a time, so none may
 * be held while the document commits.
 */
#include "mavo_internal/undo/undo_manager.h"

#include <chrono>
#include <cmath>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/hash_map.h"
#include "base/log.h"
#include "base/panic.h"
#include "mavo_internal/txn/commit_when_drop.h"
#include "mavo_internal/oplog.h"

namespace mavo_internal::undo {

std::int64_t system_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const double ms = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()) / 1e6;
  // The bounds are checked before the cast, because converting a double outside the integer's
  // range is undefined. The upper limit is 2 to the 63rd, the first value that no longer fits.
  if (std::isnan(ms) || ms < 0) return 0;
  if (ms >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(ms);
}

// Returns one past the peer's last op, which is also the counter its next op will get: 5 after ops
// 0 to 4, and 0 for a peer without ops.
Counter get_counter_end(const MavoDoc& doc, PeerID peer) {
  auto log = doc.inner()->oplog->lock();
  const Counter* c = (*log)->dag().vv().get(peer);
  return c ? *c : 0;
}

// ---- the cell ----

InnerCell::Borrow::Borrow(InnerCell& cell) : cell_(&cell), lock_(cell.mutex_) {
  // Once the lock is held, the flag can still be set only if this same thread has a borrow open,
  // so nested borrows end in a panic while other threads simply wait.
  if (cell.borrowed_) {
    lock_.unlock();
    base::panic("already borrowed: BorrowMutError");
  }
  cell.borrowed_ = true;
}

// The body runs before lock_ is destroyed, so the flag is cleared while the lock is still held.
InnerCell::Borrow::~Borrow() { cell_->borrowed_ = false; }

// ---- checkpoints ----

void UndoManagerInner::record_checkpoint(Counter end) {
  // No ops since the last checkpoint, so a second call with the same end adds no step.
  if (next_counter == end) return;
  // After a checkout there is no start to count from. The first end seen only sets it, and the ops
  // before it get no step.
  if (!next_counter) {
    next_counter = end;
    return;
  }
  const Counter start = *next_counter;
  const std::int64_t now = clock ? clock() : 0;
  // Only a step taken soon after the last one merges: a clock set back
  // never does, nor does an interval of 0.
  const bool soon = now >= last_undo_time && now - last_undo_time < merge_interval;
  // Read before the flag is set below, so the first step of a group stays apart from what came
  // before and only the later ones may merge into it.
  const bool in_group = grouping && group_has_step;
  if (grouping) group_has_step = true;
  if (!undo_stack.is_empty() && (soon || in_group)) {
    pushed(undo_stack, UndoOrRedo::Undo, start, end, true);
  } else {
    // The time moves only when a step does not ask to merge, so the window runs from the first
    // step. With an interval of 1000, steps at 0, 600 and 1200 give two items: the first two
    // together, the third alone.
    last_undo_time = now;
    pushed(undo_stack, UndoOrRedo::Undo, start, end, false);
  }
  next_counter = end;
  // New local work ends the redo steps. perform pushes its own steps directly, so an undo does not
  // empty the redo stack here.
  redo_stack.clear();
  while (undo_stack.size() > max_undo_steps) undo_stack.pop_front();
}

bool UndoManagerInner::excluded(std::string_view origin) const {
  for (const std::string& p : exclude_origin_prefixes) {
    if (origin.substr(0, p.size()) == p) return true;
  }
  return false;
}

void UndoManagerInner::pushed(Stack& stack, UndoOrRedo which, Counter start, Counter end, bool can_merge) {
  // A merged step keeps the metadata its item already has, so the hook is asked for new items
  // only. It runs while the state is borrowed and must not call back into the manager.
  if (!stack.push_with_merge(start, end, can_merge) || !on_push) return;
  auto meta = on_push(which, mavo_common::CounterSpan(start, end));
  if (meta) stack.set_top_meta(std::make_shared<const mavo_common::MavoValue>(std::move(*meta)));
}

namespace {

// The counter after the peer's newest op in the frontiers, if it is there.
std::optional<Counter> peer_counter_end(const Frontiers& f, PeerID peer) {
  for (const ID& id : f) {
    if (id.peer == peer) return id.counter + 1;
  }
  return std::nullopt;
}

// The nodes that an import event creates and leaves visible. An import may
// replay local history: a node that undo re-created elsewhere can come back
// and go again within one event, by its own delete or by the delete of an
// ancestor, which hides it without an item of its own. Such a node keeps
// its redirect to the copy.
std::vector<mavo_common::TreeID> nodes_created_and_left_visible(const event::DiffEvent& e) {
  using state::TreeParentId;
  std::vector<mavo_common::TreeID> out;
  base::HashSet<mavo_common::TreeID> seen;
  for (const event::ContainerDiff* d : e.diffs) {
    const delta::TreeDiff* tree = d->diff.as_tree();
    if (tree == nullptr) continue;
    // Where the event leaves each node it names; Deleted for a delete.
    base::HashMap<mavo_common::TreeID, TreeParentId> parent;
    std::vector<mavo_common::TreeID> created;
    for (const delta::TreeDiffItem& item : tree->diff) {
      std::visit(
          [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, delta::tree_external::Delete>) {
              // Items are read in order and the last one for a node wins, so a node created and
              // then deleted ends as Deleted.
              parent.insert_or_assign(item.target, TreeParentId::Deleted());
            } else {
              parent.insert_or_assign(item.target, a.parent);
            }
            if constexpr (std::is_same_v<A, delta::tree_external::Create>) created.push_back(item.target);
          },
          item.action);
    }
    for (const mavo_common::TreeID& target : created) {
      // A node the event does not name keeps the place it had when a named
      // child was put under it, where it was visible.
      TreeParentId at = parent.at(target);
      // Climbs through the parents the event names. If A is created under B and B is deleted in
      // the same event, A ends at Deleted and is not reported. The hop limit ends the walk even if
      // the named parents form a ring.
      for (std::size_t hops = 0; at.is_node() && hops <= parent.size(); ++hops) {
        auto it = parent.find(*at.tree_id());
        if (it == parent.end()) break;
        at = it->second;
      }
      if (!at.is_deleted() && seen.insert(target).second) out.push_back(target);
    }
  }
  return out;
}

void on_event(InnerCell& cell, const std::atomic<PeerID>& peer, sync::Mutex<ContainerRemap>& recreated,
              const event::DiffEvent& e) {
  if (e.doc_diff == nullptr) return;
  auto inner = cell.borrow();
  switch (e.doc_diff->trigger) {
    case event::EventTrigger::Local: {
      // The commit of a running undo or redo arrives here as a local event. perform records that
      // step itself.
      if (inner->processing_undo) return;
      auto end = peer_counter_end(e.doc_diff->to_frontiers, peer.load());
      if (!inner->exclude_origin_prefixes.empty() && inner->excluded(e.doc_diff->origin.as_str())) {
        // As a remote change: composed into the stacks' batches, and the
        // next step starts after it.
        inner->undo_stack.compose_remote_event(e.diffs);
        inner->redo_stack.compose_remote_event(e.diffs);
        // Excluded ops must not fall into the next step: if they end at counter 8, the next step
        // starts at 8.
        if (end) inner->next_counter = *end;
        return;
      }
      if (end) inner->record_checkpoint(*end);
      return;
    }
    case event::EventTrigger::Import: {
      for (const mavo_common::TreeID& target : nodes_created_and_left_visible(e)) {
        const ContainerID meta = ContainerID::new_normal(target.id(), mavo_common::ContainerType::Map);
        // The original node is visible again, so later steps must address its own map and not the
        // copy that undo had made.
        recreated.lock()->erase(meta);
      }
      inner->undo_stack.compose_remote_event(e.diffs);
      inner->redo_stack.compose_remote_event(e.diffs);
      return;
    }
    case event::EventTrigger::Checkout:
      inner->undo_stack.clear();
      inner->redo_stack.clear();
      // With no start counter, the next local event only sets a new one.
      inner->next_counter.reset();
      return;
  }
}

// Clears the step flag on every way out of a step.
class ProcessingUndoGuard {
 public:
  explicit ProcessingUndoGuard(std::shared_ptr<InnerCell> cell) : cell_(std::move(cell)) {}
  ProcessingUndoGuard(const ProcessingUndoGuard&) = delete;
  ProcessingUndoGuard& operator=(const ProcessingUndoGuard&) = delete;
  ~ProcessingUndoGuard() {
    // Never throws: the flag is cleared only when no borrow is out, which
    // holds on every path of a step.
    try {
      cell_->borrow()->processing_undo = false;
    } catch (...) {
      base::log::error("mavo::undo", "the undo flag could not be cleared");
    }
  }

 private:
  std::shared_ptr<InnerCell> cell_;
};

}  // namespace

// ---- the manager ----

UndoManager::UndoManager(const MavoDoc& doc)
    : peer_(std::make_shared<std::atomic<PeerID>>(doc.peer_id())),
      recreated_containers_(std::make_shared<sync::Mutex<ContainerRemap>>()),
      inner_(std::make_shared<InnerCell>()),
      doc_(doc),
      recreated_elements_(std::make_shared<sync::Mutex<ElementRemap>>()) {
  // Starts at the peer's current end, so ops made before the manager existed are not undoable.
  inner_->borrow()->next_counter = get_counter_end(doc, peer_->load());
}

UndoManager UndoManager::new_(const MavoDoc& doc) {
  UndoManager m(doc);
  // The document keeps the callback, so a strong pointer here would hold the state alive after the
  // manager is gone.
  std::weak_ptr<InnerCell> cell = m.inner_;
  std::shared_ptr<std::atomic<PeerID>> peer = m.peer_;
  std::shared_ptr<sync::Mutex<ContainerRemap>> recreated = m.recreated_containers_;
  m.event_subscription_ = m.doc_.subscribe_root(std::make_shared<const std::function<void(const event::DiffEvent&)>>(
      [cell, peer, recreated](const event::DiffEvent& e) {
        if (auto c = cell.lock()) on_event(*c, *peer, *recreated, e);
      }));
  m.peer_subscription_ = m.doc_.subscribe_peer_id_change([cell, peer](const ID& id) {
    auto c = cell.lock();
    if (!c) return false;
    auto inner = c->borrow();
    // Steps store counters only and take the peer at the time they run, so under a new peer id
    // they would name other ops.
    inner->undo_stack.clear();
    inner->redo_stack.clear();
    inner->next_counter = id.counter;
    peer->store(id.peer);
    return true;
  });
  return m;
}

// Steps beyond a lowered limit are dropped at the next recorded step, not at once.
void UndoManager::set_max_undo_steps(std::size_t steps) { inner_->borrow()->max_undo_steps = steps; }
void UndoManager::set_merge_interval(std::int64_t interval_ms) { inner_->borrow()->merge_interval = interval_ms; }
void UndoManager::add_exclude_origin_prefix(std::string_view prefix) {
  inner_->borrow()->exclude_origin_prefixes.emplace_back(prefix);
}
void UndoManager::group_start() {
  auto inner = inner_->borrow();
  inner->grouping = true;
  inner->group_has_step = false;
}
void UndoManager::group_end() {
  auto inner = inner_->borrow();
  inner->grouping = false;
  inner->group_has_step = false;
}
void UndoManager::set_on_push(OnPush hook) { inner_->borrow()->on_push = std::move(hook); }
void UndoManager::set_on_pop(OnPop hook) { inner_->borrow()->on_pop = std::move(hook); }
bool UndoManager::set_top_meta(UndoOrRedo which, std::optional<mavo_common::MavoValue> meta) {
  auto inner = inner_->borrow();
  Stack& stack = which == UndoOrRedo::Undo ? inner->undo_stack : inner->redo_stack;
  return stack.set_top_meta(meta ? std::make_shared<const mavo_common::MavoValue>(std::move(*meta)) : nullptr);
}
void UndoManager::set_clock(WallClock clock) { inner_->borrow()->clock = std::move(clock); }
std::size_t UndoManager::undo_count() { return inner_->borrow()->undo_stack.size(); }
std::size_t UndoManager::redo_count() { return inner_->borrow()->redo_stack.size(); }

base::Result<void, MavoError> UndoManager::record_new_checkpoint() {
  MavoDoc& doc = doc_;
  auto committed = doc.commit_internal(CommitOptions::barrier(), true);
  committed.second.reset();
  utils::subscription::DeferredPanic failure;
  failure.run([&] { doc.renew_txn_if_auto_commit(std::move(committed.first)); });
  failure.resume();
  const Counter end = get_counter_end(doc, peer_->load());
  // Borrowed only after the commit, since the commit's local event borrows the state too. If that
  // event has already recorded the step, this call finds the same end and does nothing.
  inner_->borrow()->record_checkpoint(end);
  return {};
}

base::Result<bool, MavoError> UndoManager::undo() { return perform(true); }
base::Result<bool, MavoError> UndoManager::redo() { return perform(false); }

base::Result<bool, MavoError> UndoManager::perform(bool undo) {
  MavoDoc doc = doc_;
  lock::TxnExclusiveGuard gate = doc.inner()->txn->lock_exclusive();
  if (auto r = record_new_checkpoint(); !r) return base::Err(std::move(r).error());
  const PeerID peer = peer_->load();
  // Taken after the checkpoint, so the counters from here to `after` are exactly those the step
  // itself uses.
  const Counter before = get_counter_end(doc, peer);
  std::optional<PoppedItem> popped;
  {
    auto inner = inner_->borrow();
    inner->processing_undo = true;
    popped = (undo ? inner->undo_stack : inner->redo_stack).pop();
  }
  // Created once the borrow above has ended, because its destructor borrows again, and before the
  // early return, so the flag is cleared there too.
  ProcessingUndoGuard guard(inner_);
  if (!popped) return false;
  // Copied so that the batch's lock is not held during the step: on_inverse may lock the same
  // batch to transform it.
  std::optional<DiffBatch> remote = DiffBatch(*popped->remote->lock());

  std::optional<CommitWhenDrop> commit;
  {
    auto containers = recreated_containers_->lock();
    auto elements = recreated_elements_->lock();
    std::optional<DiffBatch> skipped;
    std::shared_ptr<InnerCell> cell = inner_;
    auto on_inverse = [cell, undo](const DiffBatch& applied) {
      auto inner = cell->borrow();
      (undo ? inner->undo_stack : inner->redo_stack).transform_based_on_this_delta(applied);
    };
    auto step = doc.undo_internal_with(IdSpan(peer, popped->item.span), *containers, remote, on_inverse, skipped,
                                       *elements);
    if (!step) {
      // This error together with a filled `skipped` means the step cannot be applied. Its item
      // stays off the stack.
      if (step.error().kind() == MavoError::Kind::ArgErr && skipped) {
        // The item's ops now count as remote changes for the items below.
        auto batch = popped->remote->lock();
        // The skipped ops are older than the collected remote changes, so they go first and the
        // batch is composed after them.
        DiffBatch folded = std::move(*skipped);
        folded.compose(*batch);
        *batch = std::move(folded);
      } else {
        // Other failures leave the document's ops as they were, so the item goes back for another
        // try.
        auto inner = inner_->borrow();
        (undo ? inner->undo_stack : inner->redo_stack).restore_popped(popped->item, popped->remote);
      }
      return base::Err(std::move(step).error());
    }
    // Moved out of the block so that the remap locks are released before the commit sends events.
    commit.emplace(std::move(*step));
  }
  // Explicitly, so that a failure of the commit reaches the caller.
  commit->commit();
  commit.reset();

  const Counter after = get_counter_end(doc, peer);
  // The inverse added no ops. The item is used up, nothing goes onto the other stack, and the
  // result is false.
  if (after == before) return false;
  auto inner = inner_->borrow();
  if (inner->on_pop) inner->on_pop(undo ? UndoOrRedo::Undo : UndoOrRedo::Redo, popped->item.meta.get());
  if (undo) {
    // Undoing the undo's own ops is the redo: with 12 before and 15 after, the new step covers
    // counters 12 to 14. It is pushed without merging, so each undo stays one redo.
    inner->pushed(inner->redo_stack, UndoOrRedo::Redo, before, after, false);
  } else {
    inner->pushed(inner->undo_stack, UndoOrRedo::Undo, before, after, false);
  }
  // Keeps the next checkpoint from recording these same ops again as a local step.
  inner->next_counter = after;
  return true;
}

}  // namespace mavo_internal::undo
