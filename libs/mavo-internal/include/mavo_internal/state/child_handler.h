#pragma once
// How states turn values into diff elements: a container value becomes the
// attached handle of that child, registered in the document's arena first.
#include "mavo_internal/arena.h"
#include "mavo_internal/handler/value_or_handler.h"
#include "mavo_internal/state/container_state.h"

namespace mavo_internal::state {

inline Result<handler::ValueOrHandler> to_value_or_handler(const SharedArena& arena,
                                                           MavoValue value) {
  if (const auto* id = value.as_container()) {
    auto idx = arena.register_container(*id);
    if (!idx) return base::Err(std::move(idx).error());
    return handler::ValueOrHandler(handler::ChildHandler{*id});
  }
  return handler::ValueOrHandler(std::move(value));
}

}  // namespace mavo_internal::state
