#pragma once
// The one map op: set a key, or delete it when no value is given.
#include <optional>
#include <string>

#include "mavo_common/internal_string.h"
#include "mavo_common/value.h"

namespace mavo_internal::container::map::map_content {

struct MapSet {
  mavo_common::InternalString key;
  std::optional<mavo_common::MavoValue> value;

  std::string debug_string() const;
  friend bool operator==(const MapSet& a, const MapSet& b) {
    return a.key == b.key && a.value == b.value;
  }
};

}  // namespace mavo_internal::container::map::map_content

namespace mavo_internal::container::map {
using map_content::MapSet;
}
