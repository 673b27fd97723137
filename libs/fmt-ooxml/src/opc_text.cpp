/*
 * Passes values to the shared XML escaper in its Quotes mode.
 */
#include "opc_text.h"

#include "xml_escape.h"

namespace fmt_ooxml::opc_text {

void append_escaped(std::string& out, std::string_view value) {
  xml::append_escaped(out, value, xml::Escapes::Quotes);
}

}  // namespace fmt_ooxml::opc_text
