#include "notes_convert/pm.h"
#include "unicode/unicode.h"

namespace notes_convert::pm {

namespace {

bool hex_digits(std::string_view s) {
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!ok) return false;
  }
  return true;
}

std::optional<int> component(std::string_view part) {
  part = trim_ws(part);
  if (!part.empty() && part[0] == '+') part.remove_prefix(1);
  if (part.empty() || part.size() > 3) return std::nullopt;
  int v = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > 255) return std::nullopt;
  return v;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::optional<std::string> parse_color(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string_view t = trim_ws(text);
  if (t.empty()) return std::nullopt;
  std::string out = "#";
  if (t[0] == '#') {
    std::string_view d = trim_ws(t.substr(1));
    if (!hex_digits(d) || (d.size() != 3 && d.size() != 6)) return std::nullopt;
    for (char c : d) {
      char u = (c >= 'a' && c <= 'f') ? char(c - 'a' + 'A') : c;
      out += u;
      if (d.size() == 3) out += u;
    }
    return out;
  }
  std::string_view rest;
  if (t.substr(0, 4) == "rgb(") {
    rest = t.substr(4);
  } else if (t.substr(0, 5) == "rgba(") {
    rest = t.substr(5);
  } else {
    return std::nullopt;
  }
  if (rest.empty() || rest.back() != ')') return std::nullopt;
  rest.remove_suffix(1);
  for (int i = 0; i < 3; ++i) {
    std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos && i < 2) return std::nullopt;
    auto v = component(rest.substr(0, comma));
    if (!v) return std::nullopt;
    out += kHex[*v >> 4];
    out += kHex[*v & 15];
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return out;
}

std::optional<std::string> safe_href(std::string_view text) {
  std::string_view t = trim_ws(text);
  std::string c;
  std::size_t pos = 0;
  while (pos < t.size()) {
    std::size_t start = pos;
    char32_t ch = unicode::next_scalar(t, pos);
    if (unicode::is_white_space(ch) || is_control(ch)) continue;
    if (ch >= 'A' && ch <= 'Z') {
      c += char(ch - 'A' + 'a');
    } else {
      c.append(t.substr(start, pos - start));
    }
    // Only the start decides.
    if (c.size() >= 8) break;
  }
  for (std::string_view p : {"http://", "https://", "mailto:", "tel:", "onenote:", "#"}) {
    if (c.substr(0, p.size()) == p) return std::string(t);
  }
  return std::nullopt;
}

std::string strip_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t ch = unicode::next_scalar(text, pos);
    if (!is_control(ch)) out.append(text.substr(start, pos - start));
  }
  return out;
}

}  // namespace notes_convert::pm
