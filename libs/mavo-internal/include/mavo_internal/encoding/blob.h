#pragma once
// The envelope of every exported blob: "mavo", a checksum field, a
// big-endian mode, then the body.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_common/span.h"
#include "mavo_internal/version.h"
#include "mavo_internal/version/frontiers.h"

namespace mavo_internal::encoding {

using mavo_common::error::MavoEncodeError;
using mavo_common::error::MavoError;

inline constexpr std::size_t kHeaderLen = 22;
// "MAVO" read as a little-endian u32.
inline constexpr std::uint32_t kXxhSeed = 0x4F56414D;

enum class EncodeMode : std::uint16_t {
  OutdatedRle = 1,
  OutdatedSnapshot = 2,
  FastSnapshot = 3,
  FastUpdates = 4,
  Auto = 255,
};

const char* to_string(EncodeMode mode);

// What an export is asked to produce, tags 0 to 5 in this order.
struct ExportMode {
  struct Snapshot {};
  struct Updates {
    version::VersionVector from;
  };
  struct UpdatesInRange {
    std::vector<mavo_common::IdSpan> spans;
  };
  struct ShallowSnapshot {
    version::frontiers::Frontiers frontiers;
  };
  struct StateOnly {
    std::optional<version::frontiers::Frontiers> frontiers;
  };
  struct SnapshotAt {
    version::frontiers::Frontiers version;
  };
  std::variant<Snapshot, Updates, UpdatesInRange, ShallowSnapshot, StateOnly, SnapshotAt> v;

  std::size_t tag() const { return v.index(); }
  static ExportMode snapshot() { return {Snapshot{}}; }
  static ExportMode updates(version::VersionVector from) { return {Updates{std::move(from)}}; }
  static ExportMode updates_in_range(std::vector<mavo_common::IdSpan> spans) {
    return {UpdatesInRange{std::move(spans)}};
  }
  static ExportMode shallow_snapshot(version::frontiers::Frontiers f) { return {ShallowSnapshot{std::move(f)}}; }
  static ExportMode state_only(std::optional<version::frontiers::Frontiers> f) { return {StateOnly{std::move(f)}}; }
  static ExportMode snapshot_at(version::frontiers::Frontiers f) { return {SnapshotAt{std::move(f)}}; }
};

// Views into the caller's bytes; nothing is copied.
struct ParsedBlob {
  EncodeMode mode = EncodeMode::FastUpdates;
  std::span<const std::uint8_t> checksum;       // bytes 4..20
  std::span<const std::uint8_t> checksum_body;  // bytes 20..end
  std::span<const std::uint8_t> body;           // bytes 22..end
};

using BodyWriter = std::function<base::Result<void, MavoEncodeError>(std::vector<std::uint8_t>&)>;

// The header around what `write_body` appends, checksum last.
base::Result<std::vector<std::uint8_t>, MavoEncodeError> encode_with_capacity(EncodeMode mode,
                                                                              std::size_t capacity,
                                                                              const BodyWriter& write_body);
// A blob's header, its checksum left zero: the body goes after it, and
// `seal_blob` fills the checksum in once the body is whole.
void start_blob(std::vector<std::uint8_t>& out, EncodeMode mode);
void seal_blob(std::vector<std::uint8_t>& blob);
// The same bytes for a body already written, allocated once at their size.
std::vector<std::uint8_t> encode_with_body(EncodeMode mode, std::span<const std::uint8_t> body);

// Checks length, magic, mode and (when asked) the checksum, in that order.
base::Result<ParsedBlob, MavoError> parse_header_and_body(std::span<const std::uint8_t> bytes,
                                                          bool check_checksum);

}  // namespace mavo_internal::encoding
