#pragma once
// Byte strings of the store: keys compare bytewise, a proper prefix first;
// values and handed-out keys are shared slices of immutable buffers.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/bytes.h"

namespace mavo_kv_store {

using Bytes = base::BytesSlice;
using Key = std::vector<std::uint8_t>;
using KeyView = std::span<const std::uint8_t>;

int compare_keys(KeyView a, KeyView b);
inline KeyView view(const Bytes& b) { return b.bytes(); }

struct KeyLess {
  using is_transparent = void;
  bool operator()(KeyView a, KeyView b) const { return compare_keys(a, b) < 0; }
  bool operator()(const Bytes& a, const Bytes& b) const { return compare_keys(a.bytes(), b.bytes()) < 0; }
  bool operator()(const Bytes& a, KeyView b) const { return compare_keys(a.bytes(), b) < 0; }
  bool operator()(KeyView a, const Bytes& b) const { return compare_keys(a, b.bytes()) < 0; }
};

// One (key, value) as handed out by lookups and scans.
struct KvEntry {
  Bytes key;
  Bytes value;
};

// One end of a scan range.
struct Bound {
  enum class Kind : std::uint8_t { Included, Excluded, Unbounded };
  Kind kind = Kind::Unbounded;
  Key key;

  static Bound included(KeyView k) { return {Kind::Included, Key(k.begin(), k.end())}; }
  static Bound excluded(KeyView k) { return {Kind::Excluded, Key(k.begin(), k.end())}; }
  static Bound unbounded() { return {}; }
  bool is_bounded() const { return kind != Kind::Unbounded; }
};

// False for a range that holds no key at all (start after end, or equal
// keys with either end excluded).
bool range_can_hold_keys(const Bound& start, const Bound& end);

}  // namespace mavo_kv_store
