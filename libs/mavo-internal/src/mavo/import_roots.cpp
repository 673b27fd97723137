/*
 * Picks out imports that cannot meet existing history and looks after root containers that an
 * import touches. A batch is recognised before the op log changes, then tested twice: against the
 * state before the changes are applied, and against the merged version afterwards. Failing either
 * test only sends the import to the general diff. The batch carries its own version and root names
 * between these steps. Roots of waiting changes are also collected before the changes are moved
 * into the log, while the last two functions work on a state the caller has locked.
 */
#include <algorithm>

#include "base/log.h"
#include "base/success.h"
#include "mavo_common/mergeable.h"
#include "mavo_internal/diff_calc/diff_calculator.h"
#include "mavo_internal/mavo/import.h"
#include "mavo_internal/oplog/preflight.h"

namespace mavo_internal::mavo {

using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::InternalString;
using mavo_common::MavoError;
using version::VersionVector;

namespace {

// A mergeable id can also answer is_root(), so both tests are needed.
bool is_plain_root(const ContainerID& id) { return id.is_root() && !id.is_mergeable(); }

void add_name(std::vector<InternalString>& names, const InternalString& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

}  // namespace

// On success the full route diffs from the empty version to `bv` instead of from the old version,
// so nothing in the batch may depend on, or share a root name with, earlier history. An empty
// result is no error.
std::optional<IsolatedBatch> isolated_scalar_root_batch(const oplog::OpLog& oplog,
                                                        const std::vector<change::Change>& changes) {
  if (changes.empty() || oplog.dag().has_shallow_root()) return std::nullopt;
  const VersionVector& known = oplog.dag().vv();
  // Usually a known peer's: ruled out before anything is built.
  for (const change::Change& c : changes) {
    if (known.clamped(c.id.peer) != 0) return std::nullopt;
  }
  IsolatedBatch out;
  for (const change::Change& c : changes) {
    // Each peer must start at 0 and go on without a gap. After a change covering 0 to 4 the entry
    // is 5, so the next must start at 5; a first change at 3 is refused.
    if (c.id.counter != out.bv.clamped(c.id.peer)) return std::nullopt;
    const std::int64_t end = oplog::preflight::change_end(c);
    // Checked in 64 bits before the cast below narrows it.
    if (end > std::numeric_limits<mavo_common::Counter>::max()) return std::nullopt;
    out.bv.insert(c.id.peer, static_cast<mavo_common::Counter>(end));
    for (const op::Op& o : c.ops) {
      const std::optional<ContainerID> id = oplog.arena().get_container_id(o.container);
      if (!id || !is_plain_root(*id) || id->container_type() != ContainerType::Map) return std::nullopt;
      const auto* set = o.content.get_if<op::content::MapSet>();
      if (set == nullptr) return std::nullopt;
      // Names come from outside bytes: an invalid one only turns this path off.
      if (!mavo_common::check_root_container_name(id->name())) return std::nullopt;
      if (set->value) {
        if (set->value->as_container() != nullptr) return std::nullopt;
        if (mavo_common::parse_mergeable_marker(*id, set->key.as_str(), *set->value)) return std::nullopt;
      }
      add_name(out.names, id->root_name());
    }
  }
  // A second pass, since a dependency may name a peer listed later. Ends are exclusive: with an
  // end of 5, counter 4 lies inside and 5 does not. A peer outside the batch reads as 0, so any
  // dependency on it refuses.
  for (const change::Change& c : changes) {
    for (const mavo_common::ID dep : c.deps) {
      if (dep.counter >= out.bv.clamped(dep.peer)) return std::nullopt;
    }
  }
  if (oplog.change_store().old_history_may_touch_root_names(out.names)) return std::nullopt;
  return out;
}

// Must run before the batch is applied: its diff starts from nothing, so a root map already in the
// store rules it out.
bool isolated_keep_test_1(state::DocState& st, const IsolatedBatch& batch) {
  for (const InternalString& name : batch.names) {
    auto held = st.store.contains_id(ContainerID::new_root(name, ContainerType::Map));
    // A store that cannot tell keeps the general path.
    if (!held || *held) return false;
  }
  return true;
}

// The import may also release queued changes, or leave some of the batch waiting. From {A:4} and a
// batch {B:3}, only {A:4, B:3} passes; an extra C:2 fails, as 2 is not max(0, 0). The first loop
// catches a batch peer that is absent from the merged version.
bool isolated_keep_test_2(const IsolatedBatch& batch, const VersionVector& old_vv, const VersionVector& vv) {
  for (const auto& [peer, end] : batch.bv) {
    if (vv.clamped(peer) != end) return false;
  }
  for (const auto& [peer, end] : vv) {
    if (end != std::max(old_vv.clamped(peer), batch.bv.clamped(peer))) return false;
  }
  return true;
}

base::Result<std::vector<ContainerID>, MavoError> pending_root_containers_to_materialize(
    const oplog::OpLog& oplog, const std::vector<change::Change>& changes) {
  std::vector<ContainerID> out;
  for (const change::Change& c : changes) {
    if (oplog::preflight::change_end(c) <= oplog.dag().vv().clamped(c.id.peer)) continue;
    BASE_TRY(before_root, oplog.dag().try_import_deps_before_shallow_root(c.deps));
    if (before_root) continue;
    BASE_TRY(lamport, oplog.dag().try_get_change_lamport_from_deps(c.deps));
    // A lamport means the dependencies are known, so the change need not wait. Only waiting
    // changes contribute roots.
    if (lamport) continue;
    for (const op::Op& o : c.ops) {
      const std::optional<ContainerID> id = oplog.arena().get_container_id(o.container);
      if (!id) return base::Err(MavoError::DecodeError("decoded op container should be registered"));
      if (is_plain_root(*id) && std::find(out.begin(), out.end(), *id) == out.end()) out.push_back(*id);
    }
  }
  return out;
}

void materialize_touched_roots(state::DocState& st, const diff_calc::DiffCalculator& calc,
                               const SharedArena& arena) {
  calc.for_each_touched([&](const ContainerIdx idx) {
    // A held state is there already, root or not: skip the look-ups by id.
    if (const auto* w = st.store.inner().held(idx);
        w && ContainerIdx::from_index_and_type(idx.to_index(), w->kind()) == idx) {
      return;
    }
    const std::optional<ContainerID> id = arena.get_container_id(idx);
    if (!id || !is_plain_root(*id)) return;
    auto held = st.store.contains_id(*id);
    // A failed look-up falls through to creation.
    if (held && *held) return;
    // A root without a state reads as empty; a store refusing one costs
    // nothing else.
    if (auto made = st.store.ensure_container(*id); !made) {
      base::log::warn("mavo::doc", "cannot materialise root " + id->to_string() + ": " + made.error().to_string());
    }
  });
}

base::Result<void, MavoError> recalc_in_checkout_mode_if_needed(
    state::DocState& st, oplog::OpLog& oplog, const VersionVector& before_vv, const version::Frontiers& before_frontiers,
    std::vector<event::InternalContainerDiff>& diff, const state::StatesAhead* ahead) {
  BASE_TRY(needed, st.needs_checkout_diff(diff, ahead));
  if (!needed) BASE_RETURN_OK(base::Result<void, MavoError>);
  diff_calc::DiffCalculator fresh(true);
  const VersionVector to_vv = oplog.dag().vv();
  const version::Frontiers to_f = oplog.dag().frontiers();
  BASE_TRY(recalced, fresh.try_calc_diff_internal(oplog, before_vv, before_frontiers, to_vv, to_f));
  // Replaced only once the new calculation succeeded; on an error the caller's list is unchanged.
  diff = std::move(recalced.first);
  BASE_RETURN_OK(base::Result<void, MavoError>);
}

}  // namespace mavo_internal::mavo
