#pragma once
// Edits and reads one text container.
#include <string>

#include "mavo_internal/handler/maybe_detached.h"
namespace mavo_internal::container::richtext::richtext_state {
class InnerRichtextState;
}
namespace mavo_internal::handler {

class Handler;
class ValueOrHandler;

class TextHandler {
 public:
  // The detached local value.
  using Local = container::richtext::richtext_state::InnerRichtextState;

  explicit TextHandler(BasicHandler attached) : storage_(std::move(attached)) {}
  explicit TextHandler(MaybeDetached<Local> storage) : storage_(std::move(storage)) {}
  static TextHandler new_detached();

  Handler to_handler() const;
  ContainerID id() const;
  ContainerIdx container_idx() const;
  bool is_attached() const { return storage_.is_attached(); }
  // Writes this handle's content into the child the parent's insert just
  // created and returns the attached handle of that child.
  Result<TextHandler> attach(txn::Transaction& txn, const Handler& parent, const ContainerID& child) const;
  Result<MavoValue> get_value() const;
  Result<MavoValue> get_deep_value() const;
  Result<void> clear() const;
  std::string debug() const;

  const MaybeDetached<Local>& storage() const { return storage_; }
  // The same container of the same document, or one shared local value.
  friend bool operator==(const TextHandler& a, const TextHandler& b);

 private:
  MaybeDetached<Local> storage_;
};

}  // namespace mavo_internal::handler
