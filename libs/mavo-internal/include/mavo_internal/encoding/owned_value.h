/*
 * Holds one decoded op value as a variant of small structs, so that it can outlive the bytes it
 * was read from. The alternative in use tells the kind, and its fields carry the content. Strings,
 * binaries and unknown payloads sit behind shared pointers to const data, so copying a value
 * shares those buffers. Comparison goes from the wrapper to the variant and then to the struct
 * held, with a missing buffer counting as an empty one.
 */
#pragma once
// An op value that owns its content. Ops of a kind this version does not
// understand keep theirs in this form so that they can be written again
// unchanged.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "mavo_common/internal_string.h"
#include "mavo_common/value.h"

namespace mavo_internal::encoding::value {

struct MarkStart {
  mavo_common::InternalString key;
  mavo_common::MavoValue value;
  std::uint32_t len = 0;
  std::uint8_t info = 0;
  friend bool operator==(const MarkStart& a, const MarkStart& b) {
    return a.key == b.key && a.value == b.value && a.len == b.len && a.info == b.info;
  }
};

// Equality covers parent_idx even when is_parent_null is set: two parentless moves with parent_idx
// 0 and 5 compare unequal, so keep the unused field at 0.
struct EncodedTreeMove {
  std::uint64_t target_idx = 0;
  bool is_parent_null = false;
  std::uint64_t parent_idx = 0;
  std::uint64_t position = 0;
  friend bool operator==(const EncodedTreeMove&, const EncodedTreeMove&) = default;
};

// Subject and parent each take a peer index and a counter here, where EncodedTreeMove has a single
// index. Equality again includes the parent fields of a parentless move.
struct RawTreeMove {
  std::uint64_t subject_peer_idx = 0;
  std::int32_t subject_cnt = 0;
  bool is_parent_null = false;
  std::uint64_t parent_peer_idx = 0;
  std::int32_t parent_cnt = 0;
  std::uint64_t position_idx = 0;
  friend bool operator==(const RawTreeMove&, const RawTreeMove&) = default;
};

struct ListMove {
  std::uint64_t from = 0;
  std::uint64_t from_idx = 0;
  std::uint64_t lamport = 0;
  friend bool operator==(const ListMove&, const ListMove&) = default;
};

struct ListSet {
  std::uint64_t peer_idx = 0;
  std::uint64_t lamport = 0;
  mavo_common::MavoValue value;
  friend bool operator==(const ListSet& a, const ListSet& b) {
    return a.peer_idx == b.peer_idx && a.lamport == b.lamport && a.value == b.value;
  }
};

// A value of a kind this version does not know: its raw tag and bytes.
struct OwnedFutureValue {
  std::uint8_t kind = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> data;
  friend bool operator==(const OwnedFutureValue& a, const OwnedFutureValue& b) {
    if (a.kind != b.kind) return false;
    // One shared empty vector makes both branches of the conditional lvalues, so the comparison
    // binds references and copies no payload.
    static const std::vector<std::uint8_t> empty;
    return (a.data ? *a.data : empty) == (b.data ? *b.data : empty);
  }
};

// The kinds without content always compare equal, since the variant compares contents only once
// both sides hold the same alternative.
struct Null { friend bool operator==(Null, Null) { return true; } };
struct True { friend bool operator==(True, True) { return true; } };
struct False { friend bool operator==(False, False) { return true; } };
struct DeleteOnce { friend bool operator==(DeleteOnce, DeleteOnce) { return true; } };
struct DeleteSeq { friend bool operator==(DeleteSeq, DeleteSeq) { return true; } };
struct I64 { std::int64_t v = 0; friend bool operator==(I64, I64) = default; };
// Floats compare as numbers: NaN is not equal to itself.
struct F64 { double v = 0; friend bool operator==(F64 a, F64 b) { return a.v == b.v; } };
struct Str {
  std::shared_ptr<const std::string> v;
  friend bool operator==(const Str& a, const Str& b) {
    return (a.v ? *a.v : std::string()) == (b.v ? *b.v : std::string());
  }
};
struct Binary {
  std::shared_ptr<const std::vector<std::uint8_t>> v;
  friend bool operator==(const Binary& a, const Binary& b) {
    static const std::vector<std::uint8_t> empty;
    return (a.v ? *a.v : empty) == (b.v ? *b.v : empty);
  }
};
struct ContainerIdxValue { std::uint64_t v = 0; friend bool operator==(ContainerIdxValue, ContainerIdxValue) = default; };
struct DeltaInt { std::int32_t v = 0; friend bool operator==(DeltaInt, DeltaInt) = default; };
struct Nested {
  mavo_common::MavoValue v;
  friend bool operator==(const Nested& a, const Nested& b) { return a.v == b.v; }
};

// Variants in the order of the value kinds, RawTreeMove right after TreeMove.
using OwnedValueVariant =
    std::variant<Null, True, False, I64, F64, Str, Binary, ContainerIdxValue, DeleteOnce,
                 DeleteSeq, DeltaInt, Nested, MarkStart, EncodedTreeMove, RawTreeMove, ListMove,
                 ListSet, OwnedFutureValue>;

// Starts as Null, the first alternative. I64 3 and DeltaInt 3 are unequal because their
// alternatives differ. The variant index is not the ValueKind number past 13: ListMove has index
// 15 but kind 14, so map between them explicitly instead of casting.
struct OwnedValue {
  OwnedValueVariant v;
  friend bool operator==(const OwnedValue& a, const OwnedValue& b) { return a.v == b.v; }
  std::string debug_string() const;
};

}  // namespace mavo_internal::encoding::value

namespace mavo_internal::encoding {
using value::OwnedValue;
}
