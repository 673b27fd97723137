#pragma once
// Map deltas: the internal one (winning writes with their op ids, an absent
// record taking the key out) and the user-facing one (values or child
// handles).
#include <optional>
#include <string>

#include "base/hash_map.h"
#include "mavo_common/id.h"
#include "mavo_common/internal_string.h"
#include "mavo_common/value.h"
#include "mavo_internal/handler/value_or_handler.h"

namespace mavo_internal::delta::map_delta {

using mavo_common::IdLp;
using mavo_common::InternalString;
using mavo_common::Lamport;
using mavo_common::MavoValue;
using mavo_common::PeerID;

// The winning write of a map key; no value means the key is deleted.
struct MapValue {
  std::optional<MavoValue> value;
  Lamport lamp = 0;
  PeerID peer = 0;

  IdLp idlp() const { return IdLp(peer, lamp); }
  friend bool operator==(const MapValue& a, const MapValue& b) {
    return a.value == b.value && a.lamp == b.lamp && a.peer == b.peer;
  }
  std::string debug_string() const;
};

struct MapDelta {
  // No record: take the key out of the state (checkout diffs only).
  base::HashMap<InternalString, std::optional<MapValue>> updated;

  // Per key the later write by (lamport, peer); an empty record yields to a
  // present one.
  MapDelta compose(MapDelta other) &&;
  bool operator==(const MapDelta& o) const { return updated == o.updated; }
  std::string debug_string() const;
};

struct ResolvedMapValue {
  std::optional<handler::ValueOrHandler> value;  // none: the key is deleted
  IdLp idlp;

  friend bool operator==(const ResolvedMapValue& a, const ResolvedMapValue& b) {
    return a.value == b.value && a.idlp == b.idlp;
  }
};

struct ResolvedMapDelta {
  base::HashMap<InternalString, ResolvedMapValue> updated;

  bool is_empty() const { return updated.empty(); }
  // The later diff's entry wins for every key it names: diffs of one batch
  // come in order, and a checkout may go back to an older write.
  ResolvedMapDelta compose(ResolvedMapDelta other) &&;
  // With left_prior false every key other sets leaves self.
  void transform(const ResolvedMapDelta& other, bool left_prior);
  bool operator==(const ResolvedMapDelta& o) const { return updated == o.updated; }
  std::string debug_string() const;
};

}  // namespace mavo_internal::delta::map_delta

namespace mavo_internal::delta {
using map_delta::MapDelta;
using map_delta::MapValue;
using map_delta::ResolvedMapDelta;
using map_delta::ResolvedMapValue;
}  // namespace mavo_internal::delta
