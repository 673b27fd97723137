#pragma once
// SipHash (Aumasson and Bernstein) with the number of compression and
// finalisation rounds as parameters: SipHash-2-4 is the published default,
// SipHash-1-3 the faster variant the Word model uses for media identity.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace primitives {

class SipHasher {
 public:
  SipHasher(std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds);

  void write(const void* data, std::size_t len);
  void write(std::string_view text) { write(text.data(), text.size()); }
  // The hash of everything written; the hasher is left unchanged.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;      // pending bytes, little-endian
  std::size_t tail_len_ = 0;
  std::uint64_t total_ = 0;     // bytes written, modulo 2^64
  int c_rounds_;
  int d_rounds_;
};

std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, const void* data,
                      std::size_t len, int c_rounds, int d_rounds);

inline std::uint64_t siphash_2_4(std::uint64_t k0, std::uint64_t k1,
                                 const void* data, std::size_t len) {
  return siphash(k0, k1, data, len, 2, 4);
}

inline std::uint64_t siphash_1_3(std::uint64_t k0, std::uint64_t k1,
                                 const void* data, std::size_t len) {
  return siphash(k0, k1, data, len, 1, 3);
}

}  // namespace primitives
