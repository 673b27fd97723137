#pragma once
// The one escaping loop behind element text, attribute values and the
// package parts' values. Values first pass the XML character filter, so
// what is written stays well-formed whatever they hold.
#include <string>
#include <string_view>

namespace fmt_ooxml::xml {

// Each set escapes what the one before it does, and more.
enum class Escapes {
  Text,       // & < > and CR
  Quotes,     // also both quotes
  Attribute,  // also tab and line feed, which attribute normalisation would turn into spaces
};

void append_escaped(std::string& out, std::string_view value, Escapes set);

}  // namespace fmt_ooxml::xml
