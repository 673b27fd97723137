/*
 * Parses, prints and serialises operation ids and their Lamport and tree variants, and builds the
 * compact forms. Text is "counter@peer", and TreeID reuses the ID code for both text and compact
 * decoding, so a change to ID's format reaches tree ids and normal container ids too. The compact
 * forms keep one counter or Lamport value reserved, and their constructors assert that it is not
 * used.
 */
#include "mavo_common/id.h"

#include <limits>

#include <fmt/format.h>

#include "base/panic.h"
#include "mavo_common/error.h"

namespace mavo_common {

namespace {

// Decimal digits with an optional sign; none on any other character, an
// empty digit run or a value beyond `max_magnitude` (with '-': `max_neg`).
std::optional<std::pair<bool, std::uint64_t>> parse_decimal(std::string_view s, bool allow_minus,
                                                            std::uint64_t max_pos,
                                                            std::uint64_t max_neg) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    if (s[0] == '-') {
      if (!allow_minus) return std::nullopt;
      negative = true;
    }
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // The limits differ by sign because a signed 32-bit value reaches one further below zero than
  // above.
  const std::uint64_t limit = negative ? max_neg : max_pos;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests v * 10 + d against the limit without computing it, so nothing overflows. With limit
    // 2147483647 and v = 214748364, the digit 7 gives 2147483640 / 10 = 214748364 and passes; the
    // digit 8 gives 214748363 and is refused. The limit must be at least 9, or limit - d could
    // wrap.
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return std::make_pair(negative, v);
}

}  // namespace

std::string ID::to_string() const { return fmt::format("{}@{}", counter, peer); }

base::Result<ID, error::MavoError> ID::try_from_str(std::string_view text) {
  const auto bad = [] { return base::Err(error::MavoError::DecodeError("Invalid ID format")); };
  const auto at = text.find('@');
  // Exactly one '@' is required, so "1@2@3" fails before any number is parsed.
  if (at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos) {
    return bad();
  }
  // The counter may be negative, down to -2147483648. The peer takes no minus sign, so its last
  // argument is never used as a limit.
  const auto counter = parse_decimal(text.substr(0, at), true, 2147483647u, 2147483648u);
  const auto peer = parse_decimal(text.substr(at + 1), false,
                                  std::numeric_limits<std::uint64_t>::max(), 0);
  if (!counter || !peer) return bad();
  // Negates in 64 bits because the magnitude 2147483648 does not fit a signed 32-bit counter until
  // it is negative.
  const std::int64_t c = counter->first ? -static_cast<std::int64_t>(counter->second)
                                        : static_cast<std::int64_t>(counter->second);
  return ID(peer->second, static_cast<Counter>(c));
}

base::Result<ID, error::MavoError> ID::try_from(std::string_view text) {
  return try_from_str(text);
}

std::array<std::uint8_t, 12> ID::to_bytes() const {
  std::array<std::uint8_t, 12> out{};
  // Writes the high byte first, peer before counter, and try_from_bytes reads it the same way.
  // ContainerID uses the opposite byte order, so the two layouts cannot be mixed.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(peer >> (56 - 8 * i));
  const auto c = static_cast<std::uint32_t>(counter);
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<std::uint8_t>(c >> (24 - 8 * i));
  return out;
}

// For callers that know the length is right: any size other than 12 panics, while try_from_bytes
// returns nullopt. The check also guarantees that the optional dereferenced below holds a value.
ID ID::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 12) {
    base::panicf("Invalid ID bytes. Expected 12 bytes but got {} bytes", bytes.size());
  }
  return *try_from_bytes(bytes);
}

std::optional<ID> ID::try_from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 12) return std::nullopt;
  std::uint64_t p = 0;
  for (int i = 0; i < 8; ++i) p = (p << 8) | bytes[i];
  std::uint32_t c = 0;
  for (int i = 8; i < 12; ++i) c = (c << 8) | bytes[i];
  return ID(p, static_cast<Counter>(c));
}

std::optional<CompactId> ID::try_compact() const { return CompactId::try_from(*this); }

base::Result<ID, base::compact::Error> ID::decode_compact(base::compact::Reader& r) {
  BASE_TRY(peer, r.read_u64());
  BASE_TRY(counter, r.read_i32());
  return ID(peer, counter);
}

base::Result<IdLp, base::compact::Error> IdLp::decode_compact(base::compact::Reader& r) {
  // The Lamport value comes before the peer in the stream, although the constructor takes the peer
  // first. Swapping the reads would misread the data.
  BASE_TRY(lamport, r.read_u32());
  BASE_TRY(peer, r.read_u64());
  return IdLp(peer, lamport);
}

base::Result<IdFull, base::compact::Error> IdFull::decode_compact(base::compact::Reader& r) {
  BASE_TRY(peer, r.read_u64());
  BASE_TRY(lamport, r.read_u32());
  BASE_TRY(counter, r.read_i32());
  return IdFull(peer, lamport, counter);
}

base::Result<TreeID, base::compact::Error> TreeID::decode_compact(base::compact::Reader& r) {
  return ID::decode_compact(r).map([](ID id) { return TreeID(id); });
}

std::string IdLp::to_string() const { return fmt::format("L{}@{}", lamport, peer); }

CompactIdLp IdLp::compact() const { return CompactIdLp::new_(peer, lamport); }

std::optional<CompactIdLp> IdLp::try_compact() const { return CompactIdLp::try_from(*this); }

std::string IdFull::debug_string() const {
  return fmt::format("IdFull {{ peer: {}, lamport: {}, counter: {} }}", peer, lamport, counter);
}

std::string TreeID::to_string() const { return id().to_string(); }

std::string TreeID::debug_string() const {
  return fmt::format("TreeID {{ peer: {}, counter: {} }}", peer, counter);
}

base::Result<TreeID, error::MavoError> TreeID::try_from_str(std::string_view text) {
  return ID::try_from_str(text).map([](ID id) { return TreeID(id); });
}

base::Result<TreeID, error::MavoError> TreeID::try_from(std::string_view text) {
  return try_from_str(text);
}

CompactId CompactId::new_(PeerID peer, Counter counter) {
  BASE_ASSERT(counter != kReservedCounter, "CompactId counter must not be i32::MAX");
  return CompactId{peer, counter};
}

CompactId CompactId::inc(Counter n) const {
  // Adds in 64 bits so that the range check sees the true sum; a 32-bit addition could overflow
  // before the check. The upper bound is exclusive because the reserved counter itself is not
  // allowed.
  const std::int64_t c = static_cast<std::int64_t>(counter) + n;
  BASE_ASSERT(c >= std::numeric_limits<Counter>::min() && c < kReservedCounter,
              "CompactId counter overflow");
  return CompactId{peer, static_cast<Counter>(c)};
}

CompactIdLp CompactIdLp::new_(PeerID peer, Lamport lamport) {
  BASE_ASSERT(lamport != kReservedLamport, "CompactIdLp lamport must not be u32::MAX");
  CompactIdLp v;
  v.peer_ = peer;
  // Stores the bitwise complement, so Lamport 0 becomes 0xffffffff. Only the reserved u32::MAX
  // would become 0, and the assertion rules it out, so lamport_not_ is non-zero in values built
  // here.
  v.lamport_not_ = ~lamport;
  return v;
}

}  // namespace mavo_common
