#pragma once
// Small UTF-8 and ASCII helpers shared by the readers and writers here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fmt_ooxml::text {

// Decodes one UTF-8 sequence at `pos`; returns its code point and advances
// `pos`, or returns -1 for an invalid sequence, advancing past its maximal
// subpart (at least one byte).
std::int32_t decode_utf8(std::string_view s, std::size_t& pos);

// Offset of the first invalid UTF-8 byte, or npos when `s` is valid.
std::size_t invalid_utf8_at(std::string_view s);

// Invalid sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

void append_utf8(std::string& out, std::uint32_t cp);

bool is_unicode_whitespace(std::uint32_t cp);
std::string_view trim_unicode_whitespace(std::string_view s);

inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_iends_with(std::string_view s, std::string_view suffix);

// Text after the last ':' (the whole text when there is none).
inline std::string_view local_part(std::string_view name) {
  auto p = name.rfind(':');
  return p == std::string_view::npos ? name : name.substr(p + 1);
}

}  // namespace fmt_ooxml::text
