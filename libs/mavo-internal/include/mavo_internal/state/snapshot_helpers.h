#pragma once
// Helpers every state payload decoder shares: the peer table, LEB128 reads,
// peer lookups, lamports rebuilt from stored differences, and one form of
// decode errors ("<context phrase>: <problem>").
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/columnar.h"
#include "base/compact.h"
#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_common/id.h"

namespace mavo_internal::state {

using mavo_common::Counter;
using mavo_common::Lamport;
using mavo_common::PeerID;
using mavo_common::error::MavoError;

// The unread bytes; every read moves it forward.
using ByteCursor = std::span<const std::uint8_t>;

MavoError state_decode_error(std::string text);

// Count (LEB128), then 8 little-endian bytes per peer.
base::Result<std::vector<PeerID>, MavoError> decode_peer_table(ByteCursor& cursor,
                                                               std::string_view context);
void encode_peer_table(std::vector<std::uint8_t>& out, std::span<const PeerID> peers);
base::Result<std::uint64_t, MavoError> read_state_leb_u64(ByteCursor& cursor,
                                                          std::string_view context);
base::Result<PeerID, MavoError> decode_peer_from_table(std::span<const PeerID> peers,
                                                       std::uint64_t index, std::string_view context);
// counter + (lamport - counter), checked.
base::Result<Lamport, MavoError> decode_lamport_from_delta(Counter counter, std::int32_t delta,
                                                           std::string_view context);

// The texts decoders show for reader failures, after their own prefix.
std::string compact_error_text(const base::compact::Error& e);
std::string columnar_error_text(const base::columnar::ColumnarError& e);
// "<context>: <text of the failure>"
MavoError compact_decode_error(std::string_view context, const base::compact::Error& e);
MavoError columnar_decode_error(std::string_view context, const base::columnar::ColumnarError& e);

// Rows that run-length columns may claim without values read before them to
// bound them (positions of a movable list that hold no element, text
// spans): such runs compress without limit, so the payload's length bounds
// them instead.
inline constexpr std::size_t kRunRowsBase = std::size_t{1} << 20;
inline constexpr std::size_t kRunRowsPerPayloadByte = 64;
constexpr std::size_t max_run_rows(std::size_t payload_len) {
  return kRunRowsBase + kRunRowsPerPayloadByte * payload_len;
}

}  // namespace mavo_internal::state
