/*
 * Keeps a counter container's running total. Remote diffs and local ops alike add a delta to the
 * same value_, and the snapshot functions write and read that total as eight bytes. Decoding takes
 * two steps: decode_value turns bytes into a value and the unread rest, and decode_snapshot_fast
 * builds the state from that pair. A payload of another kind reaching an apply method panics,
 * while bad snapshot input comes back as a DecodeError.
 */
#include "mavo_internal/state/counter_state.h"

#include <cstring>

#include "base/panic.h"
#include "base/success.h"

namespace mavo_internal::state::counter_state {

namespace {
[[noreturn]] void unreachable() { base::panic("internal error: entered unreachable code"); }
}  // namespace

Result<Diff> CounterState::apply_diff_and_convert(InternalDiff&& diff, const DiffApplyContext&) {
  auto delta = diff.as_counter();
  if (!delta) unreachable();
  value_ += *delta;
  return Diff::Counter(*delta);
}

Result<void> CounterState::apply_diff(InternalDiff&& diff, const DiffApplyContext&) {
  auto delta = diff.as_counter();
  if (!delta) unreachable();
  value_ += *delta;
  BASE_RETURN_OK(Result<void>);
}

Result<std::vector<ContainerID>> CounterState::apply_local_op(const op::RawOp& raw, const op::Op&) {
  const auto* delta = raw.content.get_if<op::content::CounterDelta>();
  if (!delta) unreachable();
  value_ += delta->v;
  return std::vector<ContainerID>{};
}

void CounterState::encode_snapshot_fast(std::vector<std::uint8_t>& out) const {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value_, sizeof bits);
  // The lowest byte goes first whatever the machine's byte order: 1.0 has the bits
  // 0x3FF0000000000000 and is written as six zero bytes, then F0, then 3F.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

Result<ValueAndRest> CounterState::decode_value(std::span<const std::uint8_t> bytes) {
  // No bytes at all decode as zero.
  if (bytes.empty()) return ValueAndRest(MavoValue::from(0.0), bytes);
  if (bytes.size() != 8) return base::Err(MavoError::DecodeError("Decode counter value failed"));
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes[static_cast<std::size_t>(i)];
  double v = 0;
  std::memcpy(&v, &bits, sizeof v);
  return ValueAndRest(MavoValue::from(v), bytes.subspan(8));
}

Result<CounterState> CounterState::decode_snapshot_fast(ContainerIdx idx, ValueAndRest value,
                                                        const StateSnapshotDecodeContext&) {
  auto v = value.first.as_double();
  if (!value.second.empty() || !v) {
    return base::Err(MavoError::DecodeError("Decode counter state failed"));
  }
  return CounterState(idx, *v);
}

}  // namespace mavo_internal::state::counter_state
