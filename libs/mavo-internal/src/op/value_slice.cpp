/*
 * Holds the values of a list op either as one inline value or as a start and end range over a
 * shared vector. Slicing a shared range only narrows it over the same vector, so several slices
 * can point into one buffer. Merging reverses that where ranges touch, appends in place where this
 * slice alone owns the buffer, and otherwise copies both sides into a new one. A range may reach
 * past the values its vector holds so far; the methods differ in whether they count, clamp or
 * refuse that part.
 */
#include "mavo_internal/op/value_slice.h"

#include <algorithm>
#include <limits>

#include "base/panic.h"

namespace mavo_internal::op {

namespace {
constexpr std::size_t kMaxValues = std::numeric_limits<std::uint32_t>::max();

std::string join_debug(const std::vector<MavoValue>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += values[i].debug_string();
  }
  return out + "]";
}
}  // namespace

// A single value goes inline; none at all becomes an empty range over an empty vector, so an
// inline slice has length 1 in all cases.
ValueSlice ValueSlice::new_(std::vector<MavoValue> values) {
  if (values.size() == 1) return ValueSlice(Repr(std::move(values[0])));
  if (values.size() > kMaxValues) base::panic("too many values in one list op");
  auto n = static_cast<std::uint32_t>(values.size());
  return ValueSlice(Repr(Shared{std::make_shared<std::vector<MavoValue>>(std::move(values)), 0, n}));
}

// The range is taken unchecked, so it may end beyond the vector; debug_string shows such a slice
// as pending.
ValueSlice ValueSlice::shared(std::shared_ptr<std::vector<MavoValue>> values, std::uint32_t start,
                              std::uint32_t end) {
  return ValueSlice(Repr(Shared{std::move(values), start, end}));
}

std::size_t ValueSlice::len() const {
  if (is_inline()) return 1;
  const auto& s = std::get<Shared>(repr_);
  // Counts the range itself, even where the vector does not yet reach its end.
  return s.end - s.start;
}

const MavoValue& ValueSlice::at(std::size_t i) const {
  if (is_inline()) {
    BASE_ASSERT(i == 0, "value slice index out of range");
    return std::get<MavoValue>(repr_);
  }
  const auto& s = std::get<Shared>(repr_);
  BASE_ASSERT(s.start + i < s.end && s.end <= s.values->size(), "value slice index out of range");
  return (*s.values)[s.start + i];
}

std::vector<MavoValue> ValueSlice::values() const {
  if (is_inline()) return {std::get<MavoValue>(repr_)};
  const auto& s = std::get<Shared>(repr_);
  // Clamped to what the vector holds, so a pending range gives fewer values than len() reports.
  std::size_t end = std::min<std::size_t>(s.end, s.values->size());
  std::size_t start = std::min<std::size_t>(s.start, end);
  return std::vector<MavoValue>(s.values->begin() + start, s.values->begin() + end);
}

ValueSlice ValueSlice::slice(std::size_t from, std::size_t to) const {
  BASE_ASSERT(from <= to && to <= len(), "value slice range out of bounds");
  if (is_inline()) {
    if (from == 0 && to == 1) return *this;
    return new_({});
  }
  const auto& s = std::get<Shared>(repr_);
  // Offsets are relative to this slice: slice(1, 3) of a range starting at 4 covers 5 to 7 of the
  // same vector.
  return shared(s.values, s.start + static_cast<std::uint32_t>(from),
                s.start + static_cast<std::uint32_t>(to));
}

bool ValueSlice::can_merge(const ValueSlice& b) const {
  if (is_inline()) return true;
  const auto& a = std::get<Shared>(repr_);
  if (!b.is_inline()) {
    const auto& bs = std::get<Shared>(b.repr_);
    if (a.values == bs.values && a.end == bs.start) return true;
  }
  // Growing the vector in place needs this range to end where the vector does and no other holder
  // of it. False does not stop merge(), which then copies.
  return a.end == a.values->size() && a.values.use_count() == 1;
}

void ValueSlice::merge(const ValueSlice& b) {
  if (!is_inline() && !b.is_inline()) {
    auto& a = std::get<Shared>(repr_);
    const auto& bs = std::get<Shared>(b.repr_);
    // Neighbouring ranges of one vector join without touching a value: 0 to 3 and 3 to 5 become 0
    // to 5.
    if (a.values == bs.values && a.end == bs.start) {
      a.end = bs.end;
      return;
    }
  }
  if (!is_inline()) {
    auto& a = std::get<Shared>(repr_);
    if (a.end == a.values->size() && a.values.use_count() == 1) {
      auto add = b.values();
      if (a.values->size() + add.size() > kMaxValues) base::panic("too many values in one list op");
      for (auto& v : add) a.values->push_back(std::move(v));
      a.end = static_cast<std::uint32_t>(a.values->size());
      return;
    }
  }
  std::vector<MavoValue> merged;
  // Room for at least four lets a slice built from two single values take two more in place before
  // the vector reallocates.
  merged.reserve(std::max<std::size_t>(4, len() + b.len()));
  for (auto& v : values()) merged.push_back(std::move(v));
  for (auto& v : b.values()) merged.push_back(std::move(v));
  *this = new_(std::move(merged));
}

std::string ValueSlice::debug_string() const {
  if (!is_inline()) {
    const auto& s = std::get<Shared>(repr_);
    if (s.end > s.values->size()) {
      return "ValueSlice(pending: (" + std::to_string(s.start) + ", " + std::to_string(s.end) + "))";
    }
  }
  return "ValueSlice(" + join_debug(values()) + ")";
}

bool operator==(const ValueSlice& a, const ValueSlice& b) {
  // Equal lengths come first, so the loop's index fits both sides. Values alone count: an inline
  // value equals a shared range holding the same one.
  if (a.len() != b.len()) return false;
  for (std::size_t i = 0; i < a.len(); ++i) {
    if (!(a.at(i) == b.at(i))) return false;
  }
  return true;
}

}  // namespace mavo_internal::op
