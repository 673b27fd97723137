#pragma once
// The shared append-only byte buffer. Bytes once written never move or change,
// so a slice (a counted handle with start and end) stays valid while the
// buffer keeps growing: a full chunk is left to its slices and a new one begun.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

class BytesChunk {
 public:
  // A small chunk (a typed character, an empty slice) keeps its bytes
  // inline, so the one allocation of its shared handle holds them too.
  static constexpr std::size_t kInline = 16;

  explicit BytesChunk(std::size_t capacity)
      : heap_(capacity > kInline ? new std::uint8_t[capacity] : nullptr),
        data_(heap_ ? heap_.get() : inline_),
        capacity_(capacity) {}
  // The data pointer may point into the chunk itself.
  BytesChunk(const BytesChunk&) = delete;
  BytesChunk& operator=(const BytesChunk&) = delete;
  const std::uint8_t* data() const { return data_; }
  std::uint8_t* data() { return data_; }
  std::size_t capacity() const { return capacity_; }
  std::size_t len() const { return len_; }
  void set_len(std::size_t n) { len_ = n; }

 private:
  std::unique_ptr<std::uint8_t[]> heap_;
  std::uint8_t* data_;
  std::size_t capacity_;
  std::size_t len_ = 0;
  std::uint8_t inline_[kInline];
};

class BytesSlice {
 public:
  BytesSlice();  // empty slice over a fresh empty chunk
  // In line: the arena makes one for every typed character.
  BytesSlice(std::shared_ptr<const BytesChunk> chunk, std::uint32_t start, std::uint32_t end)
      : chunk_(std::move(chunk)), start_(start), end_(end) {
    if (!(start_ <= end_ && end_ <= chunk_->len())) [[unlikely]] out_of_range();
  }
  static BytesSlice from_bytes(std::span<const std::uint8_t> bytes);
  static BytesSlice from_string(std::string_view s);

  std::uint32_t start() const { return start_; }
  std::uint32_t end() const { return end_; }
  std::size_t size() const { return end_ - start_; }
  bool empty() const { return start_ == end_; }
  const std::uint8_t* data() const { return chunk_->data() + start_; }
  std::span<const std::uint8_t> bytes() const { return {data(), size()}; }
  std::string_view as_string_view() const {
    return {reinterpret_cast<const char*>(data()), size()};
  }
  const std::shared_ptr<const BytesChunk>& chunk() const { return chunk_; }

  // Sub-slice by offsets relative to this slice.
  BytesSlice slice(std::size_t from, std::size_t to) const;
  // The same in place: the handle is kept, with no count to update.
  void narrow(std::size_t from, std::size_t to) {
    if (!(from <= to && to <= size())) [[unlikely]] out_of_range();
    end_ = start_ + static_cast<std::uint32_t>(to);
    start_ += static_cast<std::uint32_t>(from);
  }
  bool same_buffer(const BytesSlice& other) const { return chunk_ == other.chunk_; }
  // True when `next` lies on the same buffer and starts where this ends.
  bool can_join(const BytesSlice& next) const {
    return same_buffer(next) && end_ == next.start_;
  }
  // Extends this slice over an adjacent `next`; false (unchanged) otherwise.
  // In line: a typed character joins the text before it, often twice.
  bool try_join(const BytesSlice& next) {
    if (!can_join(next)) return false;
    end_ = next.end_;
    return true;
  }
  long use_count() const { return chunk_.use_count(); }

  bool operator==(const BytesSlice& o) const {
    return size() == o.size() && (size() == 0 || std::memcmp(data(), o.data(), size()) == 0);
  }

 private:
  [[noreturn, gnu::cold, gnu::noinline]] static void out_of_range();

  std::shared_ptr<const BytesChunk> chunk_;
  std::uint32_t start_ = 0;
  std::uint32_t end_ = 0;
};

class AppendOnlyBytes {
 public:
  AppendOnlyBytes() = default;
  explicit AppendOnlyBytes(std::size_t capacity);

  std::size_t len() const { return chunk_ ? chunk_->len() : 0; }
  // Appends and returns the slice over the appended bytes. Slices from one
  // call and the next are joinable unless a new chunk had to be begun.
  BytesSlice push(std::span<const std::uint8_t> bytes);
  BytesSlice push_str(std::string_view s) {
    return push({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  }
  // Slice [from, to) of the current chunk, offsets as returned by slices.
  BytesSlice slice(std::uint32_t from, std::uint32_t to) const;
  const std::shared_ptr<BytesChunk>& chunk() const { return chunk_; }

 private:
  std::shared_ptr<BytesChunk> chunk_;
};

}  // namespace base
