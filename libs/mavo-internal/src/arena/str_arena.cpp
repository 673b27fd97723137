/*
 * Keeps appended text in growing chunks and hands out slices of it, with a sparse index over byte,
 * UTF-16 and scalar totals. Text is cut into pieces at scalar edges, and each piece is counted and
 * then copied into the current chunk. len_ is a position in the whole arena and chunk_base_ is
 * where the current chunk begins, so their difference is an offset within the chunk. A replaced
 * chunk lives on through the slices that share it.
 */
#include "mavo_internal/arena/str_arena.h"

#include <algorithm>
#include <cstring>

#include "base/panic.h"
#include "base/utf8.h"

namespace mavo_internal::arena::str_arena {

namespace {
constexpr std::size_t kMinChunk = 4096;

}  // namespace

void StrArena::ensure_room(std::size_t n) {
  if (chunk_ && chunk_->capacity() - chunk_->len() >= n) return;
  std::size_t want = std::max(kMinChunk, n);
  // Doubling keeps the number of chunks low and stops at 2^30 bytes, though a larger n still wins.
  // With a full 4096-byte chunk and n = 100 the next one gets 8192; the old chunk's unused tail is
  // left.
  if (chunk_) want = std::max(want, std::min<std::size_t>(chunk_->capacity() * 2, 1u << 30));
  chunk_ = std::make_shared<base::BytesChunk>(want);
  chunk_base_ = len_;
}

void StrArena::append(std::string_view bytes) {
  ensure_room(bytes.size());
  std::size_t used = chunk_->len();
  if (!bytes.empty()) std::memcpy(chunk_->data() + used, bytes.data(), bytes.size());
  chunk_->set_len(used + bytes.size());
  len_ += static_cast<std::uint32_t>(bytes.size());
}

void StrArena::_alloc(std::string_view chunk, std::uint32_t utf16, std::uint32_t unicode) {
  total_bytes_ += static_cast<std::uint32_t>(chunk.size());
  total_utf16_ += utf16;
  total_unicode_ += unicode;
  append(chunk);
  if (index_.empty()) index_.push_back(Index{0, 0, 0});
  if (total_bytes_ - index_.back().bytes >= kIndexStep) {
    index_.push_back(Index{total_bytes_, total_utf16_, total_unicode_});
  }
}

void StrArena::alloc(std::string_view text) {
  if (text.empty()) return;
  std::size_t chunk_start = 0;
  std::size_t i = 0;
  std::uint32_t utf16 = 0;
  std::uint32_t unicode = 0;
  while (i < text.size()) {
    // The width comes from the lead byte and is capped at what is left, so a cut-off sequence
    // can't run past the end. A 4-byte scalar counts as 2 UTF-16 units and 1 scalar.
    std::size_t w = std::min(base::utf8_scalar_width(static_cast<unsigned char>(text[i])), text.size() - i);
    utf16 += w == 4 ? 2 : 1;
    unicode += 1;
    i += w;
    if (i - chunk_start >= kIndexStep) {
      _alloc(text.substr(chunk_start, i - chunk_start), utf16, unicode);
      chunk_start = i;
      utf16 = 0;
      unicode = 0;
    }
  }
  if (chunk_start < text.size()) _alloc(text.substr(chunk_start), utf16, unicode);
}

std::pair<base::BytesSlice, std::pair<std::uint32_t, std::uint32_t>>
StrArena::alloc_str_with_slice(std::string_view text) {
  const std::uint32_t unicode_start = total_unicode_;
  // One slice over the whole text: make room for it in one chunk first so
  // the pieces that `alloc` appends stay contiguous.
  ensure_room(text.size());
  // Read after ensure_room, which may have replaced the chunk and moved its base.
  const std::uint32_t start = len_ - chunk_base_;
  alloc(text);
  return {base::BytesSlice(chunk_, start, len_ - chunk_base_), {unicode_start, total_unicode_}};
}

base::BytesSlice StrArena::alloc_valid_str_slow(std::string_view text, std::uint32_t unicode_len) {
  // Shorter than an index step, `alloc` would append it as one piece; ASCII
  // has one UTF-16 unit per scalar.
  if (text.size() != unicode_len || text.size() >= kIndexStep || text.empty()) {
    // Each scalar takes at least one byte, so equal counts mean ASCII, provided unicode_len is
    // right.
    return alloc_str_with_slice(text).first;
  }
  const auto n = static_cast<std::uint32_t>(text.size());
  if (!chunk_ || chunk_->capacity() - chunk_->len() < n) ensure_room(n);
  if (index_.empty()) index_.push_back(Index{0, 0, 0});
  return append_short_ascii(text);
}

void StrArena::rollback(const StrCheckpoint& cp) {
  if (cp.buffer_len == 0) {
    *this = StrArena();
    return;
  }
  // Only bytes of the current chunk can be copied. With chunk_base_ = 4096, a checkpoint at 4196
  // keeps 100 bytes and the same base; one at 4000 keeps none and the new chunk starts at 4000.
  if (cp.buffer_len < len_) {
    // A fresh chunk: slices handed out earlier keep the old one and read the
    // same bytes as before.
    std::uint32_t keep = cp.buffer_len >= chunk_base_ ? cp.buffer_len - chunk_base_ : 0;
    auto fresh = std::make_shared<base::BytesChunk>(std::max<std::size_t>(keep, kMinChunk));
    if (keep > 0) std::memcpy(fresh->data(), chunk_->data(), keep);
    fresh->set_len(keep);
    chunk_ = std::move(fresh);
    chunk_base_ = cp.buffer_len - keep;
    len_ = cp.buffer_len;
  }
  if (index_.size() > cp.index_len) index_.resize(cp.index_len);
  total_bytes_ = cp.total_bytes;
  total_utf16_ = cp.total_utf16;
  total_unicode_ = cp.total_unicode;
}

}  // namespace mavo_internal::arena::str_arena
