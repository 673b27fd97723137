// The record, the event journal, local operations and local rollback.
#include "mavo_internal/state/doc_state.h"

#include <boost/container/small_vector.hpp>

#include "base/panic.h"
#include "base/success.h"
#include "mavo_internal/state/counter_state.h"
#include "mavo_internal/state/richtext_state.h"
#include "mavo_internal/state/tree_state.h"
#include "state/doc_state_store.h"

namespace mavo_internal::state {

using op::content::CounterDelta;
using op::content::ListOp;
using op::content::MapSet;
using op::content::SharedTreeOp;

// Members initialise in the order the class declares them, so peer must stay declared before
// store, and store before arena and config: the initialiser of store reads peer and the two
// parameters that are moved from afterwards.
DocState::DocState(PeerCell peer_cell, SharedArena arena_, configure::Configure config_)
    : peer(std::move(peer_cell)),
      store(ContainerStore::new_(arena_, config_, peer)),
      arena(std::move(arena_)),
      config(std::move(config_)) {}

void DocState::clear_dead_containers_cache() { dead_containers_cache.clear_all(); }

// ---- the event journal ----

void DocState::start_recording() {
  // A repeated call must not move batch_start, which marks where the batch already being recorded
  // began.
  if (event_recorder.recording) return;
  // Before the flag: a reader that sees the cell false finds nothing to take.
  recording_started->store(true, std::memory_order_release);
  event_recorder.recording = true;
  event_recorder.batch_start = frontiers;
}

void DocState::record_diff(InternalDocDiff diff) {
  if (!event_recorder.recording || diff.diffs->empty()) return;
  // One batch carries one trigger. pre_txn closes the batch when origin or trigger changes, so a
  // mismatch here means it was not called first.
  if (!event_recorder.journal.empty() && event_recorder.journal.back().trigger != diff.trigger) {
    base::panic("should call pre_txn before record_diff");
  }
  event_recorder.journal.push_back(std::move(diff).into_owned());
}

// Turns the whole journal into one pending event and opens the next batch where this one ends.
// With a batch started at v0 and diffs recorded at v1 and v2, the event starts from v0 and
// batch_start becomes v2. An empty journal leaves batch_start as it was.
void DocState::convert_current_batch_diff_into_event() {
  EventRecorder& r = event_recorder;
  if (r.journal.empty()) return;
  std::vector<InternalDocDiff> journal = std::exchange(r.journal, {});
  std::optional<Frontiers> start = std::exchange(r.batch_start, std::nullopt);
  if (!start) base::panic("called `Option::unwrap()` on a `None` value");
  // Read before the journal is moved into diffs_to_event on the next statement.
  r.batch_start = journal.back().version.get();
  DocDiff ev = diffs_to_event(std::move(journal), std::move(*start), arena,
                              [this](ContainerIdx idx) { return get_path(idx); });
  r.pending_events.push_back(std::move(ev));
}

// ---- local operations ----

void DocState::pre_txn(const InternalString& origin, EventTrigger trigger) {
  const EventRecorder& r = event_recorder;
  if (!r.recording || r.journal.empty()) return;
  const InternalDocDiff& last = r.journal.back();
  // Consecutive transactions with the same origin and trigger stay in one batch and end up in one
  // event.
  if (last.origin != origin || last.trigger != trigger) convert_current_batch_diff_into_event();
}

namespace {

using ChildIds = boost::container::small_vector<ContainerID, 2>;

// The children a local op places in its container: they get it as parent.
ChildIds children_placed_by(const op::content::RawOpContent& content) {
  ChildIds out;
  if (const auto* set = content.get_if<MapSet>()) {
    // A set without a value, or with a plain one, places no child.
    if (set->value && set->value->as_container()) out.push_back(*set->value->as_container());
  } else if (const auto* list = content.get_if<ListOp>()) {
    if (const auto* ins = list->get_if<container::list::list_op::RemoteInsert>()) {
      if (const auto* values = std::get_if<std::vector<MavoValue>>(&ins->slice.v)) {
        for (const MavoValue& v : *values) {
          if (const ContainerID* id = v.as_container()) out.push_back(*id);
        }
      }
    } else if (const auto* s = list->get_if<container::list::list_op::Set>()) {
      if (const ContainerID* id = s->value.as_container()) out.push_back(*id);
    }
  } else if (const auto* tree = content.get_if<SharedTreeOp>()) {
    // Every tree op yields the meta container of its target, whatever the op's kind.
    out.push_back(tree_state::meta_container_id((*tree)->target));
  }
  return out;
}

}  // namespace

// Applies one local op to its container's state. Children are prepared first: those named by raw
// get p as parent in the arena, and those reported by op get an entry in the store. An error part
// way returns at once and leaves the earlier registrations in place.
Result<void> DocState::apply_local_op(const op::RawOp& raw, const op::Op& op) {
  const ContainerIdx p = raw.container;
  // Text inserts and deletes of any kind place and create no child: the
  // scans below would find nothing for them.
  const auto* list = op.content.get_if<container::list::InnerListOp>();
  const bool no_children =
      list && (list->get_if<container::list::list_op::InsertText>() || list->get_if<container::list::list_op::Delete>());
  if (!no_children) {
    for (const ContainerID& child : children_placed_by(raw.content)) {
      auto c = arena.register_container(child);
      if (!c) return base::Err(std::move(c).error());
      arena.set_parent(*c, p);
    }

    ChildIds created;
    op.content.visit_created_children([&](const ContainerID& id) { created.push_back(id); });
    for (const ContainerID& id : created) {
      auto r = store.ensure_container(id);
      if (!r) return base::Err(std::move(r).error());
    }
  }

  auto got = store.get_or_create_mut(op.container);
  if (!got) return base::Err(std::move(got).error());
  State& s = **got;

  if (local_rollback && s.kind() == StateKind::Counter) {
    // Must run before the op changes the state. try_emplace keeps the first value of the scope: a
    // counter at 5 that takes +2 and then +3 stays journaled as 5, which is what rollback puts
    // back.
    local_rollback->counters.try_emplace(op.container, s.as_counter()->value());
  }
  if (const auto* tree = raw.content.get_if<SharedTreeOp>()) {
    if ((*tree)->kind == container::tree::TreeOp::Kind::Move) {
      // A move can change whether containers below the node count as deleted, so cached answers
      // must not outlive it.
      dead_containers_cache.clear_tree_and_movable_list();
    }
  }

  switch (s.kind()) {
    case StateKind::Counter:
      if (!raw.content.get_if<CounterDelta>()) base::panic("internal error: entered unreachable code");
      break;
    case StateKind::Unknown:
      base::panic("internal error: entered unreachable code");
    default:
      break;
  }
  // The container ids returned on success are not used here; only an error is passed on.
  auto detached = s.apply_local_op(raw, op);
  if (!detached) return base::Err(std::move(detached).error());
  BASE_RETURN_OK(Result<void>);
}

namespace {
// The recording's own call: its frame is not set up when nothing records.
[[gnu::noinline]] void record_committed(DocState& state, InternalDocDiff&& diff) {
  state.record_diff(std::move(diff));
}
}  // namespace

// Closes a transaction whose ops have already changed the states through apply_local_op, so only
// the version and the journal move here. Without recording the diff is dropped.
void DocState::commit_txn(Frontiers&& new_frontiers, std::optional<InternalDocDiff>&& diff) {
  in_txn = false;
  frontiers = std::move(new_frontiers);
  if (diff && event_recorder.recording) record_committed(*this, std::move(*diff));
}

Result<std::size_t> DocState::get_text_len(ContainerIdx idx, cursor::PosType unit) {
  // Entity length is asked of the richtext state itself, so the container is fetched or created.
  // The other units use the store's own length reads, where a missing length counts as 0.
  if (unit == cursor::PosType::Entity) {
    auto got = store.get_or_create_mut(idx);
    if (!got) return base::Err(std::move(got).error());
    RichtextState* text = (*got)->as_richtext();
    if (!text) base::panic("called `Option::unwrap()` on a `None` value");
    return text->len_entity();
  }
  Result<std::optional<std::size_t>> len = unit == cursor::PosType::Bytes ? store.text_utf8_len(idx)
                                          : unit == cursor::PosType::Utf16 ? store.text_utf16_len(idx)
                                                                           : store.text_unicode_len(idx);
  if (!len) return base::Err(std::move(len).error());
  return len->value_or(0);
}

// ---- local rollback ----

void DocState::begin_local_rollback_scope(std::uint64_t scope_id) {
  // Having a list here, even an empty one, marks the scope as open; ending the scope resets it to
  // no list.
  store.inner().created_in_scope() = std::vector<ContainerIdx>{};
  local_rollback = LocalRollback{{}, scope_id};
}

void DocState::end_local_rollback_scope(std::uint64_t scope_id) {
  // A stale id changes nothing: after begin 1 and begin 2, end 1 leaves scope 2 and its journal
  // open.
  if (local_rollback && local_rollback->scope_id == scope_id) {
    store.inner().created_in_scope().reset();
    local_rollback.reset();
  }
}

void DocState::finish_local_rollback(std::uint64_t scope_id, mavo_common::ID first_discarded) {
  // Both records are taken out before any work, so the scope is already closed while the store is
  // being repaired.
  std::optional<std::vector<ContainerIdx>> created = std::exchange(store.inner().created_in_scope(), std::nullopt);
  std::optional<LocalRollback> rb = std::exchange(local_rollback, std::nullopt);
  if (!rb || rb->scope_id != scope_id) {
    base::panic("the journal of a rolled back apply_diff was replaced");
  }
  for (const auto& [idx, value] : rb->counters) {
    // A counter that no longer decodes has nothing to restore.
    auto got = store.get_container_mut(idx);
    if (!got || *got == nullptr) continue;
    // Only counters are put back by value; the journal holds no earlier value for other kinds of
    // state.
    if (CounterState* c = (*got)->as_counter()) *c = CounterState(idx, value);
  }
  if (created) {
    // Containers first created inside the scope are removed outright. This follows the counter
    // loop, which may have touched some of them.
    for (ContainerIdx idx : *created) store.inner().discard(idx);
  }
  arena.forget_parents_of_discarded_ops(first_discarded.peer, first_discarded.counter);
  dead_containers_cache.clear_all();
  // The alive cache is matched by frontiers and roots, and a rollback can leave both unchanged, so
  // it has to be dropped explicitly.
  alive_containers_cache.reset();
}

}  // namespace mavo_internal::state
