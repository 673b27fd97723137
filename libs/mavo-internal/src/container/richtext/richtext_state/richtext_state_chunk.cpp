/*
 * Holds one piece of rich text state, either a text run or a style anchor, and forwards length,
 * split, slice and merge work to the text run. An anchor is a single indivisible entity, so
 * operations that would cut or join it panic. Raw bytes pass a UTF-8 check in try_new, because the
 * text run's later walks take scalar widths from lead bytes alone.
 */
#include "mavo_internal/container/richtext/richtext_state/richtext_state_chunk.h"

#include <cstdint>
#include <string_view>

#include "base/panic.h"

namespace mavo_internal::container::richtext::richtext_state {

namespace {

std::optional<Utf8Error> check_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // The narrowed bounds refuse overlong forms after E0 and surrogates after ED; F0 and F4
      // below likewise exclude overlong forms and values above U+10FFFF.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return Utf8Error{i, 1};
    }
    // The second byte has a narrower range for some leads; later ones are
    // plain continuation bytes.
    for (std::size_t k = 1; k < len; ++k) {
      // Input that ends inside a scalar carries no error length: E2 82 at the end gives {0,
      // nullopt}, whereas E2 41 gives {0, 1}.
      if (i + k >= n) return Utf8Error{i, std::nullopt};
      const std::uint8_t cc = p[i + k];
      const bool ok = k == 1 ? (cc >= lo && cc <= hi) : (cc & 0xC0) == 0x80;
      if (!ok) return Utf8Error{i, k};
    }
    i += len;
  }
  return std::nullopt;
}

}  // namespace

base::Result<RichtextStateChunk, Utf8Error> RichtextStateChunk::try_new(base::BytesSlice bytes,
                                                                        mavo_common::IdFull id) {
  if (auto e = check_utf8(bytes.as_string_view())) return base::Err(*e);
  return RichtextStateChunk(TextChunk::new_(std::move(bytes), id));
}

std::size_t RichtextStateChunk::rle_len() const {
  if (const TextChunk* t = as_text()) return t->rle_len();
  // An anchor has no text but still takes one entity position, matching the entity length in
  // leaf_cache.
  return 1;
}

RichtextStateChunk RichtextStateChunk::split(std::size_t pos) {
  if (auto* t = std::get_if<TextChunk>(&v_)) return t->split(pos);
  base::panicf("cannot split a style anchor at {}", pos);
}

RichtextStateChunk RichtextStateChunk::_slice(std::size_t start, std::size_t end) const {
  if (const TextChunk* t = as_text()) return t->_slice(start, end);
  // The whole anchor, 0..1, is the only range it can be sliced to.
  if (start != 0 || end != 1) base::panicf("style anchor sliced as {}..{}", start, end);
  return *this;
}

bool RichtextStateChunk::can_merge(const RichtextStateChunk& right) const {
  const TextChunk* a = as_text();
  const TextChunk* b = right.as_text();
  return a && b && a->can_merge(*b);
}

void RichtextStateChunk::merge_right(const RichtextStateChunk& right) {
  auto* a = std::get_if<TextChunk>(&v_);
  const TextChunk* b = right.as_text();
  // can_merge returns false for a pair with an anchor, so asking it first avoids this panic.
  if (!a || !b) base::panic("a style anchor cannot be merged");
  a->merge_right(*b);
}

void RichtextStateChunk::merge_left(const RichtextStateChunk& left) {
  auto* b = std::get_if<TextChunk>(&v_);
  const TextChunk* a = left.as_text();
  if (!a || !b) base::panic("a style anchor cannot be merged");
  b->merge_left(*a);
}

std::string RichtextStateChunk::debug() const {
  if (const TextChunk* t = as_text()) return "Text(" + t->debug() + ")";
  return std::string("Style { anchor_type: ") +
         (as_style()->anchor_type == AnchorType::Start ? "Start" : "End") + " }";
}

}  // namespace mavo_internal::container::richtext::richtext_state
