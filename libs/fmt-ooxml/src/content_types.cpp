/*
 * Reads, queries and writes the part that maps package parts to content types. Parsing collects
 * Default entries (by extension) and Override entries (by part name) in file order, and lookups
 * try the overrides before the defaults. When a package is saved, regenerate builds a fresh list
 * from the kept defaults and the current parts, and to_xml turns it into text.
 */
#include "fmt_ooxml/content_types.h"

#include "base/hash_map.h"
#include "fmt_ooxml/xml.h"
#include "opc_text.h"
#include "text.h"

namespace fmt_ooxml::content_types {

// Matches elements by local name at any depth and ignores unknown ones. An entry that lacks one of
// its two attributes, or an override with an invalid part name, fails the whole parse.
base::Result<ContentTypes, Error> ContentTypes::parse(std::string_view bytes) {
  const std::string part(kContentTypesPart);
  xml::Reader reader(bytes);
  ContentTypes out;
  for (;;) {
    auto ev = reader.next();
    if (!ev) {
      // Too deep nesting is reported as an exceeded limit, to keep it apart from broken XML.
      if (ev.error().kind == xml::ReaderError::Kind::TooDeep) {
        return base::Err(Error::limit(part + ": " + ev.error().message));
      }
      return base::Err(Error::xml(part, ev.error().message));
    }
    if (ev->kind == xml::EventKind::Eof) break;
    if (ev->kind != xml::EventKind::Start && ev->kind != xml::EventKind::Empty) continue;
    std::string_view local = text::local_part(ev->tag.name());
    if (local == "Override") {
      auto name = xml::attr_local(ev->tag, "PartName");
      auto type = xml::attr_local(ev->tag, "ContentType");
      if (!name || !type) {
        return base::Err(Error::malformed(part, "Override without PartName/ContentType"));
      }
      auto pn = PartName::new_(std::move(*name));
      if (!pn) return base::Err(std::move(pn).error());
      out.overrides.push_back(OverrideEntry{std::move(*pn), std::move(*type)});
    } else if (local == "Default") {
      auto ext = xml::attr_local(ev->tag, "Extension");
      auto type = xml::attr_local(ev->tag, "ContentType");
      if (!ext || !type) {
        return base::Err(Error::malformed(part, "Default without Extension/ContentType"));
      }
      out.defaults.push_back(DefaultEntry{std::move(*ext), std::move(*type)});
    }
  }
  return out;
}

namespace {

// The first match wins, ignoring ASCII case. The returned view points into the entry, so it must
// not outlive the defaults.
std::optional<std::string_view> lookup_default(std::span<const DefaultEntry> defaults,
                                               std::string_view extension) {
  for (const auto& d : defaults) {
    if (text::ascii_iequals(d.extension, extension)) return std::string_view(d.content_type);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> ContentTypes::default_for(std::string_view extension) const {
  return lookup_default(defaults, extension);
}

std::optional<std::string_view> ContentTypes::get(const PartName& name) const {
  for (const auto& o : overrides) {
    if (o.part_name == name) return std::string_view(o.content_type);
  }
  if (auto ext = name.extension()) return default_for(*ext);
  return std::nullopt;
}

std::string ContentTypes::to_xml() const {
  std::string out(xml::XmlOut::kDeclaration);
  out.append("<Types xmlns=\"");
  out.append(kContentTypesNamespace);
  out.append("\">");
  for (const auto& d : defaults) {
    out.append("<Default");
    opc_text::append_attr(out, "Extension", d.extension);
    opc_text::append_attr(out, "ContentType", d.content_type);
    out.append("/>");
  }
  for (const auto& o : overrides) {
    out.append("<Override");
    opc_text::append_attr(out, "PartName", o.part_name.as_str());
    opc_text::append_attr(out, "ContentType", o.content_type);
    out.append("/>");
  }
  out.append("</Types>");
  return out;
}

// Starts from the given defaults and adds an override just for parts whose default is absent or
// names another type.
ContentTypes ContentTypes::regenerate(std::span<const DefaultEntry> given,
                                      std::span<const PartContentType> parts) {
  ContentTypes out;
  out.defaults.assign(given.begin(), given.end());
  // Relationship parts get no override from Package, so their type has to come from this default.
  // A given entry for the extension, in whatever case, is kept as it is.
  if (!lookup_default(out.defaults, "rels")) {
    out.defaults.push_back(DefaultEntry{"rels", std::string(kRelationshipsContentType)});
  }
  if (!lookup_default(out.defaults, "xml")) {
    out.defaults.push_back(DefaultEntry{"xml", "application/xml"});
  }
  // First default per folded extension: the defaults kept from an opened file
  // may be many, so no linear search per part.
  auto fold = [](std::string_view s) {
    std::string f(s);
    for (char& c : f) c = text::ascii_lower(c);
    return f;
  };
  base::HashMap<std::string, std::size_t> first;
  for (std::size_t i = 0; i < out.defaults.size(); ++i) {
    // emplace leaves an existing key alone, so a repeated extension keeps its first index, as in
    // lookup_default.
    first.emplace(fold(out.defaults[i].extension), i);
  }
  for (const auto& p : parts) {
    if (auto ext = p.part_name.extension()) {
      auto it = first.find(fold(*ext));
      // With xml mapped to application/xml, a part a.xml of that type needs no entry, while one of
      // another type falls through to an override.
      if (it != first.end() && out.defaults[it->second].content_type == p.content_type) continue;
    }
    out.overrides.push_back(OverrideEntry{p.part_name, std::string(p.content_type)});
  }
  return out;
}

}  // namespace fmt_ooxml::content_types
