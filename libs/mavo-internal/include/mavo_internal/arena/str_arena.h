#pragma once
// All inserted text of a document, appended to one logical byte buffer. Ops
// keep slices of it rather than copies. Bytes once written never move: when
// a chunk is full (or a rollback cuts it) a new chunk is begun and the old
// one lives on in the slices that point into it.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"

namespace mavo_internal::arena::str_arena {

struct Index {
  std::uint32_t bytes = 0;
  std::uint32_t utf16 = 0;
  std::uint32_t unicode = 0;
  friend bool operator==(const Index&, const Index&) = default;
};

struct StrCheckpoint {
  std::uint32_t buffer_len = 0;
  std::size_t index_len = 0;
  std::uint32_t total_bytes = 0;
  std::uint32_t total_utf16 = 0;
  std::uint32_t total_unicode = 0;
};

class StrArena {
 public:
  // A chunk of text is indexed once it reaches this many bytes.
  static constexpr std::uint32_t kIndexStep = 129;

  StrArena() = default;

  // Appends `text` and returns the slice over it with its unicode range.
  std::pair<base::BytesSlice, std::pair<std::uint32_t, std::uint32_t>> alloc_str_with_slice(
      std::string_view text);
  // The slice alone, for valid UTF-8 of `unicode_len` scalars: a short
  // ASCII text needs no walk to count its units. In line where such a text
  // fits the current chunk (a typed character); the rest is out of line.
  base::BytesSlice alloc_valid_str(std::string_view text, std::uint32_t unicode_len) {
    const std::size_t n = text.size();
    if (n != unicode_len || n >= kIndexStep || n == 0 || !chunk_ || chunk_->capacity() - chunk_->len() < n ||
        index_.empty()) [[unlikely]] {
      return alloc_valid_str_slow(text, unicode_len);
    }
    return append_short_ascii(text);
  }
  void alloc(std::string_view text);

  // Logical length of the buffer: every byte ever kept.
  std::uint32_t buffer_len() const { return len_; }
  const std::vector<Index>& index() const { return index_; }
  std::uint32_t total_bytes() const { return total_bytes_; }
  std::uint32_t total_utf16() const { return total_utf16_; }
  std::uint32_t total_unicode() const { return total_unicode_; }

  StrCheckpoint checkpoint() const {
    return {len_, index_.size(), total_bytes_, total_utf16_, total_unicode_};
  }
  void rollback(const StrCheckpoint& cp);

 private:
  base::BytesSlice alloc_valid_str_slow(std::string_view text, std::uint32_t unicode_len);
  // What `_alloc` does for ASCII shorter than an index step, with room in
  // the chunk and the index begun.
  base::BytesSlice append_short_ascii(std::string_view text) {
    const std::size_t n = text.size();
    const std::size_t used = chunk_->len();
    // A keystroke is one byte: no call for it.
    if (n == 1) {
      chunk_->data()[used] = static_cast<std::uint8_t>(text[0]);
    } else {
      std::memcpy(chunk_->data() + used, text.data(), n);
    }
    chunk_->set_len(used + n);
    const auto k = static_cast<std::uint32_t>(n);
    len_ += k;
    total_bytes_ += k;
    total_utf16_ += k;
    total_unicode_ += k;
    if (total_bytes_ - index_.back().bytes >= kIndexStep) {
      index_.push_back(Index{total_bytes_, total_utf16_, total_unicode_});
    }
    return base::BytesSlice(chunk_, static_cast<std::uint32_t>(used), static_cast<std::uint32_t>(used + n));
  }
  void _alloc(std::string_view chunk, std::uint32_t utf16, std::uint32_t unicode);
  // Begins a new chunk unless the current one has room for n more bytes.
  void ensure_room(std::size_t n);
  // Appends raw bytes to the current chunk.
  void append(std::string_view bytes);

  std::shared_ptr<base::BytesChunk> chunk_;
  std::uint32_t chunk_base_ = 0;  // logical offset of the chunk's first byte
  std::uint32_t len_ = 0;
  std::vector<Index> index_;
  std::uint32_t total_bytes_ = 0;
  std::uint32_t total_utf16_ = 0;
  std::uint32_t total_unicode_ = 0;
};

}  // namespace mavo_internal::arena::str_arena
