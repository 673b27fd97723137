#pragma once
// Tables a change block shares with other payloads: container ids in terms
// of the block's peer and key tables, and prefix-compressed positions.
#include <cstdint>
#include <span>
#include <vector>

#include "base/compact.h"
#include "base/result.h"
#include "mavo_common/container_id.h"
#include "mavo_common/error.h"
#include "mavo_common/internal_string.h"

namespace mavo_internal::encoding::arena {

using mavo_common::ContainerID;
using mavo_common::InternalString;
using mavo_common::error::MavoError;

struct EncodedContainer {
  bool is_root = false;
  std::uint8_t kind = 0;
  std::uint64_t peer_idx = 0;
  std::int32_t counter_or_key_idx = 0;

  // The most bytes a record takes: its count, two bytes and two varints.
  static constexpr std::size_t kMaxBytes = 3 + 10 + 5;
  // Writes the record at p; returns its end.
  std::uint8_t* write_at(std::uint8_t* p) const;
  void serialize(base::compact::Writer& w) const;
  static base::Result<EncodedContainer, base::compact::Error> deserialize(base::compact::Reader& r);
  base::Result<ContainerID, MavoError> as_container_id(const std::vector<std::uint64_t>& peers,
                                                       const std::vector<InternalString>& keys) const;
  friend bool operator==(const EncodedContainer&, const EncodedContainer&) = default;
};

void write_encoded_containers(base::compact::Writer& w, const std::vector<EncodedContainer>& cs);
// The same at p, which has room for 10 + kMaxBytes a record; returns the end.
std::uint8_t* write_encoded_containers_at(std::uint8_t* p, std::span<const EncodedContainer> cs);
// The count is checked against the bytes that remain (a record takes at
// least five bytes).
base::Result<std::vector<EncodedContainer>, base::compact::Error> read_encoded_containers(
    base::compact::Reader& r);

struct PositionDelta {
  std::uint64_t common_prefix_len = 0;
  std::vector<std::uint8_t> rest;
  friend bool operator==(const PositionDelta&, const PositionDelta&) = default;
};

struct PositionArena {
  std::vector<PositionDelta> positions;

  static PositionArena from_positions(const std::vector<std::span<const std::uint8_t>>& positions);
  std::vector<std::uint8_t> encode() const;
  static base::Result<PositionArena, MavoError> deserialize(std::span<const std::uint8_t> bytes);
  base::Result<std::vector<std::vector<std::uint8_t>>, MavoError> try_parse_to_positions() &&;
};

}  // namespace mavo_internal::encoding::arena
