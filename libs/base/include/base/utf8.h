#pragma once
// The one UTF-8 decoder: shortest forms only, no surrogates, nothing above
// U+10FFFF. The walking helpers expect text that passed it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The scalar at `pos`, moving `pos` past it. An ill-formed sequence gives
// none and moves `pos` past its maximal subpart (at least one byte, never
// the byte that broke it), so that one U+FFFD for each none is the standard
// replacement.
std::optional<char32_t> next_utf8_scalar(std::string_view text, std::size_t& pos);

bool is_valid_utf8(std::string_view text);

// Writes a scalar; a surrogate or a value above U+10FFFF is written as
// U+FFFD.
void append_utf8(std::string& out, char32_t c);

// Bytes of the scalar whose first byte is `lead`.
constexpr std::size_t utf8_scalar_width(unsigned char lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

constexpr bool is_utf8_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Scalars of the text: its bytes that are no continuation bytes.
std::size_t count_utf8_scalars(std::string_view text);

// Byte offset of scalar number `n`; none when the text holds fewer scalars.
std::optional<std::size_t> utf8_scalar_offset(std::string_view text, std::size_t n);

}  // namespace base
