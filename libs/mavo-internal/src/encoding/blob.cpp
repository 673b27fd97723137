/*
 * Frames an encoded payload as a blob and takes such a blob apart again. A blob is four magic
 * bytes, a 16-byte checksum field, a two-byte mode and then the body. Writers run start_blob,
 * append the body and end with seal_blob, because the checksum covers the mode and everything
 * after it. parse_header_and_body reads the same layout and hands back views into the caller's
 * bytes, which must outlive the ParsedBlob.
 */
#include "mavo_internal/encoding/blob.h"

#include <algorithm>
#include <cstring>

#include <xxhash.h>

#include "primitives/md5.h"

namespace mavo_internal::encoding {

namespace {

constexpr std::uint8_t kMagic[4] = {'m', 'a', 'v', 'o'};

std::uint32_t body_xxh32(std::span<const std::uint8_t> checksum_body) {
  return XXH32(checksum_body.data(), checksum_body.size(), kXxhSeed);
}

}  // namespace

// Built on the stack and appended at once.
void start_blob(std::vector<std::uint8_t>& out, EncodeMode mode) {
  std::uint8_t head[kHeaderLen] = {};
  std::copy(kMagic, kMagic + 4, head);
  // The parser reads the mode as a big-endian 16-bit number: its high byte stays zero from the
  // initialiser, its low byte ends the header.
  head[kHeaderLen - 1] = static_cast<std::uint8_t>(mode);
  out.insert(out.end(), head, head + kHeaderLen);
}

void seal_blob(std::vector<std::uint8_t>& blob) {
  // Offsets count from the start of the vector, so the blob must begin at index 0 and its header
  // must already be there. The hash fills only the last four bytes of the checksum field, lowest
  // byte first; the twelve before it stay zero.
  const std::uint32_t h = body_xxh32(std::span<const std::uint8_t>(blob).subspan(20));
  for (int i = 0; i < 4; ++i) blob[16 + i] = static_cast<std::uint8_t>(h >> (8 * i));
}

const char* to_string(EncodeMode mode) {
  switch (mode) {
    case EncodeMode::OutdatedRle: return "OutdatedRle";
    case EncodeMode::OutdatedSnapshot: return "OutdatedSnapshot";
    case EncodeMode::FastSnapshot: return "FastSnapshot";
    case EncodeMode::FastUpdates: return "FastUpdates";
    case EncodeMode::Auto: return "Auto";
  }
  return "Auto";
}

base::Result<std::vector<std::uint8_t>, MavoEncodeError> encode_with_capacity(EncodeMode mode,
                                                                              std::size_t capacity,
                                                                              const BodyWriter& write_body) {
  std::vector<std::uint8_t> out;
  out.reserve(std::max<std::size_t>(capacity, 4));
  start_blob(out, mode);
  BASE_TRY_VOID(write_body(out));
  seal_blob(out);
  return out;
}

std::vector<std::uint8_t> encode_with_body(EncodeMode mode, std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderLen + body.size());
  start_blob(out, mode);
  out.insert(out.end(), body.begin(), body.end());
  seal_blob(out);
  return out;
}

base::Result<ParsedBlob, MavoError> parse_header_and_body(std::span<const std::uint8_t> bytes,
                                                          bool check_checksum) {
  if (bytes.size() < kHeaderLen) return base::Err(MavoError::DecodeError("Invalid import data"));
  if (std::memcmp(bytes.data(), kMagic, 4) != 0) {
    return base::Err(MavoError::DecodeError("Invalid magic bytes"));
  }
  const std::uint16_t raw = static_cast<std::uint16_t>((bytes[20] << 8) | bytes[21]);
  if (raw == 255) return base::Err(MavoError::DecodeError("Invalid import mode `Auto` in encoded blob"));
  // Bytes 00 03 give mode 3; 01 03 give 259, reported as a future encoding with that number.
  if (raw < 1 || raw > 4) return base::Err(MavoError::IncompatibleFutureEncodingError(raw));
  ParsedBlob p;
  p.mode = static_cast<EncodeMode>(raw);
  p.checksum = bytes.subspan(4, 16);
  p.checksum_body = bytes.subspan(20);
  p.body = bytes.subspan(kHeaderLen);
  if (check_checksum) {
    bool ok;
    // The two fast modes compare the 32-bit hash at 16 to 19; modes 1 and 2 compare an MD5 digest
    // with the checksum field.
    if (p.mode == EncodeMode::FastSnapshot || p.mode == EncodeMode::FastUpdates) {
      const std::uint32_t stored = std::uint32_t(bytes[16]) | (std::uint32_t(bytes[17]) << 8) |
                                   (std::uint32_t(bytes[18]) << 16) | (std::uint32_t(bytes[19]) << 24);
      ok = stored == body_xxh32(p.checksum_body);
    } else {
      const auto d = primitives::md5(p.checksum_body.data(), p.checksum_body.size());
      ok = std::equal(d.begin(), d.end(), p.checksum.begin());
    }
    if (!ok) return base::Err(MavoError::DecodeChecksumMismatchError());
  }
  return p;
}

}  // namespace mavo_internal::encoding
