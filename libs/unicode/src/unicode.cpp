/*
 * Decodes, repairs and classifies text one scalar at a time, and maps its case. The UTF-8 readers
 * loop on next_scalar, which turns a failed decode into U+FFFD, so the steps after it need no
 * error path. Both UTF-16 entry points share one template that pairs surrogates. The letter, mark
 * and number tests ask utf8proc for the general category, and is_alphabetic adds ranges where the
 * category is too coarse. Case mapping tries its own special cases first and falls back to
 * utf8proc. No function keeps state between calls.
 */
#include "unicode/unicode.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>

#include <utf8proc.h>

#include "base/utf8.h"

namespace unicode {

// The caller must keep pos below text.size(). The loops here check that before each call and end
// only because pos moves forward every time.
char32_t next_scalar(std::string_view text, std::size_t& pos) {
  return base::next_utf8_scalar(text, pos).value_or(kReplacement);
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  // A scalar takes at least one byte, so the byte count bounds the length and push_back never
  // reallocates.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(next_scalar(text, pos));
  return out;
}

void append_utf8(std::string& out, char32_t c) { base::append_utf8(out, c); }

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  // A starting size, not a bound: a lone 0xFF byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) append_utf8(out, next_scalar(bytes, pos));
  return out;
}

namespace {

// unit(i) returns code unit i for i below n, which lets a string view and a raw byte span share
// the pairing logic.
template <class Unit>
std::string utf16_units_to_utf8(std::size_t n, Unit unit) {
  std::string out;
  out.reserve(n + n / 2);
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c = unit(i);
    // A high surrogate in the last position has no partner; i + 1 < n keeps unit() from reading
    // past the end.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
      char32_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600. The extra ++i consumes the low half.
        append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // A surrogate that gets this far is unpaired. Just this one unit is consumed, so in D83D D83D
    // DE00 the second D83D can still pair up.
    append_utf8(out, c >= 0xD800 && c <= 0xDFFF ? kReplacement : c);
  }
  return out;
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view text) {
  return utf16_units_to_utf8(text.size(), [&](std::size_t i) { return char32_t{text[i]}; });
}

std::string decode_utf16le(std::span<const std::uint8_t> bytes) {
  // Low byte first: 3D D8 becomes 0xD83D. Halving the size leaves an odd last byte out of the
  // units, so the lambda stays inside the span.
  std::string out = utf16_units_to_utf8(bytes.size() / 2, [&](std::size_t i) {
    return static_cast<char32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  });
  if (bytes.size() % 2) append_utf8(out, kReplacement);
  return out;
}

// Walks the text exactly as decode_utf8 does, so the result equals the length of that string
// without allocating it.
std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    next_scalar(text, pos);
    ++n;
  }
  return n;
}

bool is_white_space(char32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  switch (c) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_alphanumeric(char32_t c) {
  if (c > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT: case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

namespace {

struct Range {
  // Both ends belong to the range.
  char32_t first, last;
};

// is_alphabetic binary-searches this table, so its ranges must ascend and must not overlap.
constexpr Range kAlphabeticMarks[] = {
#include "alphabetic_marks.inc"
};

// Values above 0x10FFFF count as unassigned, which makes the predicates built on this return false
// for them.
int category(char32_t c) {
  return c > 0x10FFFF ? UTF8PROC_CATEGORY_CN
                      : utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

}  // namespace

bool is_mark(char32_t c) {
  const int g = category(c);
  return g == UTF8PROC_CATEGORY_MN || g == UTF8PROC_CATEGORY_MC || g == UTF8PROC_CATEGORY_ME;
}

bool is_number(char32_t c) {
  const int g = category(c);
  return g == UTF8PROC_CATEGORY_ND || g == UTF8PROC_CATEGORY_NL || g == UTF8PROC_CATEGORY_NO;
}

bool is_alphabetic(char32_t c) {
  switch (category(c)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT: case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_NL:
      return true;
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: {
      // Finds the first range that starts after c, so the one before it is the only candidate. At
      // the beginning there is none, which must be ruled out before it - 1 is read.
      const auto* it = std::upper_bound(
          std::begin(kAlphabeticMarks), std::end(kAlphabeticMarks), c,
          [](char32_t v, const Range& r) { return v < r.first; });
      return it != std::begin(kAlphabeticMarks) && c <= (it - 1)->last;
    }
    case UTF8PROC_CATEGORY_SO:
      // Circled Latin letters, and the squared and negative ones.
      return (c >= 0x24B6 && c <= 0x24E9) || (c >= 0x1F130 && c <= 0x1F149) ||
             (c >= 0x1F150 && c <= 0x1F169) || (c >= 0x1F170 && c <= 0x1F189);
    default:
      return false;
  }
}

namespace {

// Unconditional multi-character mappings; utf8proc only knows the simple
// one-to-one ones.
struct Special {
  char32_t from;
  std::array<char32_t, 3> to;  // zero-terminated when shorter
};

// Must stay in ascending order of from, because to_upper_full finds entries by binary search.
constexpr Special kUpper[] = {
    {0x00DF, {0x0053, 0x0053, 0}},      {0x0149, {0x02BC, 0x004E, 0}},
    {0x01F0, {0x004A, 0x030C, 0}},      {0x0390, {0x0399, 0x0308, 0x0301}},
    {0x03B0, {0x03A5, 0x0308, 0x0301}}, {0x0587, {0x0535, 0x0552, 0}},
    {0x1E96, {0x0048, 0x0331, 0}},      {0x1E97, {0x0054, 0x0308, 0}},
    {0x1E98, {0x0057, 0x030A, 0}},      {0x1E99, {0x0059, 0x030A, 0}},
    {0x1E9A, {0x0041, 0x02BE, 0}},      {0x1F50, {0x03A5, 0x0313, 0}},
    {0x1F52, {0x03A5, 0x0313, 0x0300}}, {0x1F54, {0x03A5, 0x0313, 0x0301}},
    {0x1F56, {0x03A5, 0x0313, 0x0342}}, {0x1FB2, {0x1FBA, 0x0399, 0}},
    {0x1FB3, {0x0391, 0x0399, 0}},      {0x1FB4, {0x0386, 0x0399, 0}},
    {0x1FB6, {0x0391, 0x0342, 0}},      {0x1FB7, {0x0391, 0x0342, 0x0399}},
    {0x1FBC, {0x0391, 0x0399, 0}},      {0x1FC2, {0x1FCA, 0x0399, 0}},
    {0x1FC3, {0x0397, 0x0399, 0}},      {0x1FC4, {0x0389, 0x0399, 0}},
    {0x1FC6, {0x0397, 0x0342, 0}},      {0x1FC7, {0x0397, 0x0342, 0x0399}},
    {0x1FCC, {0x0397, 0x0399, 0}},      {0x1FD2, {0x0399, 0x0308, 0x0300}},
    {0x1FD3, {0x0399, 0x0308, 0x0301}}, {0x1FD6, {0x0399, 0x0342, 0}},
    {0x1FD7, {0x0399, 0x0308, 0x0342}}, {0x1FE2, {0x03A5, 0x0308, 0x0300}},
    {0x1FE3, {0x03A5, 0x0308, 0x0301}}, {0x1FE4, {0x03A1, 0x0313, 0}},
    {0x1FE6, {0x03A5, 0x0342, 0}},      {0x1FE7, {0x03A5, 0x0308, 0x0342}},
    {0x1FF2, {0x1FFA, 0x0399, 0}},      {0x1FF3, {0x03A9, 0x0399, 0}},
    {0x1FF4, {0x038F, 0x0399, 0}},      {0x1FF6, {0x03A9, 0x0342, 0}},
    {0x1FF7, {0x03A9, 0x0342, 0x0399}}, {0x1FFC, {0x03A9, 0x0399, 0}},
    {0xFB00, {0x0046, 0x0046, 0}},      {0xFB01, {0x0046, 0x0049, 0}},
    {0xFB02, {0x0046, 0x004C, 0}},      {0xFB03, {0x0046, 0x0046, 0x0049}},
    {0xFB04, {0x0046, 0x0046, 0x004C}}, {0xFB05, {0x0053, 0x0054, 0}},
    {0xFB06, {0x0053, 0x0054, 0}},      {0xFB13, {0x0544, 0x0546, 0}},
    {0xFB14, {0x0544, 0x0535, 0}},      {0xFB15, {0x0544, 0x053B, 0}},
    {0xFB16, {0x054E, 0x0546, 0}},      {0xFB17, {0x0544, 0x053D, 0}},
};

// A zero ends the mapping early; an entry that uses all three places ends with the array.
std::u32string expand(const std::array<char32_t, 3>& to) {
  std::u32string out;
  for (char32_t c : to) {
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::u32string to_upper_full(char32_t c) {
  // Greek letters with a iota subscript: the capital base and a capital iota.
  if (c >= 0x1F80 && c <= 0x1FAF) {
    // Clearing bit 3 merges the small and capital forms. U+1F8F gives base 0x07, row 0x00 and
    // capital 0x1F0F; U+1FA3 gives base 0x23, row 0x20 and capital 0x1F6B.
    const char32_t base = (c & ~static_cast<char32_t>(0x08)) - 0x1F80;
    const char32_t row = base & 0x30;  // 0x00, 0x10 or 0x20
    const char32_t capital = (row == 0x00 ? 0x1F08 : row == 0x10 ? 0x1F28 : 0x1F68) +
                             (base & 0x07);
    return std::u32string{capital, 0x0399};
  }
  // The table has to be tried before utf8proc, whose simple mapping takes U+1FB3 to the single
  // character U+1FBC. lower_bound may stop at a larger entry, hence the equality check.
  const auto* it = std::lower_bound(
      std::begin(kUpper), std::end(kUpper), c,
      [](const Special& s, char32_t v) { return s.from < v; });
  if (it != std::end(kUpper) && it->from == c) return expand(it->to);
  if (c > 0x10FFFF) return std::u32string(1, c);
  return std::u32string(1, static_cast<char32_t>(
                               utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
}

std::u32string to_lower_full(char32_t c) {
  if (c == 0x0130) return std::u32string{0x0069, 0x0307};
  if (c > 0x10FFFF) return std::u32string(1, c);
  return std::u32string(1, static_cast<char32_t>(
                               utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
}

// Maps each scalar without looking at its neighbours, so a capital sigma at the end of a word
// becomes U+03C3, not U+03C2. The result can outgrow the input: the two bytes of U+0130 become
// three.
std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    for (char32_t m : to_lower_full(next_scalar(text, pos))) append_utf8(out, m);
  }
  return out;
}

// The result points into the caller's buffer and must not outlive it. Ill-formed bytes read as
// U+FFFD, which is not white space, so they are kept.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    // A scratch copy, so that begin stays on the first character to keep instead of moving past
    // it.
    std::size_t pos = begin;
    if (!is_white_space(next_scalar(text, pos))) break;
    begin = pos;
  }
  // Scans forward because next_scalar cannot step back. end moves only past a character that is
  // not white space, so inner gaps survive; if all of the text is white space, begin is already
  // text.size() and the result is empty.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    const char32_t c = next_scalar(text, pos);
    if (!is_white_space(c)) end = pos;
  }
  return text.substr(begin, end - begin);
}

}  // namespace unicode
