/*
 * Does arithmetic on half-open counter ranges that may run forward or backward, with or without a
 * peer. Two spans are joined by asking is_mergable first and then calling merge, which relies on
 * that answer and does not check it again. Bounds are widened to 64 bits before adding or
 * comparing, so steps at the edge of the counter range do not wrap.
 */
#include "mavo_common/span.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/panic.h"

namespace mavo_common::span {

void CounterSpan::set_start(Counter new_start) {
  // Clamping at end keeps the direction: 2~5 with new start 9 becomes the empty 5~5. An empty span
  // takes the second branch, so a larger start turns it into a backward one.
  start = start < end ? std::min(new_start, end) : std::max(new_start, end);
}

// Offsets count along the span's own direction: slice(1, 3) of 2~8 is 3~5, and of 10~4 is 9~7.
CounterSpan CounterSpan::slice(std::size_t from, std::size_t to) const {
  if (from > to) base::panicf("CounterSpan::slice: from {} is after to {}", from, to);
  if (to > atom_len()) {
    base::panicf("CounterSpan::slice: to {} is beyond the length {}", to, atom_len());
  }
  // Offsets are at most the length, so the results stay within i32.
  const auto f = static_cast<std::int64_t>(from);
  const auto t = static_cast<std::int64_t>(to);
  if (start < end) return {static_cast<Counter>(start + f), static_cast<Counter>(start + t)};
  return {static_cast<Counter>(start - f), static_cast<Counter>(start - t)};
}

std::string CounterSpan::debug_string() const { return fmt::format("{}~{}", start, end); }

std::optional<std::pair<std::size_t, std::size_t>> IdSpan::get_slice_range_on(
    const IdSpan& other) const {
  if (peer != other.peer) return std::nullopt;
  const std::int64_t s_lo = std::min(counter.start, counter.end);
  const std::int64_t s_hi = std::max(counter.start, counter.end);
  const std::int64_t o_lo = std::min(other.counter.start, other.counter.end);
  const std::int64_t o_hi = std::max(other.counter.start, other.counter.end);
  if (s_lo >= o_hi || s_hi <= o_lo) return std::nullopt;
  // Offsets count from the lower bound of other, whatever its direction: 3~8 on 5~12 gives (0, 3).
  return std::make_pair(static_cast<std::size_t>(std::max(s_lo, o_lo) - o_lo),
                        static_cast<std::size_t>(std::min(s_hi, o_hi) - o_lo));
}

namespace {

bool is_single(const CounterSpan& c) { return c.atom_len() == 1; }

}  // namespace

// A span of one atom has no binding direction, so it may grow either way; a longer one accepts
// only what starts at its end and is single or runs the same way.
bool IdSpan::is_mergable(const IdSpan& other) const {
  if (peer != other.peer) return false;
  const std::int64_t a = counter.start;
  const std::int64_t b = counter.end;
  const std::int64_t c = other.counter.start;
  if (!is_single(counter)) {
    return b == c && (is_single(other.counter) ||
                      counter.is_forward() == other.counter.is_forward());
  }
  if (is_single(other.counter)) return c == a + 1 || c == a - 1;
  return other.counter.is_forward() ? c == a + 1 : c == a - 1;
}

void IdSpan::merge(const IdSpan& other) {
  const std::int64_t a = counter.start;
  const std::int64_t c = other.counter.start;
  if (!is_single(counter)) {
    if (is_single(other.counter)) {
      const std::int64_t e = counter.end;
      // Steps in this span's direction rather than copying other's end, since a single atom may
      // point the other way: 5~3 with 3~4 must become 5~2.
      counter.end = static_cast<Counter>(counter.is_forward() ? e + 1 : e - 1);
    } else {
      counter.end = other.counter.end;
    }
    return;
  }
  if (is_single(other.counter)) {
    if (c == a + 1) {
      counter.end = static_cast<Counter>(a + 2);
    } else if (c == a - 1) {
      // The end is exclusive, so joining 7 and 6 gives 7~5.
      counter.end = static_cast<Counter>(a - 2);
    }
    return;
  }
  // The longer span sets the direction: 3~4 with 2~0 becomes 3~0.
  counter.end = other.counter.end;
}

std::string IdSpan::debug_string() const {
  return fmt::format("IdSpan {{ peer: {}, counter: {} }}", peer, counter.debug_string());
}

}  // namespace mavo_common::span
