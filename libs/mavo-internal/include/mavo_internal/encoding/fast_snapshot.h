#pragma once
// The two bodies behind a blob header: the snapshot body (three
// length-prefixed sections: history, state, shallow-root state) and the
// updates body (a run of length-prefixed change blocks), with the metadata
// of a blob read without importing it.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_internal/change.h"
#include "mavo_internal/encoding/blob.h"
#include "mavo_internal/version.h"
#include "mavo_internal/version/frontiers.h"

namespace mavo_internal::oplog {
class OpLog;
}

namespace mavo_internal::encoding::fast_snapshot {

using change::Change;
using version::VersionVector;
using version::frontiers::Frontiers;

// A state section of exactly this byte means "no state".
inline constexpr std::uint8_t kEmptyStateMark = 'E';

struct Snapshot {
  base::BytesSlice oplog_bytes;
  std::optional<base::BytesSlice> state_bytes;
  base::BytesSlice shallow_root_state_bytes;
};

struct ImportBlobMetadata {
  VersionVector start_vv;
  VersionVector end_vv;
  Frontiers start_frontiers;
  std::int64_t start_timestamp = 0;
  std::int64_t end_timestamp = 0;
  std::uint32_t change_count = 0;
  // 0 full snapshot, 2 shallow snapshot, 4 updates.
  std::uint8_t mode = 0;
};

// Appends the three sections; an absent state is the single byte "E". The
// caller has refused sections longer than u32.
void _encode_snapshot(const Snapshot& snapshot, std::vector<std::uint8_t>& out);

// One little-endian u32 from the front of `rest`, which is advanced; none
// when fewer than 4 bytes remain.
std::optional<std::uint32_t> read_u32_le(std::span<const std::uint8_t>& rest);

// The three sections of a snapshot body as slices of it.
base::Result<Snapshot, MavoError> split_snapshot_body(const base::BytesSlice& body);

// Every change that `from` lacks, from the shallow root on, as block
// records. The caller holds the op log.
base::Result<void, MavoEncodeError> encode_updates(const oplog::OpLog& oplog, const VersionVector& from,
                                                   std::vector<std::uint8_t>& out);

// The changes of an updates body, ascending by lamport. Their containers
// enter the op log's arena; nothing keeps the body.
base::Result<std::vector<Change>, MavoError> decode_updates(oplog::OpLog& oplog, std::span<const std::uint8_t> body);

// The changes of a snapshot's history section that the op log lacks,
// ascending by lamport.
base::Result<std::vector<Change>, MavoError> decode_oplog(oplog::OpLog& oplog, std::span<const std::uint8_t> body,
                                                          bool history_mode);

base::Result<ImportBlobMetadata, MavoError> decode_snapshot_blob_meta(const ParsedBlob& blob);
base::Result<ImportBlobMetadata, MavoError> decode_updates_blob_meta(const ParsedBlob& blob);

}  // namespace mavo_internal::encoding::fast_snapshot
