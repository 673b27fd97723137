/*
 * Hands out byte slices as pairs of offsets into shared, reference-counted chunks. The append-only
 * buffer copies each pushed run behind the bytes already in its current chunk and returns a slice
 * that co-owns that chunk. Written bytes are not moved: when room runs out a new chunk is opened,
 * and the old one lives on through its slices.
 */
#include "base/bytes.h"

#include <algorithm>

#include "base/panic.h"

namespace base {

namespace {
constexpr std::size_t kMinChunk = 4096;
// Slices carry 32-bit offsets.
constexpr std::size_t kMaxChunk = 0xffffffffu;
}  // namespace

BytesSlice::BytesSlice() : chunk_(std::make_shared<BytesChunk>(0)) {}

void BytesSlice::out_of_range() { base::panic("byte slice out of range"); }

BytesSlice BytesSlice::from_bytes(std::span<const std::uint8_t> bytes) {
  auto chunk = std::make_shared<BytesChunk>(bytes.size());
  if (!bytes.empty()) std::memcpy(chunk->data(), bytes.data(), bytes.size());
  chunk->set_len(bytes.size());
  return BytesSlice(std::move(chunk), 0, static_cast<std::uint32_t>(bytes.size()));
}

BytesSlice BytesSlice::from_string(std::string_view s) {
  return from_bytes({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

BytesSlice BytesSlice::slice(std::size_t from, std::size_t to) const {
  BASE_ASSERT(from <= to && to <= size(), "byte slice out of range");
  // The arguments count from this slice's own start; adding start_ turns them into chunk offsets,
  // so slicing a slice still refers to the chunk directly.
  return BytesSlice(chunk_, start_ + static_cast<std::uint32_t>(from),
                    start_ + static_cast<std::uint32_t>(to));
}

AppendOnlyBytes::AppendOnlyBytes(std::size_t capacity)
    : chunk_(std::make_shared<BytesChunk>(std::max(capacity, kMinChunk))) {}

BytesSlice AppendOnlyBytes::push(std::span<const std::uint8_t> bytes) {
  BASE_ASSERT(bytes.size() <= kMaxChunk, "byte buffer chunk too large");
  if (!chunk_ || chunk_->capacity() - chunk_->len() < bytes.size()) {
    // A push is not split, so the new chunk holds at least the whole input. With 4000 of 4096
    // bytes used, a push of 200 opens a chunk of 8192 and leaves the last 96 bytes unused.
    std::size_t want = std::max(kMinChunk, bytes.size());
    if (chunk_) want = std::max(want, std::min(kMaxChunk, chunk_->capacity() * 2));
    chunk_ = std::make_shared<BytesChunk>(want);
  }
  std::size_t start = chunk_->len();
  if (!bytes.empty()) std::memcpy(chunk_->data() + start, bytes.data(), bytes.size());
  chunk_->set_len(start + bytes.size());
  return BytesSlice(chunk_, static_cast<std::uint32_t>(start),
                    static_cast<std::uint32_t>(start + bytes.size()));
}

BytesSlice AppendOnlyBytes::slice(std::uint32_t from, std::uint32_t to) const {
  BASE_ASSERT(chunk_ != nullptr, "slice of an empty byte buffer");
  return BytesSlice(chunk_, from, to);
}

}  // namespace base
