/*
 * Joins two neighbouring value slices into one when both their storage and their ids run on
 * without a gap.
 */
#include "mavo_internal/delta/seq_delta.h"

namespace mavo_internal::delta::seq {

bool SeqValueTraits<op::SliceWithId>::try_merge(op::SliceWithId& last, const op::SliceWithId& next) {
  auto* a = std::get_if<op::ValueSlice>(&last.values);
  const auto* b = std::get_if<op::ValueSlice>(&next.values);
  if (!a || !b || a->is_inline() || b->is_inline()) return false;
  const auto& sa = std::get<op::ValueSlice::Shared>(a->repr());
  const auto& sb = std::get<op::ValueSlice::Shared>(b->repr());
  if (sa.values != sb.values || sa.end != sb.start) return false;
  const auto n = static_cast<std::uint32_t>(sa.end - sa.start);
  // Counter and lamport must both continue: slice 2..5 at counter 10 has n = 3, so the next must
  // start at index 5 and counter 13.
  if (last.id.peer != next.id.peer ||
      last.id.counter + static_cast<mavo_common::Counter>(n) != next.id.counter ||
      last.id.lamport + n != next.id.lamport) {
    return false;
  }
  *a = op::ValueSlice::shared(sa.values, sa.start, sb.end);
  return true;
}

}  // namespace mavo_internal::delta::seq
