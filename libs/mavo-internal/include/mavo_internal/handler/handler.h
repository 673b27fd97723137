#pragma once
// A handle on one container of any kind, and the element of container
// contents as handlers see them: a plain value or a child's handler.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/location.h"
#include "mavo_internal/cursor.h"
#include "mavo_internal/handler/counter.h"
#include "mavo_internal/handler/list.h"
#include "mavo_internal/handler/map.h"
#include "mavo_internal/handler/maybe_detached.h"
#include "mavo_internal/handler/movable_list.h"
#include "mavo_internal/handler/text.h"
#include "mavo_internal/handler/tree.h"
#include "mavo_internal/handler/unknown.h"

namespace mavo_internal::handler {

// The variants follow ContainerType's order in memory.
class Handler {
 public:
  using Variant = std::variant<TextHandler, MapHandler, ListHandler, MovableListHandler, TreeHandler,
                               CounterHandler, UnknownHandler>;

  Handler(TextHandler h) : v_(std::move(h)) {}          // NOLINT
  Handler(MapHandler h) : v_(std::move(h)) {}           // NOLINT
  Handler(ListHandler h) : v_(std::move(h)) {}          // NOLINT
  Handler(MovableListHandler h) : v_(std::move(h)) {}   // NOLINT
  Handler(TreeHandler h) : v_(std::move(h)) {}          // NOLINT
  Handler(CounterHandler h) : v_(std::move(h)) {}       // NOLINT
  Handler(UnknownHandler h) : v_(std::move(h)) {}       // NOLINT

  // Registers the id in the document's arena (a full registry is the one
  // failure); the variant follows the id's kind.
  static Result<Handler> new_attached(ContainerID id, std::shared_ptr<MavoDocInner> doc);
  // The same, not keeping the document alive (for diffs the document keeps).
  static Result<Handler> new_attached_weak(ContainerID id, const std::shared_ptr<MavoDocInner>& doc);
  // A handle that names a registered container of no document: what states
  // hand out when they run without one. Document operations on it stop.
  static Handler without_doc(ContainerID id, ContainerIdx idx);
  static Handler without_doc(ContainerID id);
  // Empty local value; an unknown kind is refused.
  static Result<Handler> new_unattached(ContainerType kind);

  ContainerType kind() const;
  ContainerIdx container_idx() const;
  ContainerID id() const;
  bool is_attached() const;
  // The attached record (none when detached).
  const BasicHandler* attached() const;
  // The document of an attached handle; null when detached.
  const MavoDocInner* doc_ptr() const;

  Handler to_handler() const { return *this; }
  Result<Handler> attach(txn::Transaction& txn, const Handler& parent, const ContainerID& child) const;
  Result<void> clear() const;
  Result<MavoValue> get_value() const;
  Result<MavoValue> get_deep_value() const;
  // Map(MapHandler cid:...) and the like.
  std::string debug() const;

  const Variant& variant() const { return v_; }
  const TextHandler* as_text() const { return std::get_if<TextHandler>(&v_); }
  const MapHandler* as_map() const { return std::get_if<MapHandler>(&v_); }
  const ListHandler* as_list() const { return std::get_if<ListHandler>(&v_); }
  const MovableListHandler* as_movable_list() const { return std::get_if<MovableListHandler>(&v_); }
  const TreeHandler* as_tree() const { return std::get_if<TreeHandler>(&v_); }
  const CounterHandler* as_counter() const { return std::get_if<CounterHandler>(&v_); }
  const UnknownHandler* as_unknown() const { return std::get_if<UnknownHandler>(&v_); }

  friend bool operator==(const Handler& a, const Handler& b) { return a.v_ == b.v_; }

 private:
  Variant v_;
};

class ValueOrHandler {
 public:
  ValueOrHandler() = default;  // a Null value
  ValueOrHandler(MavoValue value) : v_(std::move(value)) {}  // NOLINT
  ValueOrHandler(Handler handler) : v_(std::move(handler)) {}  // NOLINT

  bool is_value() const { return std::holds_alternative<MavoValue>(v_); }
  bool is_handler() const { return std::holds_alternative<Handler>(v_); }
  const MavoValue* as_value() const { return std::get_if<MavoValue>(&v_); }
  const Handler* as_handler() const { return std::get_if<Handler>(&v_); }

  // The copy shares what the copied element shares.
  ValueOrHandler clone() const { return *this; }
  // A handler becomes the container value holding its id (the placeholder
  // id when the child is detached).
  MavoValue to_value() const;
  // Children replaced by their deep values; an unknown kind gives null.
  Result<MavoValue> to_deep_value() const;

  bool operator==(const ValueOrHandler& o) const { return v_ == o.v_; }
  // Value(<value>) or Handler(<handler>).
  std::string debug() const;

 private:
  std::variant<MavoValue, Handler> v_;
};

// ---- guards, run by every inserting operation before it records ----

// ArgErr when a container value occurs anywhere in the value.
Result<void> ensure_no_regular_container_value(const MavoValue& value);
// ArgErr when the handler, or an attached one inside its detached content,
// belongs to another document; an attached one of this document is then
// checked for unknown kinds.
Result<void> ensure_handler_not_attached_to_other_doc(const Handler& h, const MavoDocInner* doc);
// ArgErr for the first container of an unknown kind in the subtree.
Result<void> ensure_no_unknown_container_in_attached(const Handler& h);
// ArgErr when `child`, directly or through its detached children, holds the
// detached local value of `parent`: inserting it would make the content cyclic.
Result<void> ensure_not_inserted_into_itself(const Handler& parent, const Handler& child);
MavoError unknown_container_creation_err(ContainerType kind);

// ---- text positions ----
std::optional<std::size_t> text_pos_to_unicode(std::string_view s, std::size_t pos, cursor::PosType unit);
std::optional<std::size_t> unicode_to_text_pos(std::string_view s, std::size_t pos, cursor::PosType unit);

// "Position: file:line:column" of the caller: the info of OutOfBound.
std::string position_info(base::Location at = base::Location::current());
// OutOfBound of the position and length, with the caller's position.
MavoError out_of_bound(std::size_t pos, std::size_t len, base::Location at = base::Location::current());

}  // namespace mavo_internal::handler
