#pragma once
// A container's id: a root (name and kind) or a container created by an
// operation (its id and kind).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/compact.h"
#include "base/hash_map.h"
#include "base/result.h"
#include "mavo_common/container_type.h"
#include "mavo_common/fmt_plain.h"
#include "mavo_common/id.h"
#include "mavo_common/internal_string.h"

namespace mavo_common {

// The prefix of mergeable child names: U+1F91D HANDSHAKE and ':'.
inline constexpr std::string_view kMergeablePrefix = "\xF0\x9F\xA4\x9D:";
// The prefix of a container id kept inside a string value: U+1F9E9 and ':'.
inline constexpr std::string_view kContainerValueStringPrefix = "\xF0\x9F\xA7\xA9:";

class ContainerID;
struct MergeableParts;

class ContainerID {
 public:
  ContainerID() = default;  // the Normal Text id 0@0

  static ContainerID new_root(InternalString name, ContainerType type);
  static ContainerID new_normal(ID id, ContainerType type);

  bool is_root() const { return root_; }
  bool is_normal() const { return !root_; }
  ContainerType container_type() const { return type_; }
  // Root only (empty for a Normal id).
  std::string_view name() const { return name_.as_str(); }
  const InternalString& root_name() const { return name_; }
  // Normal only (zero for a Root id).
  PeerID peer() const { return peer_; }
  Counter counter() const { return counter_; }
  ID id() const { return ID(peer_, counter_); }

  // "cid:root-{name}:{type}" or "cid:{counter}@{peer}:{type}".
  std::string to_string() const;
  // Root("{name}" {type}) or Normal({type} {counter}@{peer}).
  std::string debug_string() const;
  // Fails without detail; callers attach their own error.
  static std::optional<ContainerID> try_from_str(std::string_view text);
  static std::optional<ContainerID> try_from_mavo_value_string(std::string_view text);

  // Normal: type code, peer u64 LE, counter i32 LE (13 bytes). Root: 0x80 |
  // type code, LEB128 name length, name.
  std::vector<std::uint8_t> to_bytes() const;
  void append_bytes(std::vector<std::uint8_t>& out) const;
  // DecodeError("Decode container id failed") for any fault.
  static base::Result<ContainerID, error::MavoError> try_from_bytes(
      std::span<const std::uint8_t> bytes);
  // For keys the engine wrote itself. A damaged or foreign store may still
  // hold bad keys, so this reports the decode error rather than stopping.
  static base::Result<ContainerID, error::MavoError> from_bytes(
      std::span<const std::uint8_t> bytes);

  friend bool operator==(const ContainerID& a, const ContainerID& b) {
    if (a.root_ != b.root_ || !(a.type_ == b.type_)) return false;
    return a.root_ ? a.name_ == b.name_ : (a.peer_ == b.peer_ && a.counter_ == b.counter_);
  }

  std::uint64_t hash_value() const;

  // The mergeable child of a map under `key`: a Root whose name is derived
  // from the parent and the key alone, so every peer derives the same id.
  // A parent that is not a Map stops the program.
  static ContainerID new_mergeable(const ContainerID& parent, std::string_view key,
                                   ContainerType child);
  bool is_mergeable() const;
  // The parent map, the key and the child's type of a mergeable id.
  std::optional<MergeableParts> parse_mergeable() const;

  // Compact record: variant (0 Root, 1 Normal), then the name or the peer
  // and counter, then the container type.
  void encode_compact(base::compact::Writer& w) const;
  static base::Result<ContainerID, base::compact::Error> decode_compact(base::compact::Reader& r);

 private:
  bool root_ = false;
  ContainerType type_;
  InternalString name_;
  PeerID peer_ = 0;
  Counter counter_ = 0;
};

struct MergeableParts {
  ContainerID parent;
  std::string key;
  ContainerType child_type;

  friend bool operator==(const MergeableParts& a, const MergeableParts& b) {
    return a.parent == b.parent && a.key == b.key && a.child_type == b.child_type;
  }
};

// False for the empty name, a mergeable-prefixed name, or one holding '/' or NUL.
bool check_root_container_name(std::string_view name);

}  // namespace mavo_common

MAVO_PLAIN_FORMATTER(mavo_common::ContainerID);
