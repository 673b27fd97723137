/*
 * Appends value slices to one u32 index space and returns the range each push took, joining a
 * slice to the last one when both view neighbouring parts of the same shared values.
 */
#include "mavo_internal/diff_calc/tracker_values.h"

namespace mavo_internal::diff_calc::tracker_values {

base::Result<TrackerValues::Range, mavo_common::MavoError> TrackerValues::push(const op::ValueSlice& slice) {
  const std::uint64_t n = slice.len();
  const std::uint64_t next = std::uint64_t{len_} + n;
  if (next > kMaxLen) {
    return base::Err(mavo_common::MavoError::Unknown("list tracker values exceed the u32 index space"));
  }
  if (n > 0) {
    const auto* a = slices_.empty() ? nullptr : std::get_if<op::ValueSlice::Shared>(&slices_.back().repr());
    const auto* b = std::get_if<op::ValueSlice::Shared>(&slice.repr());
    // Shared slices 3..5 and 5..8 of the same values become one slice 3..8. starts_ gains no
    // entry, since the joined slice still begins at its old index.
    if (a && b && a->values == b->values && a->end == b->start) {
      slices_.back() = op::ValueSlice::shared(a->values, a->start, b->end);
    } else {
      starts_.push_back(len_);
      slices_.push_back(slice);
    }
  }
  const Range r{len_, static_cast<std::uint32_t>(next)};
  len_ = static_cast<std::uint32_t>(next);
  return r;
}

}  // namespace mavo_internal::diff_calc::tracker_values
