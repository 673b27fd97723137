#pragma once
// The peer table of change blocks and state payloads: the count (LEB128),
// then 8 little-endian bytes a peer.
#include <cstdint>
#include <span>
#include <vector>

#include "base/leb128.h"

namespace mavo_internal::encoding {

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
    for (int b = 0; b < 8; ++b) *p++ = static_cast<std::uint8_t>(peer >> (8 * b));
  }
  out.insert(out.end(), buf, p);
}

}  // namespace mavo_internal::encoding
