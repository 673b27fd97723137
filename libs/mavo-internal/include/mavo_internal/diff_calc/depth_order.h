#pragma once
// Containers of one depth are reported in the order a walk first meets them,
// which depends on where the walk starts. A diff whose containers all have
// known and distinct depths has one order whatever the walk: parents first.
#include <algorithm>
#include <optional>
#include <utility>
#include <boost/container/small_vector.hpp>

#include "mavo_internal/arena.h"
#include "mavo_internal/container_idx.h"
#include "mavo_internal/container_set.h"

namespace mavo_internal::diff_calc {

// The containers with their depths, parents first; none when a depth is
// unknown (or cannot be read) or two containers share one. An import mostly
// touches one or two: no list is allocated for them.
using DepthOrder = boost::container::small_vector<std::pair<arena::Depth, ContainerIdx>, 2>;
inline std::optional<DepthOrder> by_distinct_depth(const ContainerSet& containers, const SharedArena& arena) {
  // Filled in place, one object returned: the list is not moved slot by slot.
  std::optional<DepthOrder> out(std::in_place);
  auto& order = *out;
  order.reserve(containers.size());
  bool ok = true;
  for (const ContainerIdx idx : containers) {
    auto depth = arena.get_depth(idx);
    if (!depth || !*depth) {
      ok = false;
      break;
    }
    order.emplace_back(**depth, idx);
  }
  if (ok && order.size() > 1) {
    std::sort(order.begin(), order.end());
    for (std::size_t i = 1; ok && i < order.size(); ++i) ok = order[i].first != order[i - 1].first;
  }
  if (!ok) out.reset();
  return out;
}

}  // namespace mavo_internal::diff_calc
