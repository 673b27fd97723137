#pragma once
// A container of a kind this engine does not know (made by a newer one). It
// is only ever attached and is never inserted anywhere.
#include <string>

#include "mavo_internal/handler/maybe_detached.h"

namespace mavo_internal::handler {

class Handler;

class UnknownHandler {
 public:
  explicit UnknownHandler(BasicHandler inner) : inner_(std::move(inner)) {}

  Handler to_handler() const;
  ContainerID id() const { return inner_.id(); }
  ContainerIdx container_idx() const { return inner_.container_idx(); }
  bool is_attached() const { return true; }
  // A handle on the child id in this handle's own document; records nothing.
  Result<UnknownHandler> attach(txn::Transaction& txn, const Handler& parent,
                                const ContainerID& child) const;
  Result<MavoValue> get_value() const { return inner_.get_value(); }
  Result<MavoValue> get_deep_value() const { return inner_.get_deep_value(); }
  Result<void> clear() const { return {}; }
  std::string debug() const { return "UnknownHandler"; }

  const BasicHandler& basic() const { return inner_; }
  friend bool operator==(const UnknownHandler& a, const UnknownHandler& b) { return a.inner_ == b.inner_; }

 private:
  BasicHandler inner_;
};

}  // namespace mavo_internal::handler
