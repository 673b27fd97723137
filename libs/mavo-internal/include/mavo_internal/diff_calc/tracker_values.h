/*
 * Slices lie end to end in one index space, and a lookup turns a range of it into the pieces that
 * cover it, cutting the first and last where needed. Each lookup remembers the slice it ended in,
 * so reading ranges in ascending order mostly avoids the search. That memory makes lookups change
 * the object.
 */
#pragma once
// The values behind the spans of a list tracker: index ranges mapped to
// shared value slices, never copied.
#include <cstdint>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_internal/op/value_slice.h"

namespace mavo_internal::diff_calc::tracker_values {

class TrackerValues {
 public:
  static constexpr std::uint32_t kMaxLen = 0xFFFFFFFBu;
  using Range = std::pair<std::uint32_t, std::uint32_t>;

  base::Result<Range, mavo_common::MavoError> push(const op::ValueSlice& slice);
  // f(piece, offset of its first value from start), in order.
  template <class F>
  void for_each_slice(std::uint32_t start, std::uint32_t end, F&& f);

  std::uint32_t len() const { return len_; }
  std::size_t slice_count() const { return slices_.size(); }
  void clear() {
    starts_.clear();
    slices_.clear();
    last_slice_ = 0;
    len_ = 0;
  }

 private:
  // Ascending, parallel to slices_: slice i ends where i + 1 starts, the last one at len_.
  std::vector<std::uint32_t> starts_;
  std::vector<op::ValueSlice> slices_;
  // Only a hint, tested before use: a stale index costs a search, not a wrong result.
  std::size_t last_slice_ = 0;
  std::uint32_t len_ = 0;
};

template <class F>
void TrackerValues::for_each_slice(std::uint32_t start, std::uint32_t end, F&& f) {
  if (end > len_) base::panicf("assertion failed: {} <= {}", end, len_);
  if (start >= end) return;
  auto slice_end = [&](std::size_t i) { return i + 1 < starts_.size() ? starts_[i + 1] : len_; };
  std::size_t i;
  auto holds = [&](std::size_t k) { return k < starts_.size() && starts_[k] <= start && start < slice_end(k); };
  if (holds(last_slice_)) {
    i = last_slice_;
  } else if (holds(last_slice_ + 1)) {
    i = last_slice_ + 1;
  } else {
    auto it = std::upper_bound(starts_.begin(), starts_.end(), start);
    i = static_cast<std::size_t>(it - starts_.begin()) - 1;
  }
  const std::uint32_t origin = start;
  // With starts 0 and 5 and len_ 8, the range 3..7 yields values 3..5 of the first slice at offset
  // 0, then 0..2 of the second at offset 2.
  for (;; ++i) {
    const std::uint32_t s = starts_[i];
    const std::uint32_t e = slice_end(i);
    const std::uint32_t stop = std::min(e, end);
    const op::ValueSlice& whole = slices_[i];
    if (start == s && stop == e) {
      f(whole, start - origin);
    } else {
      f(whole.slice(start - s, stop - s), start - origin);
    }
    start = stop;
    if (e >= end) {
      last_slice_ = i;
      return;
    }
  }
}

}  // namespace mavo_internal::diff_calc::tracker_values

namespace mavo_internal::diff_calc {
using tracker_values::TrackerValues;
}  // namespace mavo_internal::diff_calc
