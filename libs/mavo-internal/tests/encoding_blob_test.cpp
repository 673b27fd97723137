// The blob envelope: header checks in their order, checksums of both
// families, and the bytes of an empty updates blob.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <string>
#include <vector>

#include "change_store_fixture.h"
#include "mavo_internal/encoding/blob.h"
#include "primitives/md5.h"

namespace {

using change_store_test::hex;
using mavo_common::error::MavoError;
using mavo_internal::encoding::EncodeMode;
using mavo_internal::encoding::encode_with_capacity;
using mavo_internal::encoding::kXxhSeed;
using mavo_internal::encoding::parse_header_and_body;
using Bytes = std::vector<std::uint8_t>;

// Builds a blob through the real writer. The callback appends the body after the 22 header bytes:
// 4 of magic, 16 for the checksum and 2 for the mode. It reports success unconditionally, and the
// result is then dereferenced without a check.
Bytes blob(EncodeMode mode, const Bytes& body) {
  auto b = encode_with_capacity(mode, 22, [&](Bytes& out) {
    out.insert(out.end(), body.begin(), body.end());
    return base::Result<void, mavo_common::error::MavoEncodeError>();
  });
  return *b;
}

// Mode as raw u16 and an MD5 checksum, as an older writer would give.
Bytes md5_blob(std::uint16_t mode, const Bytes& body) {
  // Magic fills bytes 0..3, and the resize to 20 leaves zeroes in 4..19 for the digest.
  Bytes out = {'m', 'a', 'v', 'o'};
  out.resize(20, 0);
  out.push_back(static_cast<std::uint8_t>(mode >> 8));
  out.push_back(static_cast<std::uint8_t>(mode));
  out.insert(out.end(), body.begin(), body.end());
  // The digest covers the mode and the body, from byte 20 on, so both must be appended before it
  // is taken. Its 16 bytes then fill 4..19.
  const auto d = primitives::md5(out.data() + 20, out.size() - 20);
  std::copy(d.begin(), d.end(), out.begin() + 4);
  return out;
}

// Only the mode bytes change and the checksum is left stale. A case that still reports a mode
// error with checking on therefore shows that the mode is judged before the checksum.
Bytes with_mode(Bytes b, std::uint16_t mode) {
  b[20] = static_cast<std::uint8_t>(mode >> 8);
  b[21] = static_cast<std::uint8_t>(mode);
  return b;
}

TEST(BlobHeader, EmptyUpdatesBlobBytes) {
  const Bytes b = blob(EncodeMode::FastUpdates, {});
  ASSERT_EQ(b.size(), 22u);
  // With no body, the hash covers just the two mode bytes, high byte first.
  const std::uint8_t mode[2] = {0, 4};
  const std::uint32_t h = XXH32(mode, 2, 0x4F56414D);
  EXPECT_EQ(kXxhSeed, 0x4F56414Du);
  // The 32-bit hash sits little-endian in the last four checksum bytes, 16..19. The cast on b[19]
  // keeps a shift by 24 out of the sign bit of int.
  EXPECT_EQ(b[16] | (b[17] << 8) | (b[18] << 16) | (std::uint32_t(b[19]) << 24), h);
  // Frozen: the same bytes from the native and the WebAssembly builds.
  EXPECT_EQ(hex(b), "6d61766f000000000000000000000000e51b6da90004");
  auto p = parse_header_and_body(b, true);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->mode, EncodeMode::FastUpdates);
  EXPECT_TRUE(p->body.empty());
  // The checksummed range includes the mode, so it holds 2 bytes even though the body is empty.
  EXPECT_EQ(p->checksum_body.size(), 2u);
}

TEST(BlobHeader, ChecksOrder) {
  const Bytes good = blob(EncodeMode::FastSnapshot, {1, 2, 3});
  Bytes bad_magic = good;
  bad_magic[1] ^= 1;
  Bytes bad_magic_and_sum = bad_magic;
  bad_magic_and_sum[16] ^= 1;
  Bytes bad_sum = good;
  bad_sum[17] ^= 0x80;
  Bytes noise_4_15 = good;
  // 37 is odd, so i * 37 is nonzero in its low byte for each i here (7 * 37 = 259 gives 3). All
  // twelve bytes that are normally zero really change.
  for (int i = 4; i < 16; ++i) noise_4_15[i] = static_cast<std::uint8_t>(i * 37);
  struct Case {
    const char* name;
    Bytes bytes;
    bool check;
    std::optional<MavoError> error;
  };
  // The cases pin the order length, magic, mode, checksum. Passing false for check skips the
  // checksum alone: a wrong magic still fails.
  const Case cases[] = {
      {"empty", {}, true, MavoError::DecodeError("Invalid import data")},
      {"21 bytes", Bytes(good.begin(), good.begin() + 21), true, MavoError::DecodeError("Invalid import data")},
      {"magic", bad_magic, true, MavoError::DecodeError("Invalid magic bytes")},
      {"magic before checksum", bad_magic_and_sum, true, MavoError::DecodeError("Invalid magic bytes")},
      {"magic unchecked", bad_magic, false, MavoError::DecodeError("Invalid magic bytes")},
      {"Auto", with_mode(good, 255), true, MavoError::DecodeError("Invalid import mode `Auto` in encoded blob")},
      {"mode 0", with_mode(good, 0), true, MavoError::IncompatibleFutureEncodingError(0)},
      {"mode 5", with_mode(good, 5), true, MavoError::IncompatibleFutureEncodingError(5)},
      {"mode 254", with_mode(good, 254), true, MavoError::IncompatibleFutureEncodingError(254)},
      // Bytes 20, 21 = 1, 0: big-endian 256, not mode 1; and before the checksum.
      {"mode 256", with_mode(good, 256), true, MavoError::IncompatibleFutureEncodingError(256)},
      {"checksum", bad_sum, true, MavoError::DecodeChecksumMismatchError()},
      {"checksum unchecked", bad_sum, false, std::nullopt},
      {"bytes 4-15 unread", noise_4_15, true, std::nullopt},
      {"good", good, true, std::nullopt},
      {"md5 mode 1", md5_blob(1, {9, 9}), true, std::nullopt},
      {"md5 mode 2", md5_blob(2, {}), true, std::nullopt},
      {"md5 in an xxhash mode", md5_blob(3, {9}), true, MavoError::DecodeChecksumMismatchError()},
      {"xxhash in an md5 mode", with_mode(blob(EncodeMode::FastUpdates, {7}), 1), true,
       MavoError::DecodeChecksumMismatchError()},
  };
  for (const Case& c : cases) {
    auto p = parse_header_and_body(c.bytes, c.check);
    if (c.error) {
      ASSERT_FALSE(p.has_value()) << c.name;
      EXPECT_EQ(p.error(), *c.error) << c.name << ": " << p.error().to_string();
    } else {
      EXPECT_TRUE(p.has_value()) << c.name << ": " << p.error().to_string();
    }
  }
}

TEST(BlobHeader, Md5ModeCoversAllSixteenBytes) {
  Bytes b = md5_blob(2, {1, 2, 3, 4});
  // Flips one bit in each digest byte in turn. In the xxHash modes bytes 4..15 are ignored, but
  // with MD5 a change in any of 4..19 must be noticed.
  for (int i = 4; i < 20; ++i) {
    Bytes f = b;
    f[i] ^= 0x10;
    auto p = parse_header_and_body(f, true);
    ASSERT_FALSE(p.has_value()) << i;
    EXPECT_EQ(p.error(), MavoError::DecodeChecksumMismatchError()) << i;
  }
}

TEST(BlobHeader, WriterErrorDiscardsTheBuffer) {
  // The writer appends a byte before it fails, so the test covers a buffer that is already partly
  // filled. The caller gets the error and none of those bytes.
  auto b = encode_with_capacity(EncodeMode::FastUpdates, 0, [](Bytes& out) {
    out.push_back(1);
    return base::Result<void, mavo_common::error::MavoEncodeError>(
        base::Err(mavo_common::error::MavoEncodeError::InternalError("x")));
  });
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().text(), "x");
}

}  // namespace
