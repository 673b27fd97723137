#pragma once
// The little Unicode the word model and the search index need: UTF-8
// decoding with replacement, White_Space, letters and digits, and case
// mappings where one character may become several.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes UTF-8; every ill-formed sequence (maximal subpart) becomes U+FFFD.
std::u32string decode_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t c);
std::string to_utf8(std::u32string_view text);
// Well-formed UTF-8 for any bytes.
std::string sanitize_utf8(std::string_view bytes);

// UTF-16 to UTF-8; an unpaired surrogate (and, in the byte form, an odd
// last byte) becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
std::string decode_utf16le(std::span<const std::uint8_t> bytes);

// Reads the scalar starting at `pos` and advances `pos` past it (one byte
// for an ill-formed start, which yields U+FFFD).
char32_t next_scalar(std::string_view text, std::size_t& pos);
// Number of scalar values, ill-formed sequences counting as U+FFFD each.
std::size_t scalar_count(std::string_view text);

// The White_Space property.
bool is_white_space(char32_t c);
// Letters (L*) and numbers (N*).
bool is_alphanumeric(char32_t c);
// The Alphabetic property: letters, Nl, the alphabetic marks and the
// circled and squared Latin letters.
bool is_alphabetic(char32_t c);
// General Category Mn, Mc or Me.
bool is_mark(char32_t c);
// General Category Nd, Nl or No.
bool is_number(char32_t c);

// Full (possibly multi-character) upper- and lower-case mappings.
std::u32string to_upper_full(char32_t c);
std::u32string to_lower_full(char32_t c);
std::string to_lower(std::string_view text);

// Removes White_Space at both ends.
std::string_view trim(std::string_view text);

}  // namespace unicode
