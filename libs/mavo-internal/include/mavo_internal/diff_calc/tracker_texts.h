#pragma once
// The bytes behind the text spans of a rich-text tracker: character ranges
// mapped to shared slices of the op arena, never copied.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/panic.h"
#include "base/result.h"
#include "mavo_common/error.h"

namespace mavo_internal::diff_calc::tracker_texts {

class TrackerTexts {
 public:
  // The largest count of characters; the values above are content markers.
  static constexpr std::uint32_t kMaxLen = 0xFFFFFFFBu;
  static constexpr std::size_t kPieceBytes = 256;

  using Range = std::pair<std::uint32_t, std::uint32_t>;

  base::Result<Range, mavo_common::MavoError> push(const base::BytesSlice& bytes, std::uint32_t n);
  base::Result<Range, mavo_common::MavoError> push_from(const base::BytesSlice& bytes, std::uint32_t n,
                                                         std::size_t skip);
  // sink(slice, offset of its first character from start), once per
  // contiguous byte run.
  template <class Sink>
  void for_each_slice(std::uint32_t start, std::uint32_t end, Sink&& sink) const;

  std::uint32_t len() const { return len_; }
  std::size_t entry_count() const { return chunks_.size(); }
  void clear() {
    chunks_.clear();
    len_ = 0;
  }

 private:
  struct Entry {
    std::uint32_t start;
    base::BytesSlice bytes;
  };
  std::uint32_t entry_end(std::size_t i) const { return i + 1 < chunks_.size() ? chunks_[i + 1].start : len_; }
  // Byte offset of character k of an entry.
  static std::size_t byte_offset(const Entry& e, std::uint32_t chars, std::uint32_t k);

  std::vector<Entry> chunks_;
  std::uint32_t len_ = 0;
};

template <class Sink>
void TrackerTexts::for_each_slice(std::uint32_t start, std::uint32_t end, Sink&& sink) const {
  if (end > len_) base::panicf("{}..{} is out of {}", start, end, len_);
  if (start >= end) return;
  // Mostly the text an import just pushed: the last entry, found without a search.
  std::size_t i = chunks_.size() - 1;
  if (chunks_[i].start > start) {
    auto it = std::upper_bound(chunks_.begin(), chunks_.end(), start,
                               [](std::uint32_t s, const Entry& e) { return s < e.start; });
    i = static_cast<std::size_t>(it - chunks_.begin()) - 1;
  }
  std::optional<base::BytesSlice> pending;
  std::uint32_t pending_offset = 0;
  for (; i < chunks_.size() && chunks_[i].start < end; ++i) {
    const Entry& e = chunks_[i];
    const std::uint32_t es = e.start;
    const std::uint32_t ee = entry_end(i);
    const std::uint32_t a = std::max(start, es);
    const std::uint32_t b = std::min(end, ee);
    if (a >= b) continue;
    base::BytesSlice piece = e.bytes;
    if (a != es || b != ee) {
      const std::size_t from = byte_offset(e, ee - es, a - es);
      const std::size_t to = byte_offset(e, ee - es, b - es);
      piece = e.bytes.slice(from, to);
    }
    if (pending && pending->can_join(piece)) {
      pending->try_join(piece);
      continue;
    }
    if (pending) sink(*pending, pending_offset);
    pending = piece;
    pending_offset = a - start;
  }
  if (pending) sink(*pending, pending_offset);
}

}  // namespace mavo_internal::diff_calc::tracker_texts

namespace mavo_internal::diff_calc {
using tracker_texts::TrackerTexts;
}  // namespace mavo_internal::diff_calc
