#pragma once
// SHA-256 of FIPS 180-4.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace primitives {

class Sha256 {
 public:
  Sha256();
  void update(const void* data, std::size_t len);
  void update(std::string_view text) { update(text.data(), text.size()); }
  // The digest of everything written; the hasher is left unchanged.
  std::array<std::uint8_t, 32> finish() const;

 private:
  void block(const std::uint8_t* p);

  std::array<std::uint32_t, 8> h_;
  std::array<std::uint8_t, 64> buf_{};
  std::size_t buf_len_ = 0;
  std::uint64_t total_ = 0;
};

std::array<std::uint8_t, 32> sha256(const void* data, std::size_t len);
// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(const void* data, std::size_t len);
inline std::string sha256_hex(std::string_view text) {
  return sha256_hex(text.data(), text.size());
}

}  // namespace primitives
