#pragma once
// MD5 of RFC 1321. Only for checking old blobs: not for anything secret.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace primitives {

class Md5 {
 public:
  Md5();
  void update(const void* data, std::size_t len);
  void update(std::string_view text) { update(text.data(), text.size()); }
  // The digest of everything written; the hasher is left unchanged.
  std::array<std::uint8_t, 16> finish() const;

 private:
  void block(const std::uint8_t* p);

  std::array<std::uint32_t, 4> h_;
  std::array<std::uint8_t, 64> buf_{};
  std::size_t buf_len_ = 0;
  std::uint64_t total_ = 0;
};

std::array<std::uint8_t, 16> md5(const void* data, std::size_t len);
// The digest as 32 lower-case hexadecimal digits.
std::string md5_hex(const void* data, std::size_t len);
inline std::string md5_hex(std::string_view text) { return md5_hex(text.data(), text.size()); }

}  // namespace primitives
