#pragma once
// The quoted debug form of a text: double quotes around it, with quote,
// backslash and control characters escaped.
#include <string>
#include <string_view>

namespace base {

void append_debug_quoted(std::string& out, std::string_view text);

inline std::string debug_quoted(std::string_view text) {
  std::string out;
  append_debug_quoted(out, text);
  return out;
}

}  // namespace base
