#pragma once
// The escaping of the relationship and content-type parts. Values are first
// passed through the XML character filter, so a written part is well-formed
// whatever the values hold.
#include <string>
#include <string_view>

namespace fmt_ooxml::opc_text {

void append_escaped(std::string& out, std::string_view value);

// `key="escaped value"` preceded by one space.
inline void append_attr(std::string& out, std::string_view key, std::string_view value) {
  out.push_back(' ');
  out.append(key);
  out.append("=\"");
  append_escaped(out, value);
  out.push_back('"');
}

}  // namespace fmt_ooxml::opc_text
