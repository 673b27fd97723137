/*
 * Reads a two-way variant: a held value is used as it is, and otherwise the handler's container id
 * takes its place.
 */
#include "mavo_internal/handler/value_or_handler.h"

namespace mavo_internal::handler {

mavo_common::MavoValue ValueOrHandler::to_value() const {
  if (const auto* v = as_value()) return *v;
  return mavo_common::MavoValue::from(as_handler()->id);
}

std::string ValueOrHandler::debug() const {
  if (const auto* v = as_value()) return "Value(" + v->debug_string() + ")";
  return "Handler(" + as_handler()->id.debug_string() + ")";
}

}  // namespace mavo_internal::handler
