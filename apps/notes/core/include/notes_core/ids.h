#pragma once
// Ids that may become file names.
#include <cstddef>
#include <string_view>

namespace notes_core {

inline constexpr std::size_t kMaxIdLen = 128;

// 1 to 128 bytes of A-Z, a-z, 0-9, "-" and "_".
constexpr bool is_valid_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdLen) return false;
  for (char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace notes_core
