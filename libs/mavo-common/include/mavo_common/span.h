#pragma once
// Runs of one peer's counters. A counter span may run backwards so that
// operations made in descending counter order stay one run.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/hash_map.h"
#include "mavo_common/id.h"

namespace mavo_common::span {

// start < end: start, start + 1, ..., end - 1. start > end: start,
// start - 1, ..., end + 1. start == end: empty. End is always exclusive.
struct CounterSpan {
  Counter start = 0;
  Counter end = 0;

  constexpr CounterSpan() = default;
  constexpr CounterSpan(Counter s, Counter e) : start(s), end(e) {}

  constexpr std::size_t atom_len() const {
    const std::int64_t d = static_cast<std::int64_t>(end) - start;
    return static_cast<std::size_t>(d < 0 ? -d : d);
  }
  constexpr bool is_empty() const { return start == end; }
  constexpr bool is_forward() const { return start < end; }
  // Lowest and highest counter held; for an empty span lowest > highest.
  constexpr std::int64_t lowest() const {
    return is_forward() ? start : static_cast<std::int64_t>(end) + 1;
  }
  constexpr std::int64_t highest() const {
    return is_forward() ? static_cast<std::int64_t>(end) - 1 : start;
  }
  constexpr bool contains(Counter c) const { return lowest() <= c && c <= highest(); }

  // Moves the start without crossing the end.
  void set_start(Counter new_start);
  // The sub-run from offset `from` to offset `to`, in this span's direction.
  // Needs from <= to <= atom_len(); anything else stops the program.
  CounterSpan slice(std::size_t from, std::size_t to) const;

  // "start~end"
  std::string debug_string() const;

  friend constexpr bool operator==(const CounterSpan&, const CounterSpan&) = default;
  std::uint64_t hash_value() const {
    return base::hash_combine(base::mix64(static_cast<std::uint32_t>(start)),
                              static_cast<std::uint32_t>(end));
  }
};

struct IdSpan {
  PeerID peer = 0;
  CounterSpan counter;

  constexpr IdSpan() = default;
  constexpr IdSpan(PeerID p, CounterSpan c) : peer(p), counter(c) {}
  constexpr IdSpan(PeerID p, Counter start, Counter end) : peer(p), counter(start, end) {}

  constexpr std::size_t atom_len() const { return counter.atom_len(); }
  constexpr bool is_empty() const { return counter.is_empty(); }
  constexpr ID id_start() const { return ID(peer, counter.start); }
  // The id with the greatest counter: end - 1 (saturating) when forward,
  // else the start.
  constexpr ID id_last() const {
    if (!counter.is_forward()) return ID(peer, counter.start);
    return ID(peer, counter.end == INT32_MIN ? INT32_MIN : counter.end - 1);
  }
  constexpr bool contains(ID id) const { return id.peer == peer && counter.contains(id.counter); }
  IdSpan slice(std::size_t from, std::size_t to) const { return {peer, counter.slice(from, to)}; }

  // Where this span overlaps `other`, as offsets into `other` measured from
  // its low end; none when they do not overlap (touching is no overlap).
  std::optional<std::pair<std::size_t, std::size_t>> get_slice_range_on(const IdSpan& other) const;
  // Whether `other` continues this run; test before merge.
  bool is_mergable(const IdSpan& other) const;
  void merge(const IdSpan& other);

  // "IdSpan { peer: 1, counter: 3~7 }"
  std::string debug_string() const;

  friend constexpr bool operator==(const IdSpan&, const IdSpan&) = default;
  std::uint64_t hash_value() const {
    return base::hash_combine(base::mix64(peer), counter.hash_value());
  }
};

}  // namespace mavo_common::span

namespace mavo_common {
using span::CounterSpan;
using span::IdSpan;
}  // namespace mavo_common
