#include "opc_text.h"

#include "fmt_ooxml/xml.h"

namespace fmt_ooxml::opc_text {

void append_escaped(std::string& out, std::string_view value) {
  std::string scratch;
  std::string_view s = xml::xml_safe(value, scratch);
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char* rep = nullptr;
    switch (s[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '\'': rep = "&apos;"; break;
      case '"': rep = "&quot;"; break;
      case '\r': rep = "&#13;"; break;
      default: continue;
    }
    out.append(s.substr(run, i - run));
    out.append(rep);
    run = i + 1;
  }
  out.append(s.substr(run));
}

}  // namespace fmt_ooxml::opc_text
