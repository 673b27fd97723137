/*
 * Turns a container ID into a handler for that container and passes any other value through as it
 * is.
 */
#include "mavo_internal/state/child_handler.h"

namespace mavo_internal::state {

Result<handler::ValueOrHandler> to_value_or_handler(const SharedArena& arena, const DocRef& doc,
                                                    MavoValue value) {
  const ContainerID* id = value.as_container();
  if (id == nullptr) return handler::ValueOrHandler(std::move(value));
  if (std::shared_ptr<MavoDocInner> d = doc.lock()) {
    // Weak: the state keeps these diffs, and the state is the document's.
    auto h = handler::Handler::new_attached_weak(*id, d);
    if (!h) return base::Err(std::move(h).error());
    return handler::ValueOrHandler(std::move(*h));
  }
  // Without a live document the handler needs an index of its own, so the ID is registered in the
  // arena; a failed registration is the caller's error.
  auto idx = arena.register_container(*id);
  if (!idx) return base::Err(std::move(idx).error());
  return handler::ValueOrHandler(handler::Handler::without_doc(*id, *idx));
}

}  // namespace mavo_internal::state
