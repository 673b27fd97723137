/*
 * Wraps the shared XML parser and turns attribute text into numbers, lengths and booleans. Most
 * number readers trim their input, check every character themselves and return nullopt for
 * malformed or out-of-range text, so callers can tell bad input from zero. num and toggle instead
 * fall back to a fixed value. The functions share no state and can be called in any order.
 */
#include "fmt_docx/xml.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace fmt_docx::xml {

// Only the error type changes here: a package error is converted to this library's Error, and a
// parsed tree is moved through as it is.
base::Result<El, Error> parse(std::string_view bytes, std::string_view part,
                              const fmt_ooxml::xml::ParseLimits& limits) {
  auto r = fmt_ooxml::xml::parse(bytes, part, limits);
  if (!r) return base::Err(Error::from_package(std::move(r).error()));
  return std::move(*r);
}

// The result is a view into the caller's text, so it must not outlive that text. The whitespace
// set is fixed and does not depend on the locale.
std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal floating-point number: sign, digits with an optional point
// (at least one digit), optional exponent. Nothing else.
std::optional<double> parse_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool any = false;
  while (i < s.size() && is_digit(s[i])) ++i, any = true;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, any = true;
  }
  // Digits may stand on either side of the point, so "5." and ".5" pass while "." and "+" stop
  // here.
  if (!any) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    std::size_t digits = j;
    while (j < s.size() && is_digit(s[j])) ++j;
    // An exponent mark without digits rejects the whole text: "1e" is not read as 1.
    if (j == digits) return std::nullopt;
    i = j;
  }
  if (i != s.size()) return std::nullopt;
  // strtod on a checked copy; the grammar above is what it accepts.
  std::string copy(s);
  // strtod needs a terminated string, which a view does not promise. It would also take forms such
  // as "inf" or hexadecimal, which the scan above has already refused.
  return std::strtod(copy.c_str(), nullptr);
}

}  // namespace

// Reads a length in twips, 1440 to the inch. A bare number is already in twips; "12pt" gives 12 *
// 20 = 240 and "2.54cm" gives 1440.
std::optional<std::int32_t> parse_twips(std::string_view text) {
  text = trim(text);
  double factor = 1.0;
  if (text.size() >= 2) {
    std::string_view unit = text.substr(text.size() - 2);
    double f = 0;
    if (unit == "mm") f = 1440.0 / 25.4;
    else if (unit == "cm") f = 1440.0 / 2.54;
    else if (unit == "in") f = 1440.0;
    else if (unit == "pt") f = 20.0;
    else if (unit == "pc" || unit == "pi") f = 240.0;
    // Zero means no known unit was found. The text then stays whole, so "12px" fails in
    // parse_float. The second trim admits "12 pt".
    if (f != 0) {
      factor = f;
      text = trim(text.substr(0, text.size() - 2));
    }
  }
  auto v = parse_float(text);
  if (!v) return std::nullopt;
  double r = std::round(*v * factor);  // halves away from zero
  // Checked before the cast, because converting an infinite or too large double to an integer is
  // undefined. The bound is symmetric, so -2147483648 is refused too.
  if (!std::isfinite(r) || std::fabs(r) > 2147483647.0) return std::nullopt;
  return static_cast<std::int32_t>(r);
}

// Presence means on: a missing value and an unreadable one both give true, and only a value that
// parses as false turns it off.
bool toggle(const El& el) {
  auto v = el.val();
  if (!v) return true;
  auto b = fmt_ooxml::xml::parse_bool(trim(*v));
  return !(b && !*b);
}

std::optional<std::int64_t> parse_i64_plain(std::string_view s) {
  s = trim(s);
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  std::uint64_t v = 0;
  // The negative side reaches one further than the positive one, so the limit depends on the sign.
  const std::uint64_t limit = neg ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    unsigned d = static_cast<unsigned>(s[i] - '0');
    // Tested before multiplying, so v never passes limit. After 922337203685477580, a final 8 is
    // refused for a positive number but accepted for a negative one.
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // The magnitude 2^63 has no positive int64 counterpart to negate, so the minimum is returned
  // directly.
  if (neg) return v == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                : -static_cast<std::int64_t>(v);
  return static_cast<std::int64_t>(v);
}

// A leading plus is accepted, but a minus is not a digit and fails, even in "-0".
std::optional<std::uint32_t> parse_u32_plain(std::string_view s) {
  s = trim(s);
  std::size_t i = (!s.empty() && s[0] == '+') ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  std::uint64_t v = 0;
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
    // Checking after each digit keeps v within 32 bits between steps, so the 64-bit product cannot
    // wrap however long the text is.
    if (v > 0xFFFFFFFFULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<std::int32_t> parse_i32_plain(std::string_view s) {
  auto v = parse_i64_plain(s);
  if (!v || *v < std::numeric_limits<std::int32_t>::min() ||
      *v > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

// max is inclusive. Digits of either case are read, but a "0x" prefix is refused at the x.
std::optional<std::uint64_t> parse_hex(std::string_view s, std::uint64_t max) {
  s = trim(s);
  std::size_t i = (!s.empty() && s[0] == '+') ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  std::uint64_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    unsigned d;
    if (is_digit(c)) d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    v = v * 16 + d;
    // The check follows the step, so v * 16 + 15 must fit in 64 bits; that holds for any max below
    // 2^60.
    if (v > max) return std::nullopt;
  }
  return v;
}

// Missing, malformed and fractional values all read as 0, so use this only where zero is an
// acceptable default.
double num(const El& el, std::string_view attr) {
  auto a = el.attr(attr);
  if (!a) return 0.0;
  auto v = parse_i64_plain(*a);
  return v ? static_cast<double>(*v) : 0.0;
}

// Matches exactly, without trimming or case folding: " true" and "TRUE" both give nullopt.
std::optional<bool> strict_bool(std::string_view s) {
  if (s == "1" || s == "true" || s == "on") return true;
  if (s == "0" || s == "false" || s == "off") return false;
  return std::nullopt;
}

// Uses the shared parser and not parse_u32_plain, so the two need not accept the same texts.
std::optional<std::uint32_t> attr_u32(const El& el, std::string_view key) {
  auto a = el.attr(key);
  if (!a) return std::nullopt;
  return fmt_ooxml::xml::parse_u32(*a);
}

}  // namespace fmt_docx::xml
