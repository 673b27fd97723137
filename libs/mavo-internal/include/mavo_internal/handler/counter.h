#pragma once
// Edits and reads one counter container.
#include <string>

#include "mavo_internal/handler/maybe_detached.h"

namespace mavo_internal::handler {
class Handler;
}  // namespace mavo_internal::handler

namespace mavo_internal::handler::counter {

using handler::Handler;

class CounterHandler {
 public:
  // The detached local value.
  using Local = double;

  explicit CounterHandler(BasicHandler attached) : storage_(std::move(attached)) {}
  explicit CounterHandler(MaybeDetached<Local> storage) : storage_(std::move(storage)) {}
  static CounterHandler new_detached();

  Handler to_handler() const;
  ContainerID id() const;
  ContainerIdx container_idx() const;
  bool is_attached() const { return storage_.is_attached(); }
  // Writes this handle's content into the child the parent's insert just
  // created and returns the attached handle of that child.
  Result<CounterHandler> attach(txn::Transaction& txn, const Handler& parent, const ContainerID& child) const;
  Result<MavoValue> get_value() const;
  Result<MavoValue> get_deep_value() const;
  Result<void> clear() const;
  Result<void> increment(double n) const;
  // Only clear uses it.
  Result<void> decrement(double n) const;
  std::string debug() const;

  const MaybeDetached<Local>& storage() const { return storage_; }
  // The same container of the same document, or one shared local value.
  friend bool operator==(const CounterHandler& a, const CounterHandler& b);

 private:
  MaybeDetached<Local> storage_;
};

}  // namespace mavo_internal::handler::counter

namespace mavo_internal::handler {
using counter::CounterHandler;
}  // namespace mavo_internal::handler
