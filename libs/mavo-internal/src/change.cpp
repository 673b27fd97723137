/*
 * Maintains a change as a list of ops in counter order: appending merges an op into the last one
 * where possible, and slicing cuts a sub-range into a change of its own. A slice copies the
 * timestamp and message but derives its id, lamport and deps from how far into the original it
 * starts. The ops must cover the requested counters at both ends, or the slice fails an assert.
 */
#include "mavo_internal/change.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/panic.h"

namespace mavo_internal::change {

namespace {
// The sum is formed in 64 bits and capped at the largest counter; there is no lower cap.
Counter add_sat(Counter c, std::int64_t n) {
  return static_cast<Counter>(
      std::min<std::int64_t>(std::numeric_limits<Counter>::max(), std::int64_t{c} + n));
}

}  // namespace

void Change::push_op(Op&& op) {
  if (!ops.empty() && ops.back().can_merge(op)) {
    ops.back().merge(op);
    return;
  }
  ops.push_back(std::move(op));
}

void Change::op_len_overflow() { base::panic("op length does not fit a counter"); }

bool Change::same_message(const Change& other) const {
  // Two absent messages don't count as the same.
  if (!commit_msg || !other.commit_msg) return false;
  return commit_msg == other.commit_msg || *commit_msg == *other.commit_msg;
}

Change Change::slice(std::size_t from, std::size_t to) const {
  BASE_ASSERT(from < to && to <= atom_len(), "change slice out of range");
  auto from_ctr = static_cast<Counter>(id.counter + static_cast<Counter>(from));
  auto to_ctr = static_cast<Counter>(id.counter + static_cast<Counter>(to));
  std::size_t first = 0;
  if (ops.size() >= 8) {
    // The search keeps an op that ends exactly at from_ctr; the loop below skips it.
    auto it = std::partition_point(ops.begin(), ops.end(),
                                   [&](const Op& o) { return o.ctr_end() < from_ctr; });
    first = static_cast<std::size_t>(it - ops.begin());
  }
  Change out;
  for (std::size_t i = first; i < ops.size(); ++i) {
    const Op& o = ops[i];
    if (o.counter >= to_ctr) break;
    if (o.ctr_end() <= from_ctr) continue;
    std::int64_t len = op_len(o);
    // With id counter 10 and ops 10..15 and 15..20, slice(3, 7) covers 13..17: the first op gives
    // its atoms 3..5, the second 0..2.
    std::int64_t s = std::clamp<std::int64_t>(std::int64_t{from_ctr} - o.counter, 0, len);
    std::int64_t e = std::clamp<std::int64_t>(std::int64_t{to_ctr} - o.counter, 0, len);
    BASE_ASSERT(s != e, "empty op piece in a change slice");
    out.ops.push_back(o.slice(static_cast<std::size_t>(s), static_cast<std::size_t>(e)));
  }
  BASE_ASSERT(!out.ops.empty() && out.ops.front().counter == from_ctr &&
                  out.ops.back().ctr_end() == to_ctr,
              "change slice does not cover its range");
  out.id = ID(id.peer, add_sat(id.counter, static_cast<std::int64_t>(from)));
  out.lamport = lamport + static_cast<Lamport>(from);
  // A slice that starts inside the change depends on the atom just before it, counter 12 in that
  // example.
  out.deps = from > 0 ? Frontiers(ID(id.peer, add_sat(id.counter, static_cast<std::int64_t>(from) - 1)))
                      : deps;
  out.timestamp = timestamp;
  out.commit_msg = commit_msg;
  return out;
}

std::string Change::debug_string() const {
  std::string ops_str = "[";
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (i) ops_str += ", ";
    ops_str += ops[i].debug_string();
  }
  ops_str += "]";
  return fmt::format(
      "Change {{ id: {}, lamport: {}, deps: {}, timestamp: {}, commit_msg: {}, ops: {} }}",
      id.to_string(), lamport, deps.debug_string(), timestamp,
      commit_msg ? "Some(\"" + *commit_msg + "\")" : std::string("None"), ops_str);
}

}  // namespace mavo_internal::change
