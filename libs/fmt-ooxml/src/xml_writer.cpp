/*
 * Builds XML text in a growing buffer and makes text fit to stand inside it. Attribute values and
 * element text both go through append_escaped, which first drops the characters XML forbids by way
 * of xml_safe and then replaces markup characters with references. Element and attribute names are
 * appended as given and start is not matched against end, so the caller supplies valid names and
 * closes elements in order. finish hands over the bytes and ends the use of the writer.
 */
#include "fmt_ooxml/xml.h"
#include "text.h"
#include "xml_escape.h"

namespace fmt_ooxml::xml {
namespace {

// The gaps between the ranges leave out surrogates, 0xFFFE and 0xFFFF. A negative value matches no
// range either.
bool is_xml_char(std::int32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Length of the leading run that needs no filtering.
std::size_t safe_prefix(std::string_view in) {
  std::size_t pos = 0;
  while (pos < in.size()) {
    unsigned char b = static_cast<unsigned char>(in[pos]);
    if (b >= 0x20 && b < 0x80) {
      ++pos;
      continue;
    }
    std::size_t at = pos;
    if (!is_xml_char(text::decode_utf8(in, pos))) return at;
  }
  return pos;
}

}  // namespace

// The result views either the input or scratch, so both must outlive it. For "a\x01b" the prefix
// is 1 byte long and scratch becomes "ab".
std::string_view xml_safe(std::string_view in, std::string& scratch) {
  std::size_t ok = safe_prefix(in);
  if (ok == in.size()) return in;
  scratch.assign(in.substr(0, ok));
  std::size_t pos = ok;
  while (pos < in.size()) {
    std::size_t at = pos;
    std::int32_t cp = text::decode_utf8(in, pos);
    if (is_xml_char(cp)) scratch.append(in.substr(at, pos - at));
  }
  return scratch;
}

void append_escaped(std::string& out, std::string_view value, Escapes set) {
  std::string scratch;
  std::string_view s = xml_safe(value, scratch);
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char* rep = nullptr;
    switch (s[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      // A parser turns a literal carriage return into a line feed, so only a reference survives
      // reading.
      case '\r': rep = "&#13;"; break;
      case '\'':
        // This continues the for loop, not the switch: the character stays in the pending run and
        // is copied later with its neighbours.
        if (set == Escapes::Text) continue;
        rep = "&apos;";
        break;
      case '"':
        if (set == Escapes::Text) continue;
        rep = "&quot;";
        break;
      case '\t':
        if (set != Escapes::Attribute) continue;
        rep = "&#9;";
        break;
      case '\n':
        if (set != Escapes::Attribute) continue;
        rep = "&#10;";
        break;
      default: continue;
    }
    out.append(s.substr(run, i - run));
    out.append(rep);
    run = i + 1;
  }
  out.append(s.substr(run));
}

void append_attr_value(std::string& out, std::string_view value) {
  append_escaped(out, value, Escapes::Attribute);
}

XmlOut::XmlOut() : buf_(kDeclaration) {}

namespace {

void append_attrs(std::string& out, std::span<const Attr> attrs) {
  for (const auto& [k, v] : attrs) {
    out.push_back(' ');
    out.append(k);
    out.append("=\"");
    append_attr_value(out, v);
    out.push_back('"');
  }
}

}  // namespace

std::string XmlOut::el(std::string_view name, std::span<const Attr> attrs) {
  std::string out(name);
  append_attrs(out, attrs);
  return out;
}

void XmlOut::tag(std::string_view name, std::span<const Attr> attrs) {
  buf_.push_back('<');
  buf_.append(name);
  append_attrs(buf_, attrs);
}

void XmlOut::start(std::string_view name, std::span<const Attr> attrs) {
  tag(name, attrs);
  buf_.push_back('>');
}

void XmlOut::empty(std::string_view name, std::span<const Attr> attrs) {
  tag(name, attrs);
  buf_.append("/>");
}

void XmlOut::end(std::string_view name) {
  buf_.append("</");
  buf_.append(name);
  buf_.push_back('>');
}

void XmlOut::text(std::string_view t) {
  if (t.empty()) return;
  append_escaped(buf_, t, Escapes::Text);
}

void XmlOut::text_el(std::string_view name, std::span<const Attr> attrs, std::string_view t) {
  start(name, attrs);
  text(t);
  end(name);
}

// The buffer is left without even the declaration the constructor put there, so the object cannot
// begin a second document.
Bytes XmlOut::finish() && {
  Bytes out(buf_.begin(), buf_.end());
  buf_.clear();
  return out;
}

}  // namespace fmt_ooxml::xml
