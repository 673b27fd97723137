#pragma once
// The element of list deltas: a plain value or a child container's handler.
// The handler side is, for now, a stand-in that names the child container;
// the handler layer replaces it with its `Handler`.
#include <string>
#include <variant>

#include "mavo_common/container_id.h"
#include "mavo_common/value.h"

namespace mavo_internal::handler {

// Stand-in for a child container's handler: the container it is attached to.
struct ChildHandler {
  mavo_common::ContainerID id;
  bool operator==(const ChildHandler& o) const { return id == o.id; }
};

class ValueOrHandler {
 public:
  ValueOrHandler() = default;  // a Null value
  ValueOrHandler(mavo_common::MavoValue value) : v_(std::move(value)) {}  // NOLINT
  ValueOrHandler(ChildHandler handler) : v_(std::move(handler)) {}        // NOLINT

  bool is_value() const { return std::holds_alternative<mavo_common::MavoValue>(v_); }
  bool is_handler() const { return std::holds_alternative<ChildHandler>(v_); }
  const mavo_common::MavoValue* as_value() const { return std::get_if<mavo_common::MavoValue>(&v_); }
  const ChildHandler* as_handler() const { return std::get_if<ChildHandler>(&v_); }

  // The copy shares what the copied element shares.
  ValueOrHandler clone() const { return *this; }
  // A handler becomes the container value holding its id.
  mavo_common::MavoValue to_value() const;

  bool operator==(const ValueOrHandler& o) const { return v_ == o.v_; }
  // Value(<value>) or Handler(<container id>).
  std::string debug() const;

 private:
  std::variant<mavo_common::MavoValue, ChildHandler> v_;
};

}  // namespace mavo_internal::handler
