#pragma once
// How states turn values into diff elements: a container value becomes the
// attached handle of that child, registered in the document's arena first.
// Without a document the handle only names the child.
#include "mavo_internal/arena.h"
#include "mavo_internal/handler/value_or_handler.h"
#include "mavo_internal/state/container_state.h"

namespace mavo_internal::state {

Result<handler::ValueOrHandler> to_value_or_handler(const SharedArena& arena, const DocRef& doc,
                                                    MavoValue value);

}  // namespace mavo_internal::state
