#include "mavo_internal/handler/text.h"

#include "mavo_internal/container/richtext/richtext_state.h"
#include "mavo_internal/handler/handler.h"

namespace mavo_internal::handler {

namespace {
MavoError not_built(const char* what) { return MavoError::NotImplemented(what); }
}  // namespace

TextHandler TextHandler::new_detached() { return TextHandler(MaybeDetached<Local>::new_detached(Local{})); }

bool operator==(const TextHandler& a, const TextHandler& b) { return a.storage_ == b.storage_; }

Handler TextHandler::to_handler() const { return Handler(*this); }

ContainerID TextHandler::id() const {
  if (const BasicHandler* a = storage_.attached()) return a->id();
  return detached_container_id(ContainerType::Text);
}

ContainerIdx TextHandler::container_idx() const {
  if (const BasicHandler* a = storage_.attached()) return a->container_idx();
  return detached_container_idx(ContainerType::Text);
}

Result<TextHandler> TextHandler::attach(txn::Transaction&, const Handler&, const ContainerID&) const {
  return base::Err(not_built("TextHandler::attach"));
}

Result<MavoValue> TextHandler::get_value() const {
  if (const BasicHandler* a = storage_.attached()) return a->get_value();
  return base::Err(not_built("TextHandler::get_value"));
}

Result<MavoValue> TextHandler::get_deep_value() const {
  if (const BasicHandler* a = storage_.attached()) return a->get_deep_value();
  return base::Err(not_built("TextHandler::get_deep_value"));
}

Result<void> TextHandler::clear() const { return base::Err(not_built("TextHandler::clear")); }

std::string TextHandler::debug() const {
  if (const BasicHandler* a = storage_.attached()) return "TextHandler(" + a->id().debug_string() + ")";
  return "TextHandler(Unattached)";
}

}  // namespace mavo_internal::handler
