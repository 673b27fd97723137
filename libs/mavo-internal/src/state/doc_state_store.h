#pragma once
// Helpers shared by the document state's source files.
#include <optional>

#include "mavo_internal/state/doc_state.h"

namespace mavo_internal::state::detail {

// The child's position in the parent's current state; an error when the
// parent's stored state does not decode.
Result<std::optional<Index>> logical_child_index(DocState& s, ContainerIdx parent,
                                                 const ContainerID& child);

}  // namespace mavo_internal::state::detail
