/*
 * Sorts remote changes into known, waiting or ready against a version vector, and looks after the
 * waiting ones, which sit in a map from peer to counter to list. Queries over that map report the
 * range it covers and whether it holds certain list-like ops. A separate rollback record notes
 * what a slot held before it was first touched, and applying the record puts the map back. This
 * works only if additions and removals are recorded as they happen.
 */
#include "mavo_internal/oplog/pending_changes.h"

#include <algorithm>

#include "mavo_common/container_type.h"

namespace mavo_internal::oplog::pending_changes {

namespace {

// Measures from the first op's counter to the end of the last op, so ops must be in counter order.
// A first op at 5 and a last op at 9 with 3 atoms give 7.
std::int64_t change_len(const change::Change& c) {
  if (c.ops.empty()) return 0;
  const op::Op& last = c.ops.back();
  return static_cast<std::int64_t>(last.counter) + static_cast<std::int64_t>(last.atom_len()) -
         static_cast<std::int64_t>(c.ops.front().counter);
}

bool is_move_or_set(const op::Op& op) {
  const auto* list = op.content.get_if<container::list::InnerListOp>();
  if (list == nullptr) return false;
  return list->get_if<container::list::list_op::Move>() != nullptr ||
         list->get_if<container::list::list_op::Set>() != nullptr;
}

}  // namespace

// For a change covering 10 to 14, a known end of 15 means known and 7 means waiting on counter 9,
// the op just before it. At 12 the change overlaps, and its deps decide.
RemoteChangeState remote_change_apply_state(const VersionVector& vv, const change::Change& change) {
  const std::int64_t start = change.id.counter;
  const std::int64_t end = start + change_len(change);
  const std::int64_t known = vv.clamped(change.id.peer);
  if (known >= end) return RemoteChangeState::known();
  if (known < start) return RemoteChangeState::waiting(ID(change.id.peer, change.id.counter - 1));
  for (ID d : change.deps) {
    if (d.counter < 0) continue;
    const Counter* have = vv.get(d.peer);
    // Vector entries are exclusive ends, so a dep on counter 4 needs an entry of at least 5. Only
    // the first unmet dep is reported.
    if (have == nullptr || d.counter >= *have) return RemoteChangeState::waiting(d);
  }
  return RemoteChangeState::ready();
}

// The pointer refers into the map itself, so it must not be kept across changes to that slot.
const PendingList* PendingChanges::get(ID id) const {
  auto p = changes.find(id.peer);
  if (p == changes.end()) return nullptr;
  auto l = p->second.find(id.counter);
  return l == p->second.end() ? nullptr : &l->second;
}

// Gives one enclosing range per peer, gaps included: 0 to 5 and 8 to 10 become 0 to 10.
ImportVersionRange PendingChanges::version_range() const {
  ImportVersionRange out;
  for (const auto& [peer, by_counter] : changes) {
    for (const auto& [k, list] : by_counter) {
      for (const PendingChange& pc : list) {
        const change::Change& c = pc.change;
        const Counter s = c.id.counter;
        // The end is summed in 64 bits and capped, so it cannot overflow Counter.
        const Counter e = static_cast<Counter>(
            std::min<std::int64_t>(INT32_MAX, static_cast<std::int64_t>(s) + change_len(c)));
        auto it = out.find(c.id.peer);
        if (it == out.end()) {
          out.emplace(c.id.peer, std::make_pair(s, e));
        } else {
          it.value().first = std::min(it->second.first, s);
          it.value().second = std::max(it->second.second, e);
        }
      }
    }
  }
  return out;
}

bool PendingChanges::has_import_rollback_ops(bool movable_only) const {
  for (const auto& [peer, by_counter] : changes) {
    for (const auto& [k, list] : by_counter) {
      for (const PendingChange& pc : list) {
        for (const op::Op& op : pc.change.ops) {
          const std::uint8_t code = op.container.get_type().type_code();
          const bool unknown = op.container.get_type().is_unknown();
          if (movable_only) {
            if (!unknown && code == 4 && is_move_or_set(op)) return true;
          } else if (!unknown && code >= 1 && code <= 4) {
            return true;
          }
        }
      }
    }
  }
  return false;
}

void PendingChangesRollback::record_added(PeerID peer, Counter counter, bool existed,
                                          std::size_t old_len) {
  // try_emplace keeps the first record. If a list of 2 grows twice, the later call with length 3
  // is ignored and rollback still returns to 2.
  slots_.try_emplace(ID(peer, counter), PendingSlot{PendingSlot::Added{existed, old_len}});
}

// A slot first created by an addition keeps its record, since undoing it means having no entry. An
// earlier removal record also stays, as it already holds the original list.
void PendingChangesRollback::record_removed(PeerID peer, Counter counter, const PendingList& removed) {
  const ID key(peer, counter);
  auto it = slots_.find(key);
  if (it == slots_.end()) {
    slots_.emplace(key, PendingSlot{PendingSlot::Removed{removed}});
    return;
  }
  const auto* added = std::get_if<PendingSlot::Added>(&it->second.v);
  if (added != nullptr && added->existed) {
    // Additions go at the end, so the first old_len entries are the original ones: with old_len 2
    // and 5 removed, the first 2 are kept.
    const std::size_t n = std::min(added->old_len, removed.size());
    PendingList before(removed.begin(), removed.begin() + static_cast<std::ptrdiff_t>(n));
    it.value().v = PendingSlot::Removed{std::move(before)};
  }
}

const PendingSlot* PendingChangesRollback::get(ID id) const {
  auto it = slots_.find(id);
  return it == slots_.end() ? nullptr : &it->second;
}

void PendingChangesRollback::rollback(PendingChanges& pending) && {
  for (auto& [key, slot] : slots_) {
    if (auto* added = std::get_if<PendingSlot::Added>(&slot.v)) {
      auto p = pending.changes.find(key.peer);
      // Nothing is left to undo when an added slot has since been taken out.
      if (p == pending.changes.end()) continue;
      auto l = p.value().find(key.counter);
      if (l == p.value().end()) continue;
      if (!added->existed) {
        p.value().erase(l);
      } else if (l->second.size() > added->old_len) {
        l->second.resize(added->old_len);
      }
    } else {
      auto& removed = std::get<PendingSlot::Removed>(slot.v);
      // Indexing recreates a missing peer or counter entry, and the assignment replaces whatever
      // was put there since.
      pending.changes[key.peer][key.counter] = std::move(removed.changes);
    }
  }
  // Erasing slots can leave a peer with an empty map, so those peers are dropped once all slots
  // are restored.
  for (auto it = pending.changes.begin(); it != pending.changes.end();) {
    if (it->second.empty()) {
      it = pending.changes.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace mavo_internal::oplog::pending_changes
