#include "mavo_internal/container/richtext/richtext_state/richtext_state_chunk.h"

#include "base/panic.h"

namespace mavo_internal::container::richtext::richtext_state {

std::size_t RichtextStateChunk::rle_len() const {
  if (const TextChunk* t = as_text()) return t->rle_len();
  return 1;
}

RichtextStateChunk RichtextStateChunk::split(std::size_t pos) {
  if (auto* t = std::get_if<TextChunk>(&v_)) return t->split(pos);
  base::panicf("cannot split a style anchor at {}", pos);
}

RichtextStateChunk RichtextStateChunk::_slice(std::size_t start, std::size_t end) const {
  if (const TextChunk* t = as_text()) return t->_slice(start, end);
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
