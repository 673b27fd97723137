#pragma once
// The movable-list delta: the change of the position list, and per element
// its new position and value.
#include <optional>
#include <string>

#include "base/hash_map.h"
#include "mavo_common/id.h"
#include "mavo_common/value.h"
#include "mavo_internal/delta/seq_delta.h"

namespace mavo_internal::delta {

using mavo_common::CompactIdLp;
using mavo_common::IdLp;
using mavo_common::MavoValue;

struct ElementDelta {
  std::optional<IdLp> pos;  // the element's new position
  MavoValue value;
  bool value_updated = false;
  std::optional<IdLp> value_id;  // the op that gave the value

  friend bool operator==(const ElementDelta& a, const ElementDelta& b) {
    return a.pos == b.pos && a.value == b.value && a.value_updated == b.value_updated &&
           a.value_id == b.value_id;
  }
  std::string debug_string() const;
};

struct MovableListInnerDelta {
  // Inserts carry the ids of the new positions.
  seq::Delta<seq::IdFullVec> list;
  base::HashMap<CompactIdLp, ElementDelta> elements;

  std::string debug_string() const;
};

}  // namespace mavo_internal::delta
