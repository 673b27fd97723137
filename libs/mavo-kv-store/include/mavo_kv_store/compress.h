#pragma once
// Block compression: stored as is, or as one LZ4 frame.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "mavo_kv_store/error.h"
#include "mavo_kv_store/types.h"

namespace mavo_kv_store::compress {

enum class CompressionType : std::uint8_t { None = 0, LZ4 = 1 };

base::Result<CompressionType, Error> compression_type_from_u8(std::uint8_t byte);
std::string_view debug_name(CompressionType t);

// The most a normal block's payload can hold: 65,535 bytes of entry data,
// 65,535 two-byte offsets and the two-byte count.
inline constexpr std::size_t kMaxNormalPayload = 65535 + 2 * 65535 + 2;
// The most one large value may inflate to from an LZ4 frame (256 MiB). The
// writer stores larger values uncompressed, so everything it writes reads back.
inline constexpr std::size_t kMaxLargeValue = std::size_t{1} << 28;

// Appends `bytes` compressed with `type`. Cannot fail.
void compress(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes,
              CompressionType type);

// Appends the plain bytes of `stored`. LZ4 input is inflated in steps and
// refused with a decode error as soon as it would pass `limit` bytes.
base::Result<void, Error> decompress(std::vector<std::uint8_t>& out,
                                     std::span<const std::uint8_t> stored,
                                     CompressionType type, std::size_t limit);
// The same into a shared buffer of its own.
base::Result<Bytes, Error> decompress_to_bytes(std::span<const std::uint8_t> stored,
                                               CompressionType type, std::size_t limit);

}  // namespace mavo_kv_store::compress
