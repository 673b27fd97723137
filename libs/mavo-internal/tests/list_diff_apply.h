#pragma once
// Applies a user-facing list diff to a plain vector, for checking events.
#include <vector>

#include "mavo_internal/delta/list_delta.h"

namespace test_support {

// The values of `old` after the diff; handlers read as their container value.
inline std::vector<mavo_common::MavoValue> apply_list_diff(
    const std::vector<mavo_common::MavoValue>& old, const mavo_internal::delta::ListDeltaRope& d) {
  std::vector<mavo_common::MavoValue> out;
  std::size_t i = 0;
  for (std::size_t k = 0; k < d.item_count(); ++k) {
    const auto& item = d.item(k);
    if (item.is_retain()) {
      for (std::uint64_t n = 0; n < item.as_retain().len && i < old.size(); ++n) out.push_back(old[i++]);
      continue;
    }
    const auto& r = item.as_replace();
    for (std::size_t j = 0; j < r.value.size(); ++j) out.push_back(r.value[j].to_value());
    i += r.delete_;
  }
  while (i < old.size()) out.push_back(old[i++]);
  return out;
}

}  // namespace test_support
