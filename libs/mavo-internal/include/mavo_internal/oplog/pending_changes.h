#pragma once
// Remote changes that wait for a missing dependency, keyed by the id they
// miss, and the record that lets a failed import put the table back.
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <variant>
#include <vector>

#include "base/hash_map.h"
#include "mavo_common/id.h"
#include "mavo_internal/change.h"
#include "mavo_internal/version.h"

namespace mavo_internal::oplog {

// Per peer, the smallest first counter and largest end counter applied.
// Made for every import while small: its table's block is reused.
using ImportVersionRange = base::CachedHashMap<mavo_common::PeerID, std::pair<mavo_common::Counter, mavo_common::Counter>>;

}  // namespace mavo_internal::oplog

namespace mavo_internal::oplog::pending_changes {

using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::PeerID;
using version::VersionVector;

struct PendingChange {
  change::Change change;
  // Set by the op log; carried along with the change.
  std::uint32_t kind = 0;
};

using PendingList = std::vector<PendingChange>;

class PendingChanges {
 public:
  // Peer -> missing counter -> waiting changes in arrival order.
  base::HashMap<PeerID, std::map<Counter, PendingList>> changes;

  bool is_empty() const { return changes.empty(); }
  // The list under the id, or null.
  const PendingList* get(ID id) const;
  // Per peer, the smallest first counter and the largest end of the parked changes.
  ImportVersionRange version_range() const;
  // Whether a parked op needs the import's rollback guard.
  bool has_import_rollback_ops(bool movable_only) const;
};

// The state of one key before the import first touched it.
struct PendingSlot {
  struct Added {
    bool existed = false;
    std::size_t old_len = 0;
  };
  struct Removed {
    PendingList changes;
  };
  std::variant<Added, Removed> v;
};

class PendingChangesRollback {
 public:
  void record_added(PeerID peer, Counter counter, bool existed, std::size_t old_len);
  void record_removed(PeerID peer, Counter counter, const PendingList& removed);
  // Puts the table back as it was when the import began.
  void rollback(PendingChanges& pending) &&;

  bool is_empty() const { return slots_.empty(); }
  const PendingSlot* get(ID id) const;
  // Forgets every slot; a small table keeps its buckets for the next import.
  void clear() {
    if (slots_.empty()) return;
    if (slots_.bucket_count() > 64) {
      slots_ = base::HashMap<ID, PendingSlot>();
    } else {
      slots_.clear();
    }
  }

 private:
  base::HashMap<ID, PendingSlot> slots_;
};

// Known (0), Ready (1), or Waiting (2) for `missing`.
struct RemoteChangeState {
  enum class Kind : std::uint8_t { Known = 0, Ready = 1, Waiting = 2 };
  Kind kind = Kind::Ready;
  ID missing;
  static RemoteChangeState known() { return {Kind::Known, {}}; }
  static RemoteChangeState ready() { return {Kind::Ready, {}}; }
  static RemoteChangeState waiting(ID id) { return {Kind::Waiting, id}; }
  friend bool operator==(const RemoteChangeState&, const RemoteChangeState&) = default;
};

RemoteChangeState remote_change_apply_state(const VersionVector& vv, const change::Change& change);

}  // namespace mavo_internal::oplog::pending_changes

namespace mavo_internal::oplog {
using pending_changes::PendingChange;
using pending_changes::PendingChanges;
using pending_changes::PendingChangesRollback;
using pending_changes::RemoteChangeState;
}  // namespace mavo_internal::oplog
