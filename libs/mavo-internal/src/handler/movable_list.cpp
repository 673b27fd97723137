#include "mavo_internal/handler/movable_list.h"

#include "mavo_internal/handler/handler.h"

namespace mavo_internal::handler {

namespace {
MavoError not_built(const char* what) { return MavoError::NotImplemented(what); }
}  // namespace

MovableListHandler MovableListHandler::new_detached() { return MovableListHandler(MaybeDetached<Local>::new_detached(Local{})); }

bool operator==(const MovableListHandler& a, const MovableListHandler& b) { return a.storage_ == b.storage_; }

Handler MovableListHandler::to_handler() const { return Handler(*this); }

ContainerID MovableListHandler::id() const {
  if (const BasicHandler* a = storage_.attached()) return a->id();
  return detached_container_id(ContainerType::MovableList);
}

ContainerIdx MovableListHandler::container_idx() const {
  if (const BasicHandler* a = storage_.attached()) return a->container_idx();
  return detached_container_idx(ContainerType::MovableList);
}

Result<MovableListHandler> MovableListHandler::attach(txn::Transaction&, const Handler&, const ContainerID&) const {
  return base::Err(not_built("MovableListHandler::attach"));
}

Result<MavoValue> MovableListHandler::get_value() const {
  if (const BasicHandler* a = storage_.attached()) return a->get_value();
  return base::Err(not_built("MovableListHandler::get_value"));
}

Result<MavoValue> MovableListHandler::get_deep_value() const {
  if (const BasicHandler* a = storage_.attached()) return a->get_deep_value();
  return base::Err(not_built("MovableListHandler::get_deep_value"));
}

Result<void> MovableListHandler::clear() const { return base::Err(not_built("MovableListHandler::clear")); }

std::string MovableListHandler::debug() const {
  if (const BasicHandler* a = storage_.attached()) return "MovableListHandler " + a->id().to_string();
  return "MovableListHandler Detached";
}

}  // namespace mavo_internal::handler
