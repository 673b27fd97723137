#pragma once
// A set of containers in index order. A span of an import's history mostly
// touches one or two: they are held in place, without a node each.
#include <boost/container/flat_set.hpp>

#include "mavo_internal/container_idx.h"

namespace mavo_internal {

using ContainerSet = boost::container::small_flat_set<ContainerIdx, 4>;

}  // namespace mavo_internal
