// The value parsers of every OOXML reader: on/off values and integers that
// may be written as decimal fractions or in exponent form.
#include <cstdint>
#include <limits>
#include <string>

#include "fmt_ooxml/xml.h"
#include "text.h"

namespace fmt_ooxml::xml {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number read exactly (no binary rounding): sign, integer part of
// the magnitude when it fits 64 bits, and whether a fraction remains.
struct Decimal {
  bool negative = false;
  bool finite = true;       // false for infinity, NaN and huge exponents
  bool overflow = false;    // integer part does not fit 64 bits
  std::uint64_t integer = 0;
  bool has_fraction = false;  // any non-zero digit after the point
  bool round_up = false;      // first fraction digit is 5 or more
};

bool iequals(std::string_view a, std::string_view b) { return text::ascii_iequals(a, b); }

// Accepts what a decimal floating-point parser accepts: an optional sign,
// digits with an optional point (at least one digit), an optional exponent,
// or the words for infinity and not-a-number.
std::optional<Decimal> parse_decimal(std::string_view s) {
  Decimal d;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    d.negative = s[i] == '-';
    ++i;
  }
  std::string_view rest = s.substr(i);
  if (iequals(rest, "inf") || iequals(rest, "infinity") || iequals(rest, "nan")) {
    d.finite = false;
    return d;
  }
  std::string digits;  // integer and fraction digits, leading zeros dropped
  std::size_t frac_len = 0;
  bool any = false;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    any = true;
    if (!(digits.empty() && s[i] == '0')) digits.push_back(s[i]);
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    for (; i < s.size() && is_digit(s[i]); ++i) {
      any = true;
      if (!(digits.empty() && s[i] == '0')) {
        digits.push_back(s[i]);
        ++frac_len;
      } else {
        ++frac_len;  // a leading zero after the point still shifts the scale
      }
    }
  }
  if (!any) return std::nullopt;
  std::int64_t exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      neg = s[i] == '-';
      ++i;
    }
    if (i >= s.size()) return std::nullopt;
    for (; i < s.size(); ++i) {
      if (!is_digit(s[i])) return std::nullopt;
      if (exp < 100000) exp = exp * 10 + (s[i] - '0');
    }
    if (neg) exp = -exp;
  }
  if (i != s.size()) return std::nullopt;
  // Drop trailing zeros of the digit string into the exponent.
  std::int64_t scale = exp - static_cast<std::int64_t>(frac_len);
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++scale;
  }
  if (digits.empty()) return d;  // zero
  std::int64_t len = static_cast<std::int64_t>(digits.size());
  if (len + scale > 400) {
    d.finite = false;  // beyond the double range
    return d;
  }
  std::int64_t int_len = len + scale;  // digits before the point
  if (int_len > 20) {
    d.overflow = true;
    return d;
  }
  std::uint64_t v = 0;
  for (std::int64_t k = 0; k < int_len; ++k) {
    unsigned digit = k < len ? static_cast<unsigned>(digits[static_cast<std::size_t>(k)] - '0') : 0;
    if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      d.overflow = true;
      return d;
    }
    v = v * 10 + digit;
  }
  d.integer = v;
  if (int_len < len) {
    d.has_fraction = true;  // trailing zeros were dropped, so what is left is non-zero
    std::int64_t first = int_len < 0 ? -1 : int_len;
    d.round_up = first >= 0 && digits[static_cast<std::size_t>(first)] >= '5';
  }
  return d;
}

}  // namespace

std::optional<bool> parse_bool(std::string_view s) {
  s = text::trim_unicode_whitespace(s);
  if (s == "1" || s == "on" || s == "true") return true;
  if (s == "0" || s == "off" || s == "false") return false;
  return std::nullopt;
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
  s = text::trim_unicode_whitespace(s);
  {
    std::size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      neg = s[i] == '-';
      ++i;
    }
    if (i < s.size()) {
      bool ok = true;
      std::uint64_t v = 0;
      const std::uint64_t limit = neg ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
      for (std::size_t k = i; k < s.size() && ok; ++k) {
        if (!is_digit(s[k])) {
          ok = false;
          break;
        }
        unsigned digit = static_cast<unsigned>(s[k] - '0');
        if (v > (limit - digit) / 10) {
          ok = false;
          break;
        }
        v = v * 10 + digit;
      }
      if (ok) {
        if (neg) return v == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                      : -static_cast<std::int64_t>(v);
        return static_cast<std::int64_t>(v);
      }
    }
  }
  auto d = parse_decimal(s);
  if (!d || !d->finite || d->overflow) return std::nullopt;
  constexpr std::uint64_t kMax = 9'000'000'000'000'000ULL;
  if (d->integer > kMax || (d->integer == kMax && d->has_fraction)) return std::nullopt;
  std::uint64_t m = d->integer + (d->round_up ? 1 : 0);
  auto v = static_cast<std::int64_t>(m);
  return d->negative ? -v : v;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  s = text::trim_unicode_whitespace(s);
  {
    std::size_t i = (!s.empty() && s[0] == '+') ? 1 : 0;
    if (i < s.size()) {
      bool ok = true;
      std::uint64_t v = 0;
      for (std::size_t k = i; k < s.size(); ++k) {
        if (!is_digit(s[k])) {
          ok = false;
          break;
        }
        v = v * 10 + static_cast<unsigned>(s[k] - '0');
        if (v > 0xFFFFFFFFULL) {
          ok = false;
          break;
        }
      }
      if (ok) return static_cast<std::uint32_t>(v);
    }
  }
  auto d = parse_decimal(s);
  if (!d || !d->finite || d->overflow) return std::nullopt;
  bool zero = d->integer == 0 && !d->has_fraction;
  if (d->negative && !zero) return std::nullopt;  // negative zero is accepted
  constexpr std::uint64_t kMax = 0xFFFFFFFFULL;
  if (d->integer > kMax || (d->integer == kMax && d->has_fraction)) return std::nullopt;
  return static_cast<std::uint32_t>(d->integer + (d->round_up ? 1 : 0));
}

}  // namespace fmt_ooxml::xml
