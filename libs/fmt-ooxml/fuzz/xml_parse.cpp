// Feeds arbitrary bytes to the XML readers: the element tree and the event
// readers of relationship and content-type parts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fmt_ooxml/content_types.h"
#include "fmt_ooxml/relationships.h"
#include "fmt_ooxml/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fmt_ooxml;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto el = xml::parse(in, "/fuzz.xml")) {
    xml::El copy = *el;
    (void)copy.find("x");
    xml::XmlOut out;
    out.text_el("t", {{"v", copy.text()}}, copy.qname());
    auto bytes = std::move(out).finish();
    if (!xml::parse(std::span<const std::uint8_t>(bytes), "/w.xml")) __builtin_trap();
  }
  if (auto rels = Relationships::parse("/_rels/.rels", in)) {
    // What we write must read back.
    if (!Relationships::parse("/_rels/.rels", rels->to_xml())) __builtin_trap();
  }
  if (auto types = ContentTypes::parse(in)) {
    if (!ContentTypes::parse(types->to_xml())) __builtin_trap();
  }
  (void)xml::parse_i64(in);
  (void)xml::parse_u32(in);
  (void)xml::parse_bool(in);
  return 0;
}
