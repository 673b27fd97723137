/*
 * Measures UTF-8 text in characters and UTF-16 units and turns character positions into byte
 * offsets, walking from lead byte to lead byte. Only the character count validates the whole text
 * first.
 */
#include "mavo_internal/utils/utf16.h"

#include <algorithm>

#include "base/panic.h"
#include "base/utf8.h"

namespace mavo_internal::utils::utf16 {

std::uint64_t count_unicode_chars(std::string_view bytes) {
  if (!base::is_valid_utf8(bytes)) base::panic("invalid UTF-8 in a text value");
  return base::count_utf8_scalars(bytes);
}

// For "a€😀" the steps are 1, 3 and 4 bytes and the units 1, 1 and 2, giving 4.
std::uint64_t count_utf16_len(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::uint64_t units = 0;
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    std::size_t step;
    if (c < 0x80) {
      units += 1;
      step = 1;
    } else if ((c & 0xE0) == 0xC0) {
      units += 1;
      step = 2;
    } else if ((c & 0xF0) == 0xE0) {
      units += 1;
      step = 3;
    } else if ((c & 0xF8) == 0xF0) {
      if (i + 1 >= n) base::panic("truncated 4-byte character in UTF-8 text");
      // At or above U+10000 when any of the lead's low 3 bits or bits 5 and
      // 4 of the next byte is set.
      units += ((c & 0x07) != 0 || (s[i + 1] & 0x30) != 0) ? 2 : 1;
      step = 4;
    } else {
      base::panic("byte that cannot lead a UTF-8 character");
    }
    // Clamped so that a cut-off last character ends the loop at n.
    i += std::min(step, n - i);
  }
  return units;
}

// A pos equal to the character count gives the text size; a larger one panics.
std::size_t unicode_to_utf8_offset(std::string_view bytes, std::size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0, chars = 0;
  while (chars < pos) {
    if (i >= n) base::panicf("text position {} is beyond the text of {} characters", pos, chars);
    const unsigned char c = s[i];
    i += base::utf8_scalar_width(c);
    ++chars;
  }
  // The last step adds a full character width and can pass the end.
  if (i > n) base::panic("text position falls inside a truncated character");
  return i;
}

}  // namespace mavo_internal::utils::utf16
