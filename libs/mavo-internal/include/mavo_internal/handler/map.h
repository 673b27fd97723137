#pragma once
// Edits and reads one map container: string keys to values or child containers.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mavo_internal/handler/maybe_detached.h"
#include "base/hash_map.h"
namespace mavo_internal::handler {

class Handler;
class ValueOrHandler;

class MapHandler {
 public:
  // The detached local value.
  using Local = base::HashMap<std::string, ValueOrHandler>;

  explicit MapHandler(BasicHandler attached) : storage_(std::move(attached)) {}
  explicit MapHandler(MaybeDetached<Local> storage) : storage_(std::move(storage)) {}
  static MapHandler new_detached();

  Handler to_handler() const;
  ContainerID id() const;
  ContainerIdx container_idx() const;
  bool is_attached() const { return storage_.is_attached(); }
  // Writes this handle's content into the child the parent's insert just
  // created and returns the attached handle of that child.
  Result<MapHandler> attach(txn::Transaction& txn, const Handler& parent, const ContainerID& child) const;
  Result<MavoValue> get_value() const;
  Result<MavoValue> get_deep_value() const;
  Result<void> clear() const;
  std::string debug() const;

  // Skips a value equal to the stored one; a detached map always stores.
  Result<void> insert(std::string_view key, MavoValue value) const;
  Result<void> insert_with_txn(txn::Transaction& txn, std::string_view key, MavoValue value) const;
  // Always records; diff replay uses it.
  Result<void> insert_without_skipping(std::string_view key, MavoValue value) const;
  // A new child container under the key; the attached child comes back
  // (a detached map stores the child and hands it back unchanged).
  Result<MapHandler> insert_container(std::string_view key, const MapHandler& child) const;
  Result<Handler> insert_container(std::string_view key, const Handler& child) const;
  Result<Handler> insert_container_with_txn(txn::Transaction& txn, std::string_view key,
                                            const Handler& child) const;
  Result<void> delete_(std::string_view key) const;
  Result<void> delete_with_txn(txn::Transaction& txn, std::string_view key) const;
  Result<void> clear_with_txn(txn::Transaction& txn) const;
  // A child reads as its container value.
  Result<std::optional<MavoValue>> get(std::string_view key) const;
  // A child reads as its handler.
  Result<std::optional<ValueOrHandler>> get_(std::string_view key) const;
  Result<std::size_t> len() const;
  Result<bool> is_empty() const;

  const MaybeDetached<Local>& storage() const { return storage_; }
  // The same container of the same document, or one shared local value.
  friend bool operator==(const MapHandler& a, const MapHandler& b);

 private:
  MaybeDetached<Local> storage_;
};

}  // namespace mavo_internal::handler
