#pragma once
// The peer table of change blocks and state payloads: the count (LEB128),
// then 8 little-endian bytes a peer.
#include <cstdint>
#include <span>
#include <vector>

#include "base/leb128.h"

namespace mavo_internal::encoding {

inline std::uint8_t* write_peer_at(std::uint8_t* p, std::uint64_t peer) {
  for (int b = 0; b < 8; ++b) *p++ = static_cast<std::uint8_t>(peer >> (8 * b));
  return p;
}

// The most peers `write_peer_table_at` takes: its room is 10 + 8 a peer.
inline constexpr std::size_t kPeerTableAtMost = 4;

// Writes the table of at most kPeerTableAtMost peers at p; returns the end.
inline std::uint8_t* write_peer_table_at(std::uint8_t* p, std::span<const std::uint64_t> peers) {
  p = base::write_uleb128_at(p, peers.size());
  for (const std::uint64_t peer : peers) p = write_peer_at(p, peer);
  return p;
}

inline void write_peer_table(std::vector<std::uint8_t>& out, std::span<const std::uint64_t> peers) {
  // Built on the stack and appended a few peers at a time: a block names
  // one or two.
  std::uint8_t buf[10 + 8 * 8];
  std::uint8_t* p = base::write_uleb128_at(buf, peers.size());
  for (const std::uint64_t peer : peers) {
    if (p + 8 > buf + sizeof buf) {
      out.insert(out.end(), buf, p);
      p = buf;
    }
    p = write_peer_at(p, peer);
  }
  out.insert(out.end(), buf, p);
}

}  // namespace mavo_internal::encoding
