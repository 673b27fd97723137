#pragma once
// Edits and reads one text container.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mavo_common/internal_string.h"
#include "mavo_internal/cursor.h"
#include "mavo_internal/handler/maybe_detached.h"
#include "mavo_internal/handler/text_delta.h"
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

  // ---- reads; positions come with their unit ----
  std::size_t len_unicode() const;
  std::size_t len_utf8() const;
  std::size_t len_utf16() const;
  std::size_t len(cursor::PosType unit) const;
  // None when the position is beyond the text or either unit is Entity.
  std::optional<std::size_t> convert_pos(std::size_t index, cursor::PosType from, cursor::PosType to) const;
  // Refuses a byte or UTF-16 position inside a character.
  Result<void> validate_text_boundary(std::size_t pos, cursor::PosType unit) const;
  // One map per styled run: "insert" and "attributes".
  Result<MavoValue> get_richtext_value() const;
  // Inserts only, neighbours with equal attributes joined.
  Result<std::vector<TextDelta>> get_delta() const;
  // None for a detached text.
  std::optional<cursor::Cursor> get_cursor_internal(std::size_t pos, cursor::Side side, bool is_event) const;

  // ---- edits ----
  Result<void> insert(std::size_t pos, std::string_view text, cursor::PosType unit) const;
  Result<void> insert_unicode(std::size_t pos, std::string_view text) const {
    return insert(pos, text, cursor::PosType::Unicode);
  }
  // The styles to mark over the inserted text so that it carries exactly
  // `attrs` (nothing to mark when `attrs` is null).
  Result<std::vector<std::pair<mavo_common::InternalString, MavoValue>>> insert_with_txn_and_attr(
      txn::Transaction& txn, std::size_t pos, std::string_view text, const mavo_common::value::MavoMap* attrs,
      cursor::PosType unit) const;
  Result<void> delete_(std::size_t pos, std::size_t len, cursor::PosType unit) const;
  Result<void> delete_with_txn_inline(txn::Transaction& txn, std::size_t pos, std::size_t len,
                                      cursor::PosType unit) const;
  // A null value removes the style over [start, end).
  Result<void> mark(std::size_t start, std::size_t end, std::string_view key, const MavoValue& value,
                    cursor::PosType unit) const;
  Result<void> apply_delta(const std::vector<TextDelta>& delta) const;
  Result<void> apply_delta_with_txn(txn::Transaction& txn, const std::vector<TextDelta>& delta) const;

  const MaybeDetached<Local>& storage() const { return storage_; }
  // The same container of the same document, or one shared local value.
  friend bool operator==(const TextHandler& a, const TextHandler& b);

 private:
  MaybeDetached<Local> storage_;
};

// The facade's delta of a rich value as get_richtext_value gives it.
std::vector<TextDelta> text_delta_from_richtext_value(const MavoValue& value);

}  // namespace mavo_internal::handler
