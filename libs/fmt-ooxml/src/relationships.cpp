/*
 * Reads a relationships part into a list, looks entries up by Id, adds entries under fresh Ids and
 * writes the list back as XML. Reading and adding both maintain max_, the largest number among Ids
 * of the form rId<n>, so a new Id normally needs no scan of the list. Ids of another form are kept
 * but play no part in numbering. Entries are written in the order in which they were read or
 * added.
 */
#include "fmt_ooxml/relationships.h"

#include <algorithm>
#include <limits>

#include "fmt_ooxml/xml.h"
#include "opc_text.h"
#include "text.h"

namespace fmt_ooxml::relationships {
namespace {

// The number of an Id "rId<n>": an optional '+' and decimal digits that fit
// 64 bits, nothing else.
std::optional<std::uint64_t> rid_number(std::string_view id) {
  // The length test also guarantees that n[0] below exists. Leading zeros are accepted, so
  // "rId007" and "rId+7" both count as 7.
  if (id.size() <= 3 || id.substr(0, 3) != "rId") return std::nullopt;
  std::string_view n = id.substr(3);
  if (n[0] == '+') n.remove_prefix(1);
  if (n.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : n) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as the product could wrap. With v at 1844674407370955161, a digit
    // 5 still fits and a 6 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

// Matches elements by local name at whatever depth they stand; part only labels the errors.
base::Result<Relationships, Error> Relationships::parse(std::string_view part,
                                                        std::string_view bytes) {
  xml::Reader reader(bytes);
  Relationships out;
  for (;;) {
    auto ev = reader.next();
    if (!ev) {
      if (ev.error().kind == xml::ReaderError::Kind::TooDeep) {
        return base::Err(Error::limit(std::string(part) + ": " + ev.error().message));
      }
      return base::Err(Error::xml(std::string(part), ev.error().message));
    }
    if (ev->kind == xml::EventKind::Eof) break;
    if (ev->kind != xml::EventKind::Start && ev->kind != xml::EventKind::Empty) continue;
    if (text::local_part(ev->tag.name()) != "Relationship") continue;
    auto id = xml::attr_local(ev->tag, "Id");
    auto type = xml::attr_local(ev->tag, "Type");
    auto target = xml::attr_local(ev->tag, "Target");
    // attr_local also returns nothing for a value it cannot decode, so that case ends here too.
    if (!id || !type || !target) {
      return base::Err(Error::malformed(std::string(part), "Relationship without Id/Type/Target"));
    }
    bool external = false;
    if (auto mode = xml::attr_local(ev->tag, "TargetMode")) {
      if (*mode == "External") {
        external = true;
      } else if (*mode != "Internal") {
        return base::Err(
            Error::malformed(std::string(part), "unknown TargetMode " + error::quoted(*mode)));
      }
    }
    // Has to run before id is moved into the list below.
    if (auto n = rid_number(*id); n && (!out.max_ || *n > *out.max_)) out.max_ = n;
    out.list_.push_back(
        Relationship{std::move(*id), std::move(*type), std::move(*target), external});
  }
  return out;
}

// The match is case-sensitive, and the first entry wins if an Id is repeated. The pointer refers
// into list_, so do not hold it across an add.
const Relationship* Relationships::get(std::string_view id) const {
  for (const auto& r : list_) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

// Gaps are not filled: after rId1 and rId7 the new Id is rId8. Without a numbered Id in the list,
// rId1 cannot clash.
const Relationship& Relationships::add_with_mode(std::string rel_type, std::string target,
                                                 bool external) {
  const std::optional<std::uint64_t> max = max_;
  std::string id;
  if (!max) {
    id = "rId1";
  } else if (*max < std::numeric_limits<std::uint64_t>::max()) {
    id = "rId" + std::to_string(*max + 1);
  } else {
    // The largest number has no successor: take the first unused one instead
    // of wrapping around to a duplicate.
    std::uint64_t n = 1;
    // Compares numbers, not text, so an existing "rId01" also makes 1 count as taken.
    while (std::any_of(list_.begin(), list_.end(),
                       [&](const Relationship& r) { return rid_number(r.id) == n; })) {
      ++n;
    }
    id = "rId" + std::to_string(n);
  }
  // In the fallback case the new number is smaller, so max_ stays at the limit and the next add
  // searches again.
  if (auto n = rid_number(id); n && (!max_ || *n > *max_)) max_ = n;
  list_.push_back(Relationship{std::move(id), std::move(rel_type), std::move(target), external});
  return list_.back();
}

std::string Relationships::to_xml() const {
  std::string out(xml::XmlOut::kDeclaration);
  out.append("<Relationships xmlns=\"");
  out.append(kRelationshipsNamespace);
  out.append("\">");
  for (const auto& r : list_) {
    out.append("<Relationship");
    opc_text::append_attr(out, "Id", r.id);
    opc_text::append_attr(out, "Type", r.rel_type);
    opc_text::append_attr(out, "Target", r.target);
    // Internal targets get no attribute, and parse reads its absence as internal.
    if (r.external) out.append(" TargetMode=\"External\"");
    out.append("/>");
  }
  out.append("</Relationships>");
  return out;
}

}  // namespace fmt_ooxml::relationships
