#pragma once
// A tree's deep value: its plain value with each node's metadata map
// replaced by that map's own deep value.
#include <functional>

#include "mavo_common/container_id.h"
#include "mavo_common/error.h"
#include "mavo_common/value.h"
#include "base/result.h"

namespace mavo_internal::state::tree_state {

using MetaValueOf = std::function<base::Result<mavo_common::MavoValue, mavo_common::error::MavoError>(
    const mavo_common::ContainerID&)>;

// Walks the node maps with an explicit stack; a place without a "meta"
// container or a "children" list is a DecodeError, and so is a result that
// nests deeper than values may.
base::Result<mavo_common::MavoValue, mavo_common::error::MavoError> get_meta_value(
    const mavo_common::MavoValue& tree_value, const MetaValueOf& meta_value);

// The metadata maps the tree value names, in document order.
base::Result<std::vector<mavo_common::ContainerID>, mavo_common::error::MavoError> meta_ids_of(
    const mavo_common::MavoValue& tree_value);

}  // namespace mavo_internal::state::tree_state
