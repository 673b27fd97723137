/*
 * Decodes, checks, counts and writes UTF-8. One strict decoder reads a scalar at a time, and the
 * validity check uses it wherever a byte is not ASCII. Counting and offsets look only at
 * continuation bytes, so they give true scalar positions only for valid text.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace base {

std::optional<char32_t> next_utf8_scalar(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The position must be inside the text. It moves forward by at least one byte even on failure,
  // so a caller can resume: E2 82 41 fails with pos at 41.
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int need = 0;
  // The range the second byte must fall in rules out overlong forms,
  // surrogates and values above U+10FFFF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t value = 0;
  // C0 and C1 could only start overlong forms of ASCII, so they fall through to the failure below.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return std::nullopt;
  }
  std::size_t i = pos + 1;
  for (int k = 0; k < need; ++k, ++i) {
    if (i >= text.size() || byte(i) < lo || byte(i) > hi) {
      pos = i;
      return std::nullopt;
    }
    // The narrowed range holds for the second byte only.
    lo = 0x80;
    hi = 0xBF;
    // Each byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    value = (value << 6) | (byte(i) & 0x3F);
  }
  pos = i;
  return value;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // ASCII runs are the common case: eight bytes at a time.
    if (pos + 8 <= text.size()) {
      std::uint64_t word;
      // memcpy allows any alignment, and the mask tests the high bit of all eight bytes at once.
      std::memcpy(&word, text.data() + pos, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        pos += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (!next_utf8_scalar(text, pos)) return false;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values past the Unicode range have no UTF-8 form, so U+FFFD is written instead.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::size_t count_utf8_scalars(std::string_view text) {
  std::size_t n = 0;
  // Each scalar has exactly one byte that is not a continuation.
  for (const char c : text) n += !is_utf8_continuation(static_cast<unsigned char>(c));
  return n;
}

std::optional<std::size_t> utf8_scalar_offset(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // An n equal to the number of scalars gives the text's size; only a larger one gives none.
    if (pos >= text.size()) return std::nullopt;
    ++pos;
    while (pos < text.size() && is_utf8_continuation(static_cast<unsigned char>(text[pos]))) ++pos;
  }
  return pos;
}

}  // namespace base
