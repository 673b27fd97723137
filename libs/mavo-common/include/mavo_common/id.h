#pragma once
// Operation, tree node and packed ids. Plain values, compared field by field.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/compact.h"
#include "base/hash_map.h"
#include "base/result.h"
#include "mavo_common/fmt_plain.h"

namespace mavo_common {

namespace error {
class MavoError;
}

using PeerID = std::uint64_t;
using Counter = std::int32_t;
using Lamport = std::uint32_t;

struct CompactId;
struct CompactIdLp;

struct ID {
  PeerID peer = 0;
  Counter counter = 0;

  constexpr ID() = default;
  constexpr ID(PeerID p, Counter c) : peer(p), counter(c) {}

  friend constexpr bool operator==(const ID&, const ID&) = default;
  friend constexpr std::strong_ordering operator<=>(const ID&, const ID&) = default;
  // Written out: g++ leaves the defaulted three-way form out of line in the
  // ordered maps' searches, which every commit runs.
  friend constexpr bool operator<(const ID& a, const ID& b) {
    return a.peer < b.peer || (a.peer == b.peer && a.counter < b.counter);
  }
  friend constexpr bool operator>(const ID& a, const ID& b) { return b < a; }
  friend constexpr bool operator<=(const ID& a, const ID& b) { return !(b < a); }
  friend constexpr bool operator>=(const ID& a, const ID& b) { return !(a < b); }

  // "counter@peer"; the debug form is the same.
  std::string to_string() const;
  std::string debug_string() const { return to_string(); }
  // Exactly one '@', counter within i32 (optional sign), peer within u64
  // (optional '+'); anything else is DecodeError("Invalid ID format").
  static base::Result<ID, error::MavoError> try_from_str(std::string_view text);
  static base::Result<ID, error::MavoError> try_from(std::string_view text);

  // Peer then counter, both big-endian: one peer's non-negative counters sort
  // as a key range.
  std::array<std::uint8_t, 12> to_bytes() const;
  // For keys the engine wrote itself; any other length is a broken invariant.
  static ID from_bytes(std::span<const std::uint8_t> bytes);
  // For keys read back from a store that may be damaged: none unless 12 bytes.
  static std::optional<ID> try_from_bytes(std::span<const std::uint8_t> bytes);

  // None when the counter is the one value a CompactId reserves.
  std::optional<CompactId> try_compact() const;

  // Compact record: peer (varint), counter (zigzag varint).
  void encode_compact(base::compact::Writer& w) const {
    w.write_u64(peer);
    w.write_i32(counter);
  }
  static base::Result<ID, base::compact::Error> decode_compact(base::compact::Reader& r);

  std::uint64_t hash_value() const {
    return base::hash_combine(base::mix64(peer), static_cast<std::uint32_t>(counter));
  }
};

// Ordered by lamport, then peer.
struct IdLp {
  Lamport lamport = 0;
  PeerID peer = 0;

  constexpr IdLp() = default;
  constexpr IdLp(PeerID p, Lamport l) : lamport(l), peer(p) {}

  friend constexpr bool operator==(const IdLp&, const IdLp&) = default;
  friend constexpr std::strong_ordering operator<=>(const IdLp&, const IdLp&) = default;
  // Written out, as for ID.
  friend constexpr bool operator<(const IdLp& a, const IdLp& b) {
    return a.lamport < b.lamport || (a.lamport == b.lamport && a.peer < b.peer);
  }
  friend constexpr bool operator>(const IdLp& a, const IdLp& b) { return b < a; }
  friend constexpr bool operator<=(const IdLp& a, const IdLp& b) { return !(b < a); }
  friend constexpr bool operator>=(const IdLp& a, const IdLp& b) { return !(a < b); }

  // "L{lamport}@{peer}"
  std::string to_string() const;
  std::string debug_string() const { return to_string(); }

  // Stops the program for the reserved lamport 4294967295.
  CompactIdLp compact() const;
  std::optional<CompactIdLp> try_compact() const;

  // Compact record: lamport, then peer.
  void encode_compact(base::compact::Writer& w) const {
    w.write_u32(lamport);
    w.write_u64(peer);
  }
  static base::Result<IdLp, base::compact::Error> decode_compact(base::compact::Reader& r);

  std::uint64_t hash_value() const {
    return base::hash_combine(base::mix64(peer), lamport);
  }
};

struct IdFull {
  PeerID peer = 0;
  Lamport lamport = 0;
  Counter counter = 0;

  constexpr IdFull() = default;
  constexpr IdFull(PeerID p, Lamport l, Counter c) : peer(p), lamport(l), counter(c) {}

  friend constexpr bool operator==(const IdFull&, const IdFull&) = default;
  friend constexpr std::strong_ordering operator<=>(const IdFull&, const IdFull&) = default;

  constexpr ID id() const { return ID(peer, counter); }
  constexpr IdLp idlp() const { return IdLp(peer, lamport); }

  // "IdFull { peer: 1, lamport: 2, counter: 3 }"
  std::string debug_string() const;

  // Compact record: peer, lamport, counter.
  void encode_compact(base::compact::Writer& w) const {
    w.write_u64(peer);
    w.write_u32(lamport);
    w.write_i32(counter);
  }
  static base::Result<IdFull, base::compact::Error> decode_compact(base::compact::Reader& r);

  std::uint64_t hash_value() const {
    return base::hash_combine(base::hash_combine(base::mix64(peer), lamport),
                              static_cast<std::uint32_t>(counter));
  }
};

struct TreeID {
  PeerID peer = 0;
  Counter counter = 0;

  constexpr TreeID() = default;
  constexpr TreeID(PeerID p, Counter c) : peer(p), counter(c) {}
  constexpr explicit TreeID(ID id) : peer(id.peer), counter(id.counter) {}

  friend constexpr bool operator==(const TreeID&, const TreeID&) = default;
  friend constexpr std::strong_ordering operator<=>(const TreeID&, const TreeID&) = default;

  constexpr ID id() const { return ID(peer, counter); }

  // "counter@peer", as an ID.
  std::string to_string() const;
  // "TreeID { peer: 7, counter: 2 }"
  std::string debug_string() const;
  static base::Result<TreeID, error::MavoError> try_from_str(std::string_view text);
  static base::Result<TreeID, error::MavoError> try_from(std::string_view text);

  // Compact record: peer, counter (as an ID).
  void encode_compact(base::compact::Writer& w) const { id().encode_compact(w); }
  static base::Result<TreeID, base::compact::Error> decode_compact(base::compact::Reader& r);

  std::uint64_t hash_value() const { return id().hash_value(); }
};

// An ID whose counter is never 2147483647, so an empty optional needs no
// extra room where a container packs it.
struct CompactId {
  static constexpr Counter kReservedCounter = 2147483647;

  PeerID peer = 0;
  Counter counter = 0;

  // Stops the program for the reserved counter.
  static CompactId new_(PeerID peer, Counter counter);
  // None for the reserved counter.
  static std::optional<CompactId> try_from(ID id) {
    if (id.counter == kReservedCounter) return std::nullopt;
    return CompactId{id.peer, id.counter};
  }

  friend constexpr bool operator==(const CompactId&, const CompactId&) = default;
  friend constexpr std::strong_ordering operator<=>(const CompactId&,
                                                    const CompactId&) = default;

  constexpr ID to_id() const { return ID(peer, counter); }
  // Same peer, counter + n; reaching the reserved counter stops the program.
  CompactId inc(Counter n) const;

  std::uint64_t hash_value() const { return to_id().hash_value(); }
};

// An IdLp packed so that the whole value is never zero: the lamport is kept
// as its bitwise complement, and 4294967295 is reserved.
struct CompactIdLp {
  static constexpr Lamport kReservedLamport = 4294967295u;

  // Stops the program for the reserved lamport.
  static CompactIdLp new_(PeerID peer, Lamport lamport);
  // None for the reserved lamport.
  static std::optional<CompactIdLp> try_from(IdLp id) {
    if (id.lamport == kReservedLamport) return std::nullopt;
    return new_(id.peer, id.lamport);
  }

  constexpr PeerID peer() const { return peer_; }
  constexpr Lamport lamport() const { return ~lamport_not_; }
  constexpr IdLp to_id_lp() const { return IdLp(peer_, lamport()); }

  friend constexpr bool operator==(const CompactIdLp&, const CompactIdLp&) = default;
  friend constexpr std::strong_ordering operator<=>(const CompactIdLp& a,
                                                    const CompactIdLp& b) {
    if (auto c = a.peer_ <=> b.peer_; c != 0) return c;
    return a.lamport() <=> b.lamport();
  }

  std::uint64_t hash_value() const { return to_id_lp().hash_value(); }

 private:
  PeerID peer_ = 0;
  Lamport lamport_not_ = ~Lamport{0};
};

}  // namespace mavo_common

MAVO_PLAIN_FORMATTER(mavo_common::ID);
MAVO_PLAIN_FORMATTER(mavo_common::IdLp);
MAVO_PLAIN_FORMATTER(mavo_common::TreeID);
