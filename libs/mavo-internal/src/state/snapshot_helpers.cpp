/*
 * Shared pieces for the state snapshot decoders: bounded integer and peer table reading,
 * rebuilding a lamport from its delta, and turning codec errors into one kind of decode error. The
 * readers take a cursor by reference and move it past what they consumed, so calls must follow the
 * order of the bytes. Each caller passes a context that is put in front of the message, so the
 * error tells which decoder failed.
 */
#include "mavo_internal/state/snapshot_helpers.h"

#include <fmt/format.h>

#include <limits>
#include <optional>

#include "base/limits.h"
#include "mavo_internal/encoding/peer_table.h"

namespace mavo_internal::state {

using base::compact::Error;
using base::columnar::ColumnarError;

MavoError state_decode_error(std::string text) { return MavoError::DecodeError(std::move(text)); }

namespace {

// None when the input ends or the number takes more than 64 bits.
std::optional<std::uint64_t> read_leb(ByteCursor& cursor) {
  // Each byte gives seven bits, lowest group first, and a set top bit means more follow: AC 02 is
  // 44 + (2 << 7) = 300. The cursor moves past the bytes read on failure too.
  std::uint64_t value = 0;
  unsigned shift = 0;
  std::size_t i = 0;
  for (;;) {
    if (i >= cursor.size()) {
      cursor = cursor.subspan(i);
      return std::nullopt;
    }
    const std::uint8_t byte = cursor[i++];
    // Nine bytes have filled 63 bits, so the tenth may add only one. A set top bit also makes it
    // greater than 1, so shift never passes 63. The rest of the overlong number is skipped before
    // failing.
    if (shift == 63 && byte > 1) {
      while ((cursor[i - 1] & 0x80) && i < cursor.size()) ++i;
      cursor = cursor.subspan(i);
      return std::nullopt;
    }
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) {
      cursor = cursor.subspan(i);
      return value;
    }
    shift += 7;
  }
}

std::string with_context(std::string_view context, std::string_view problem) {
  std::string s(context);
  s += ": ";
  s += problem;
  return s;
}

}  // namespace

// On success the cursor stands after the last id. If the table is refused, it has moved past the
// length only.
base::Result<std::vector<PeerID>, MavoError> decode_peer_table(ByteCursor& cursor,
                                                               std::string_view context) {
  auto n = read_leb(cursor);
  if (!n) return base::Err(state_decode_error(with_context(context, "invalid peer table length")));
  // From 2^61 on, the multiplication by 8 below would wrap; 2^61 itself would give 0 and pass the
  // size check.
  if (*n >= (std::uint64_t{1} << 61)) {
    return base::Err(state_decode_error(with_context(context, "peer table byte length overflow")));
  }
  const std::uint64_t bytes = *n * 8;
  // Checked before the reserve, so the count cannot ask for more ids than the input holds.
  if (cursor.size() < bytes) {
    return base::Err(state_decode_error(with_context(context, "truncated peer table")));
  }
  std::vector<PeerID> peers;
  peers.reserve(static_cast<std::size_t>(*n));
  for (std::uint64_t k = 0; k < *n; ++k) {
    PeerID p = 0;
    // Ids are little-endian. Starting from the highest byte gives the same result on any host: 01
    // 02 followed by six zero bytes is 513.
    for (int b = 7; b >= 0; --b) p = (p << 8) | cursor[static_cast<std::size_t>(k * 8) + b];
    peers.push_back(p);
  }
  cursor = cursor.subspan(static_cast<std::size_t>(bytes));
  return peers;
}

void encode_peer_table(std::vector<std::uint8_t>& out, std::span<const PeerID> peers) {
  encoding::write_peer_table(out, peers);
}

base::Result<std::uint64_t, MavoError> read_state_leb_u64(ByteCursor& cursor,
                                                          std::string_view context) {
  auto v = read_leb(cursor);
  if (!v) return base::Err(state_decode_error(with_context(context, "invalid integer")));
  return *v;
}

base::Result<PeerID, MavoError> decode_peer_from_table(std::span<const PeerID> peers,
                                                       std::uint64_t index,
                                                       std::string_view context) {
  if (index < peers.size()) return peers[static_cast<std::size_t>(index)];
  return base::Err(state_decode_error(with_context(context, "peer index out of range")));
}

// Counter plus delta, the reverse of the subtraction made when encoding: 5 and 7 give 12. Counter
// and sum must both lie within 0 to 2147483647, and a delta may be negative as long as the sum is
// not.
base::Result<Lamport, MavoError> decode_lamport_from_delta(Counter counter, std::int32_t delta,
                                                           std::string_view context) {
  if (counter < 0) return base::Err(state_decode_error(with_context(context, "negative counter")));
  std::int32_t sum = 0;
  if (__builtin_add_overflow(counter, delta, &sum)) {
    return base::Err(state_decode_error(with_context(context, "lamport overflow")));
  }
  if (sum < 0) return base::Err(state_decode_error(with_context(context, "negative lamport")));
  return static_cast<Lamport>(sum);
}

std::string compact_error_text(const Error& e) {
  switch (e.kind()) {
    case Error::Kind::UnexpectedEnd:
    // A count beyond the remaining bytes is input that ended early.
    case Error::Kind::LengthTooLarge: return "Hit the end of buffer, expected more data";
    case Error::Kind::VarintOverflow:
      return "Found a varint that didn't terminate. Is the usize too big for this platform?";
    case Error::Kind::InvalidBool: return "Found a bool that wasn't 0 or 1";
    case Error::Kind::InvalidOptionTag: return "Found an Option discriminant that wasn't 0 or 1";
    case Error::Kind::InvalidUtf8: return "Tried to parse invalid utf-8";
    case Error::Kind::InvalidVariant: return fmt::format("Found an unknown variant index {}", e.detail());
    case Error::Kind::InvalidValue: return fmt::format("Found an invalid value: {}", e.detail());
    case Error::Kind::TooDeep:
      return fmt::format("Found values nested deeper than {} levels", base::kMaxNestingDepth);
  }
  // Reached by a kind that has no case above.
  return e.to_string();
}

std::string columnar_error_text(const ColumnarError& e) {
  // Column readers carry the reader's own text for the compact failures
  // inside a column; those read as the compact texts above.
  using K = ColumnarError::Kind;
  // A ColumnarError of these kinds holds only text, so the compact kind is found again by
  // comparing with what Error(k) prints. If that wording changes, the match is lost and the plain
  // columnar text comes out instead.
  if (e.kind() == K::SerializeError || e.kind() == K::ColumnarDecodeError ||
      e.kind() == K::RleDecodeError) {
    for (Error::Kind k : {Error::Kind::UnexpectedEnd, Error::Kind::VarintOverflow,
                          Error::Kind::InvalidUtf8, Error::Kind::TooDeep}) {
      if (e.text() == Error(k).to_string()) return compact_error_text(Error(k));
    }
    // This message varies with its numbers, so its start and a fixed phrase are compared instead
    // of the whole.
    if (e.text().rfind("length ", 0) == 0 &&
        e.text().find("exceeds the remaining bytes") != std::string::npos) {
      return compact_error_text(Error(Error::Kind::LengthTooLarge));
    }
    // Returned as it stands, without going through to_string.
    if (e.text().find("cannot be safely converted from i128") != std::string::npos) return e.text();
  }
  return e.to_string();
}

MavoError compact_decode_error(std::string_view context, const Error& e) {
  return state_decode_error(with_context(context, compact_error_text(e)));
}

MavoError columnar_decode_error(std::string_view context, const ColumnarError& e) {
  return state_decode_error(with_context(context, columnar_error_text(e)));
}

}  // namespace mavo_internal::state
