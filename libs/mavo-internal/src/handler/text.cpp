/*
 * Answers reads on a text handler in either of its two forms: an attached one asks its document, a
 * detached one locks its own text and reads that. Lengths and deltas go through text_ops, so both
 * forms follow the same rules, and conversions between position units meet in Unicode scalars. A
 * failed document read reaches the caller as an error, or as zero or nothing where the return type
 * has no room for one.
 */
#include "mavo_internal/handler/text.h"

#include "base/panic.h"
#include "base/utf8.h"
#include "mavo_internal/container/richtext/richtext_state.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/state/doc_state.h"
#include "text_ops.h"

namespace mavo_internal::handler {

using cursor::PosType;

TextHandler TextHandler::new_detached() { return TextHandler(MaybeDetached<Local>::new_detached(Local{})); }

bool operator==(const TextHandler& a, const TextHandler& b) { return a.storage_ == b.storage_; }

Handler TextHandler::to_handler() const { return Handler(*this); }

ContainerID TextHandler::id() const { return storage_.id_or_detached(ContainerType::Text); }

ContainerIdx TextHandler::container_idx() const { return storage_.idx_or_detached(ContainerType::Text); }

std::string TextHandler::debug() const {
  if (const BasicHandler* a = storage_.attached()) return "TextHandler(" + a->id().debug_string() + ")";
  return "TextHandler(Unattached)";
}

// ---- lengths and positions ----

std::size_t TextHandler::len(PosType unit) const {
  if (const BasicHandler* a = storage_.attached()) return text_ops::attached_len(*a, unit).value_or(0);
  return text_ops::len_of(storage_.lock_detached()->value, unit);
}

std::size_t TextHandler::len_unicode() const { return len(PosType::Unicode); }
std::size_t TextHandler::len_utf8() const { return len(PosType::Bytes); }
std::size_t TextHandler::len_utf16() const { return len(PosType::Utf16); }

std::optional<std::size_t> TextHandler::convert_pos(std::size_t index, PosType from, PosType to) const {
  // Equal units return the index as it is, with no bounds check, so a position past the end comes
  // back too.
  if (from == to) return index;
  if (from == PosType::Entity || to == PosType::Entity) return std::nullopt;
  const BasicHandler* a = storage_.attached();
  if (a == nullptr) return text_ops::convert_on(storage_.lock_detached()->value, index, from, to);
  if (a->has_decoded_state()) {
    auto r = text_ops::with_text_state(*a, [&](Local& s) { return text_ops::convert_on(s, index, from, to); });
    return r ? *r : std::nullopt;
  }
  // Not built yet: answer from the stored string rather than build it.
  auto v = a->get_value();
  if (!v || v->as_string() == nullptr) return std::nullopt;
  const std::string_view s = v->as_string()->as_str();
  auto u = text_pos_to_unicode(s, index, from);
  // An index past the end of the stored string has no counterpart in another unit.
  if (!u || *u > base::count_utf8_scalars(s)) return std::nullopt;
  if (to == PosType::Unicode || to == PosType::Event) return u;
  return unicode_to_text_pos(s, *u, to);
}

Result<void> TextHandler::validate_text_boundary(std::size_t pos, PosType unit) const {
  if (unit != PosType::Bytes && unit != PosType::Utf16) return {};
  const std::size_t n = len(unit);
  // A position past the end is let through, as this checks boundaries and not bounds. Equal
  // lengths mean one unit per scalar, so no position can fall inside one.
  if (pos > n || n == len_unicode()) return {};
  auto fail = [&] {
    return base::Err(unit == PosType::Bytes ? MavoError::UTF8InUnicodeCodePoint(pos)
                                            : MavoError::UTF16InUnicodeCodePoint(pos));
  };
  // Converts to scalars and back, which a position inside a scalar does not survive. In a text of
  // just "é", byte 1 can map to scalar 0 or 1, whose byte offsets are 0 and 2, so 1 is refused.
  auto u = convert_pos(pos, unit, PosType::Unicode);
  if (!u) return fail();
  auto back = convert_pos(*u, PosType::Unicode, unit);
  if (!back || *back != pos) return fail();
  return {};
}

// ---- values ----

Result<MavoValue> TextHandler::get_value() const {
  if (const BasicHandler* a = storage_.attached()) return a->get_value();
  return MavoValue::from(storage_.lock_detached()->value.to_string());
}

Result<MavoValue> TextHandler::get_deep_value() const { return get_value(); }

Result<MavoValue> TextHandler::get_richtext_value() const {
  if (const BasicHandler* a = storage_.attached()) {
    return text_ops::with_text_state(*a, [](Local& s) { return s.get_richtext_value(); });
  }
  return storage_.lock_detached()->value.get_richtext_value();
}

Result<std::vector<TextDelta>> TextHandler::get_delta() const {
  if (const BasicHandler* a = storage_.attached()) {
    return text_ops::with_text_state(*a, [](Local& s) { return text_ops::delta_of(s, true); });
  }
  return text_ops::delta_of(storage_.lock_detached()->value, true);
}

// Turns a list of runs back into inserts: each item needs a string under "insert" and may carry a
// map under "attributes". Another shape panics rather than returning an error, so callers must
// pass a value of that form.
std::vector<TextDelta> text_delta_from_richtext_value(const MavoValue& value) {
  const auto* list = value.as_list();
  if (list == nullptr) base::panic("a rich-text value is not a list");
  std::vector<TextDelta> out;
  for (const MavoValue& item : **list) {
    const auto* m = item.as_map();
    const MavoValue* text = m ? (*m)->get("insert") : nullptr;
    if (text == nullptr || text->as_string() == nullptr) base::panic("a rich-text run without its text");
    std::optional<mavo_common::value::MavoMap> attrs;
    if (const MavoValue* at = (*m)->get("attributes")) {
      if (at->as_map() == nullptr) base::panic("a rich-text run whose attributes are no map");
      attrs = (*at->as_map())->map();
    }
    out.push_back(TextDelta::Insert(std::string(text->as_string()->as_str()), std::move(attrs)));
  }
  return out;
}

// ---- cursors ----

std::optional<cursor::Cursor> TextHandler::get_cursor_internal(std::size_t pos, cursor::Side side,
                                                               bool is_event) const {
  const BasicHandler* a = storage_.attached();
  if (a == nullptr) return std::nullopt;
  struct Read {
    std::optional<mavo_common::ID> id;
    std::size_t len;
  };
  // Id and length are read in one visit to the state, so they describe the same text.
  auto read = text_ops::with_text_state(*a, [&](Local& s) {
    return Read{s.get_stable_position_at_event_index(pos, is_event ? PosType::Event : PosType::Unicode),
                s.len_unicode()};
  });
  if (!read) return std::nullopt;
  // An empty text has no character to anchor to, so the cursor names just the container, and
  // Middle becomes Left.
  if (read->len == 0) {
    return cursor::Cursor::new_(std::nullopt, a->id(), side == cursor::Side::Middle ? cursor::Side::Left : side, 0);
  }
  // Positions at or past the end clamp to the length: with 5 scalars, pos 9 gives a Right cursor
  // at 5 with no id.
  if (pos >= read->len) return cursor::Cursor::new_(std::nullopt, a->id(), cursor::Side::Right, read->len);
  if (read->id) return cursor::Cursor::new_(read->id, a->id(), side, pos);
  return std::nullopt;
}

}  // namespace mavo_internal::handler
