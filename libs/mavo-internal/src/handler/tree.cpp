#include "mavo_internal/handler/tree.h"

#include "mavo_internal/handler/handler.h"

namespace mavo_internal::handler {

// Filled by the detached tree.
struct TreeInner {};

namespace {
MavoError not_built(const char* what) { return MavoError::NotImplemented(what); }
}  // namespace

TreeHandler TreeHandler::new_detached() { return TreeHandler(MaybeDetached<Local>::new_detached(Local{})); }

bool operator==(const TreeHandler& a, const TreeHandler& b) { return a.storage_ == b.storage_; }

Handler TreeHandler::to_handler() const { return Handler(*this); }

ContainerID TreeHandler::id() const {
  if (const BasicHandler* a = storage_.attached()) return a->id();
  return detached_container_id(ContainerType::Tree);
}

ContainerIdx TreeHandler::container_idx() const {
  if (const BasicHandler* a = storage_.attached()) return a->container_idx();
  return detached_container_idx(ContainerType::Tree);
}

Result<TreeHandler> TreeHandler::attach(txn::Transaction&, const Handler&, const ContainerID&) const {
  return base::Err(not_built("TreeHandler::attach"));
}

Result<MavoValue> TreeHandler::get_value() const {
  if (const BasicHandler* a = storage_.attached()) return a->get_value();
  return base::Err(not_built("TreeHandler::get_value"));
}

Result<MavoValue> TreeHandler::get_deep_value() const {
  if (const BasicHandler* a = storage_.attached()) return a->get_deep_value();
  return base::Err(not_built("TreeHandler::get_deep_value"));
}

Result<void> TreeHandler::clear() const { return base::Err(not_built("TreeHandler::clear")); }

std::string TreeHandler::debug() const {
  if (const BasicHandler* a = storage_.attached()) return "TreeHandler " + a->id().to_string();
  return "TreeHandler Detached";
}

}  // namespace mavo_internal::handler
