/*
 * Hashes input of any length in 64-byte blocks. Update hands full blocks to block(), which folds
 * them into the four state words, and keeps the rest in the buffer. Finish pads a copy of the
 * hasher, so more data can be added after a digest is taken. The free functions wrap the whole
 * sequence for a single buffer.
 */
#include "primitives/md5.h"

#include <algorithm>
#include <cstring>

namespace primitives {

namespace {

// Per-round shift amounts and the sine table of RFC 1321.
constexpr int kS[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr std::uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

// The count n must lie between 1 and 31, as a shift by 32 would be undefined; the table above
// holds 4 to 23.
constexpr std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

Md5::Md5() : h_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void Md5::block(const std::uint8_t* p) {
  std::uint32_t m[16];
  // Words are put together byte by byte in little-endian order, so neither the host's byte order
  // nor the alignment of p matters.
  for (int i = 0; i < 16; ++i) {
    m[i] = std::uint32_t(p[4 * i]) | (std::uint32_t(p[4 * i + 1]) << 8) |
           (std::uint32_t(p[4 * i + 2]) << 16) | (std::uint32_t(p[4 * i + 3]) << 24);
  }
  std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // The four variables move round by one place. The old d is saved first, and b is reassigned
    // only after c has taken its old value; f already holds the mix of the old values.
    const std::uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + kT[i] + m[g], kS[i]);
    a = t;
  }
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
}

void Md5::update(const void* data, std::size_t len) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  total_ += len;
  // A partly filled buffer has to be completed first, or the blocks would be cut at the wrong
  // places.
  if (buf_len_ > 0) {
    const std::size_t take = std::min(len, 64 - buf_len_);
    std::memcpy(buf_.data() + buf_len_, p, take);
    buf_len_ += take;
    p += take;
    len -= take;
    if (buf_len_ < 64) return;
    block(buf_.data());
    buf_len_ = 0;
  }
  for (; len >= 64; p += 64, len -= 64) block(p);
  if (len > 0) std::memcpy(buf_.data(), p, len);
  // The buffer length is 0 by this point, so adding sets it to the remainder, which is below 64.
  buf_len_ += len;
}

std::array<std::uint8_t, 16> Md5::finish() const {
  Md5 s = *this;
  // The length comes from this object and not from the copy, whose total grows with the padding.
  // It wraps modulo 2^64.
  const std::uint64_t bits = total_ * 8;
  const std::uint8_t pad = 0x80;
  s.update(&pad, 1);
  const std::uint8_t zero[64] = {};
  // Zeros run up to byte 56 of a block, leaving eight for the length. After 55 input bytes and the
  // 0x80 none are needed; after 56 the buffer holds 57, so 120 - 57 = 63 zeros carry on into a
  // second block.
  s.update(zero, s.buf_len_ <= 56 ? 56 - s.buf_len_ : 120 - s.buf_len_);
  std::uint8_t len_le[8];
  for (int i = 0; i < 8; ++i) len_le[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  s.update(len_le, 8);
  std::array<std::uint8_t, 16> out{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(s.h_[i] >> (8 * j));
  }
  return out;
}

std::array<std::uint8_t, 16> md5(const void* data, std::size_t len) {
  Md5 s;
  s.update(data, len);
  return s.finish();
}

std::string md5_hex(const void* data, std::size_t len) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto d = md5(data, len);
  std::string out;
  out.reserve(32);
  for (std::uint8_t b : d) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace primitives
