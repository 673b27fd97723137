/*
 * Computes a keyed 64-bit hash: the key sets up four state words, write() packs bytes into 8-byte
 * words for compress(), and finish() closes a copy of the state. How the input is split between
 * writes does not change the result.
 */
#include "primitives/siphash.h"

namespace primitives {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

inline void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2,
                  std::uint64_t& v3) {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

}  // namespace

SipHasher::SipHasher(std::uint64_t k0, std::uint64_t k1, int c_rounds,
                     int d_rounds)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL),
      c_rounds_(c_rounds),
      d_rounds_(d_rounds) {}

// The word goes into v3 before the rounds and into v0 after them; both halves are needed.
void SipHasher::compress(std::uint64_t m) {
  v3_ ^= m;
  for (int i = 0; i < c_rounds_; ++i) round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHasher::write(const void* data, std::size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  total_ += len;
  for (std::size_t i = 0; i < len; ++i) {
    // The first byte lands in the lowest bits, whatever the host's byte order.
    tail_ |= static_cast<std::uint64_t>(p[i]) << (8 * tail_len_);
    if (++tail_len_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_len_ = 0;
    }
  }
}

std::uint64_t SipHasher::finish() const {
  SipHasher s = *this;
  // At most seven bytes are pending, so the top byte is free for the length modulo 256. After 9
  // bytes it holds 9, and the ninth byte sits lowest.
  const std::uint64_t b = (s.total_ << 56) | s.tail_;
  s.compress(b);
  s.v2_ ^= 0xff;
  for (int i = 0; i < s.d_rounds_; ++i) round(s.v0_, s.v1_, s.v2_, s.v3_);
  return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
}

std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, const void* data,
                      std::size_t len, int c_rounds, int d_rounds) {
  SipHasher h(k0, k1, c_rounds, d_rounds);
  h.write(data, len);
  return h.finish();
}

}  // namespace primitives
