/*
 * Holds a piece of UTF-8 text either as a range of a shared byte buffer or as an owned string with
 * its own capacity count. Constructors validate the text once, and edits then cut only at
 * character boundaries, which lets later code count and slice without validating again. Positions
 * given by callers are in characters and are turned into byte offsets first. Shared ranges are
 * split and joined by moving their ends, while owned text is copied or edited in place.
 */
#include "mavo_internal/utils/string_slice.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/debug_string.h"
#include "base/panic.h"
#include "base/utf8.h"
#include "mavo_internal/utils/utf16.h"

namespace mavo_internal::utils::string_slice {

namespace {

// An empty range, with start equal to end, passes.
void check_bounds(const base::BytesSlice& s) {
  if (s.start() > s.end()) base::panicf("slice start {} is after its end {}", s.start(), s.end());
  if (s.end() > s.chunk()->len())
    base::panicf("slice end {} is beyond the buffer of {} bytes", s.end(), s.chunk()->len());
}

std::string_view view_of(const base::BytesSlice& s) {
  check_bounds(s);
  return s.as_string_view();
}

}  // namespace

// The order matters: the range must lie inside the buffer before its bytes can be viewed for
// validation. A range that cuts a character in half fails the UTF-8 test and panics.
StringSlice StringSlice::new_(base::BytesSlice slice) {
  if (!slice.chunk()) base::panic("slice without a buffer");
  check_bounds(slice);
  if (!base::is_valid_utf8(slice.as_string_view())) base::panic("invalid UTF-8 in a text slice");
  return StringSlice(std::move(slice));
}

// Capacity equals the text size, so try_insert finds no spare room here until a merge has grown
// it.
StringSlice::StringSlice(std::string text) {
  if (!base::is_valid_utf8(text)) base::panic("invalid UTF-8 in a text value");
  Owned o;
  o.capacity = text.size();
  o.text = std::move(text);
  repr_ = std::move(o);
}

// Starts with 32 bytes of room, so short insertions succeed through try_insert without a new
// slice.
StringSlice StringSlice::empty_value() {
  Owned o;
  o.capacity = 32;
  o.text.reserve(32);
  return StringSlice(std::move(o));
}

std::size_t StringSlice::owned_capacity() const {
  const Owned* o = std::get_if<Owned>(&repr_);
  return o ? o->capacity : 0;
}

// The view borrows from this slice or its buffer; an edit of owned text can invalidate it.
std::string_view StringSlice::as_str() const {
  if (const Owned* o = std::get_if<Owned>(&repr_)) return o->text;
  return view_of(std::get<base::BytesSlice>(repr_));
}

std::size_t StringSlice::rle_len() const {
  // The text was checked when the value was made and every edit keeps it
  // whole characters, so counting lead bytes suffices.
  return base::count_utf8_scalars(as_str());
}

// Capacity is tracked apart from the string's own, so merge decisions follow this rule and not the
// library's growth. From 10, a need of 12 gives 20 and a need of 50 gives 50; from 0, a need of 3
// gives 8.
void StringSlice::reserve(Owned& o, std::size_t needed) {
  if (needed <= o.capacity) return;
  o.capacity = std::max({o.capacity * 2, needed, std::size_t{8}});
  o.text.reserve(o.capacity);
}

// Keeps the left part here and returns the right part. Splitting "aéb" at 2 cuts at byte 3,
// leaving "aé" and returning "b".
StringSlice StringSlice::split(std::size_t pos) {
  const std::size_t off = utf16::unicode_to_utf8_offset(as_str(), pos);
  if (auto* s = std::get_if<base::BytesSlice>(&repr_)) {
    check_bounds(*s);
    if (off > s->size()) base::panic("split beyond the end of a text slice");
    const auto cut = static_cast<std::uint32_t>(s->start() + off);
    // The right range is built first because it needs the old end, which the next assignment
    // overwrites. Both halves share the buffer.
    base::BytesSlice right(s->chunk(), cut, s->end());
    *s = base::BytesSlice(s->chunk(), s->start(), cut);
    return StringSlice(std::move(right));
  }
  Owned& o = std::get<Owned>(repr_);
  Owned right;
  right.text = o.text.substr(off);
  right.capacity = right.text.size();
  // The left part keeps its capacity and can grow into the freed room, while the right part gets
  // exactly its size.
  o.text.resize(off);
  return StringSlice(std::move(right));
}

// Takes characters from up to but not including to. For "aéb", 1..2 gives bytes 1 to 3, "é".
StringSlice StringSlice::_slice(std::size_t from, std::size_t to) const {
  const std::string_view text = as_str();
  const std::size_t b0 = utf16::unicode_to_utf8_offset(text, from);
  const std::size_t b1 = utf16::unicode_to_utf8_offset(text, to);
  if (b0 > b1 || b1 > text.size()) base::panicf("text slice range {}..{} is out of order", from, to);
  if (const auto* s = std::get_if<base::BytesSlice>(&repr_)) {
    return StringSlice(base::BytesSlice(s->chunk(), static_cast<std::uint32_t>(s->start() + b0),
                                        static_cast<std::uint32_t>(s->start() + b1)));
  }
  Owned o;
  o.text = std::string(text.substr(b0, b1 - b0));
  o.capacity = o.text.size();
  return StringSlice(std::move(o));
}

// Two owned texts merge only if the result fits the left one's capacity: 30 and 3 bytes do not fit
// 32. A shared range and owned text never merge.
bool StringSlice::can_merge(const StringSlice& right) const {
  const auto* a = std::get_if<base::BytesSlice>(&repr_);
  const auto* b = std::get_if<base::BytesSlice>(&right.repr_);
  if (a && b) return a->can_join(*b);
  if (a || b) return false;
  const Owned& o = std::get<Owned>(repr_);
  return o.capacity >= o.text.size() + std::get<Owned>(right.repr_).text.size();
}

void StringSlice::merge_right(const StringSlice& right) {
  auto* a = std::get_if<base::BytesSlice>(&repr_);
  const auto* b = std::get_if<base::BytesSlice>(&right.repr_);
  if (a && b) {
    if (!a->can_join(*b)) base::panic("joining text slices that are not adjacent in one buffer");
    *a = base::BytesSlice(a->chunk(), a->start(), b->end());
    return;
  }
  if (a || b) return;
  Owned& o = std::get<Owned>(repr_);
  const std::string& add = std::get<Owned>(right.repr_).text;
  reserve(o, o.text.size() + add.size());
  o.text += add;
}

void StringSlice::merge_left(const StringSlice& left) {
  auto* b = std::get_if<base::BytesSlice>(&repr_);
  const auto* a = std::get_if<base::BytesSlice>(&left.repr_);
  if (a && b) {
    if (!a->can_join(*b)) base::panic("joining text slices that are not adjacent in one buffer");
    *b = base::BytesSlice(a->chunk(), a->start(), b->end());
    return;
  }
  if (a || b) return;
  Owned& o = std::get<Owned>(repr_);
  const std::string& add = std::get<Owned>(left.repr_).text;
  reserve(o, o.text.size() + add.size());
  o.text.insert(0, add);
}

// Returns false with both slices unchanged when this is a shared range or lacks room; capacity is
// tested before pos, so a bad position panics only if the text would fit.
bool StringSlice::try_insert(std::size_t pos, StringSlice& other) {
  Owned* o = std::get_if<Owned>(&repr_);
  if (!o) return false;
  const std::string_view add = other.as_str();
  if (o->capacity < o->text.size() + add.size()) return false;
  const std::size_t off = utf16::unicode_to_utf8_offset(o->text, pos);
  if (off < o->text.size() && (static_cast<unsigned char>(o->text[off]) & 0xC0) == 0x80)
    base::panic("text insertion inside a character");
  o->text.insert(off, add);
  // Cleared only after the insertion, since add views the text of other.
  other = StringSlice(Owned{});
  return true;
}

std::string StringSlice::debug() const {
  return "StringSlice { bytes: " + base::debug_quoted(as_str()) + " }";
}

}  // namespace mavo_internal::utils::string_slice
