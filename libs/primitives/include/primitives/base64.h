#pragma once
// Base64 of RFC 4648: the standard alphabet with "=" padding, no line breaks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace primitives {

struct Base64Error {
  enum class Kind { InvalidLength, InvalidPadding, InvalidByte };
  Kind kind;
  // The text length for InvalidLength, the 0-based position for InvalidByte.
  std::size_t value = 0;

  bool operator==(const Base64Error&) const = default;
  std::string to_string() const;
};

std::string base64_encode(const void* data, std::size_t len);
inline std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  return base64_encode(bytes.data(), bytes.size());
}

base::Result<std::vector<std::uint8_t>, Base64Error> base64_decode(
    std::string_view text);

}  // namespace primitives
