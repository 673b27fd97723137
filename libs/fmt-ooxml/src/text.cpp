/*
 * Decodes, checks, repairs and trims UTF-8, and compares text without regard to ASCII case.
 * Validation, lossy conversion and trimming are loops over decode_utf8, which moves the position
 * on even when a sequence is invalid; the forward loops depend on that to finish.
 */
#include "text.h"

#include "base/utf8.h"

namespace fmt_ooxml::text {

std::int32_t decode_utf8(std::string_view s, std::size_t& pos) {
  // Code points end at 0x10FFFF, so they fit the signed result and cannot collide with -1.
  const auto c = base::next_utf8_scalar(s, pos);
  return c ? static_cast<std::int32_t>(*c) : -1;
}

std::size_t invalid_utf8_at(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    // ASCII runs are the common case.
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    // Saved first, because decode_utf8 moves pos past the bad bytes.
    std::size_t at = pos;
    if (decode_utf8(s, pos) < 0) return at;
  }
  return std::string_view::npos;
}

std::string utf8_lossy(std::string_view s) {
  if (invalid_utf8_at(s) == std::string_view::npos) return std::string(s);
  std::string out;
  // U+FFFD takes three bytes, so the result can outgrow the input; the extra 8 is only a head
  // start.
  out.reserve(s.size() + 8);
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::int32_t cp = decode_utf8(s, pos);
    append_utf8(out, cp < 0 ? 0xFFFD : static_cast<std::uint32_t>(cp));
  }
  return out;
}

void append_utf8(std::string& out, std::uint32_t cp) { base::append_utf8(out, static_cast<char32_t>(cp)); }

bool is_unicode_whitespace(std::uint32_t cp) {
  // The White_Space property.
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Invalid sequences stop the trimming on either side and stay in the result, which is a view into
// s.
std::string_view trim_unicode_whitespace(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    std::int32_t cp = decode_utf8(s, next);
    if (cp < 0 || !is_unicode_whitespace(static_cast<std::uint32_t>(cp))) break;
    pos = next;
  }
  s.remove_prefix(pos);
  while (!s.empty()) {
    // Step back to the start of the last sequence.
    std::size_t start = s.size() - 1;
    // A sequence has at most four bytes. For U+3000, stored as E3 80 80, this steps back twice to
    // E3.
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t next = start;
    std::int32_t cp = decode_utf8(s, next);
    // The end check matters for a space followed by a stray 0x80: the space decodes as white space
    // but stops short of the end, and cutting there would remove the stray byte too.
    if (cp < 0 || next != s.size() || !is_unicode_whitespace(static_cast<std::uint32_t>(cp))) {
      break;
    }
    s.remove_suffix(s.size() - start);
  }
  return s;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool ascii_iends_with(std::string_view s, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap for a suffix longer than s.
  return s.size() >= suffix.size() && ascii_iequals(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace fmt_ooxml::text
