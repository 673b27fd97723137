#pragma once
// Edits and reads one list container: values in order, each a plain value
// or a child container.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "mavo_internal/cursor.h"
#include "mavo_internal/handler/maybe_detached.h"

namespace mavo_internal::handler {

class Handler;
class ValueOrHandler;
class MapHandler;
class TextHandler;

class ListHandler {
 public:
  // The detached local value.
  using Local = std::vector<ValueOrHandler>;

  explicit ListHandler(BasicHandler attached) : storage_(std::move(attached)) {}
  explicit ListHandler(MaybeDetached<Local> storage) : storage_(std::move(storage)) {}
  static ListHandler new_detached();

  Handler to_handler() const;
  ContainerID id() const;
  ContainerIdx container_idx() const;
  bool is_attached() const { return storage_.is_attached(); }
  // Writes this handle's content into the child the parent's insert just
  // created and returns the attached handle of that child.
  Result<ListHandler> attach(txn::Transaction& txn, const Handler& parent, const ContainerID& child) const;
  Result<MavoValue> get_value() const;
  Result<MavoValue> get_deep_value() const;
  Result<void> clear() const;
  std::string debug() const;

  // ---- reads ----
  Result<std::size_t> len() const;
  Result<bool> is_empty() const;
  // A child reads as its handler; none at or past the end.
  Result<std::optional<ValueOrHandler>> get_(std::size_t index) const;
  // A child reads as its container value.
  Result<std::optional<MavoValue>> get(std::size_t index) const;
  // None for a detached list.
  Result<std::optional<cursor::Cursor>> get_cursor(std::size_t pos, cursor::Side side) const;

  // ---- edits ----
  // A detached list stores the value; an attached one records it in the
  // open transaction.
  Result<void> insert(std::size_t pos, MavoValue value) const;
  Result<void> insert_with_txn(txn::Transaction& txn, std::size_t pos, MavoValue value) const;
  // A new child container at the position; the attached child comes back
  // (a detached list stores the child and hands it back unchanged).
  Result<Handler> insert_container(std::size_t pos, const Handler& child) const;
  Result<MapHandler> insert_container(std::size_t pos, const MapHandler& child) const;
  Result<TextHandler> insert_container(std::size_t pos, const TextHandler& child) const;
  Result<Handler> insert_container_with_txn(txn::Transaction& txn, std::size_t pos,
                                            const Handler& child) const;
  Result<void> delete_(std::size_t pos, std::size_t len) const;
  // A zero length succeeds at once, whatever the position.
  Result<void> delete_with_txn(txn::Transaction& txn, std::size_t pos, std::size_t len) const;

  const MaybeDetached<Local>& storage() const { return storage_; }
  // The same container of the same document, or one shared local value.
  friend bool operator==(const ListHandler& a, const ListHandler& b);

 private:
  MaybeDetached<Local> storage_;
};

}  // namespace mavo_internal::handler
