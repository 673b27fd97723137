/*
 * Converts bytes to Base64 text and back, working in groups of three bytes and four characters
 * through a 24-bit value. Encoding cannot report an error, while decoding stops at the first fault
 * and returns a Base64Error in place of the bytes.
 */
#include "primitives/base64.h"

#include <fmt/format.h>

namespace primitives {

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the 6-bit value of a character, or -1 for one outside the alphabet; "=" is outside it too.
int value_of(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Error::to_string() const {
  switch (kind) {
    case Kind::InvalidLength:
      return fmt::format("invalid base64 length {}", value);
    case Kind::InvalidPadding:
      return "invalid base64 padding";
    case Kind::InvalidByte:
      return fmt::format("invalid base64 byte at {}", value);
  }
  return "invalid base64";
}

std::string base64_encode(const void* data, std::size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((len + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  if (len - i == 1) {
    const std::uint32_t v = p[i] << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.append("==");
  } else if (len - i == 2) {
    const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

base::Result<std::vector<std::uint8_t>, Base64Error> base64_decode(
    std::string_view text) {
  using Kind = Base64Error::Kind;
  if (text.size() % 4 != 0) return base::Err(Base64Error{Kind::InvalidLength, text.size()});
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t g = 0; g < text.size(); g += 4) {
    int pad = 0;
    while (pad < 4 && text[g + 3 - pad] == '=') ++pad;
    // Padding may fill at most two places and only in the last group, so "Y===" and "YQ==YWJj"
    // both fail here.
    if (pad > 2 || (pad > 0 && g + 4 != text.size()))
      return base::Err(Base64Error{Kind::InvalidPadding, 0});
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int d = 0;
      // Padded places add six zero bits. A "=" followed by another character was not counted as
      // padding, so in "YW=j" it fails as an invalid byte at position 2.
      if (k < 4 - pad) {
        d = value_of(static_cast<unsigned char>(text[g + k]));
        if (d < 0) return base::Err(Base64Error{Kind::InvalidByte, g + k});
      }
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    // One "=" leaves two bytes in the group and two leave one; the bits below them are dropped
    // unchecked.
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

}  // namespace primitives
