#include "mavo_internal/handler/list.h"

#include "mavo_internal/handler/handler.h"

namespace mavo_internal::handler {

namespace {
MavoError not_built(const char* what) { return MavoError::NotImplemented(what); }
}  // namespace

ListHandler ListHandler::new_detached() { return ListHandler(MaybeDetached<Local>::new_detached(Local{})); }

bool operator==(const ListHandler& a, const ListHandler& b) { return a.storage_ == b.storage_; }

Handler ListHandler::to_handler() const { return Handler(*this); }

ContainerID ListHandler::id() const {
  if (const BasicHandler* a = storage_.attached()) return a->id();
  return detached_container_id(ContainerType::List);
}

ContainerIdx ListHandler::container_idx() const {
  if (const BasicHandler* a = storage_.attached()) return a->container_idx();
  return detached_container_idx(ContainerType::List);
}

Result<ListHandler> ListHandler::attach(txn::Transaction&, const Handler&, const ContainerID&) const {
  return base::Err(not_built("ListHandler::attach"));
}

Result<MavoValue> ListHandler::get_value() const {
  if (const BasicHandler* a = storage_.attached()) return a->get_value();
  return base::Err(not_built("ListHandler::get_value"));
}

Result<MavoValue> ListHandler::get_deep_value() const {
  if (const BasicHandler* a = storage_.attached()) return a->get_deep_value();
  return base::Err(not_built("ListHandler::get_deep_value"));
}

Result<void> ListHandler::clear() const { return base::Err(not_built("ListHandler::clear")); }

std::string ListHandler::debug() const {
  if (const BasicHandler* a = storage_.attached()) return "ListHandler " + a->id().to_string();
  return "ListHandler Detached";
}

}  // namespace mavo_internal::handler
