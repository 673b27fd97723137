#pragma once
// A whole OPC package in memory: parts with content types, the relationships
// of the package and of each part, and the content-type defaults it came with.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hash_map.h"
#include "base/result.h"
#include "fmt_ooxml/content_types.h"
#include "fmt_ooxml/error.h"
#include "fmt_ooxml/part_name.h"
#include "fmt_ooxml/relationships.h"

namespace fmt_ooxml::package {

inline constexpr std::string_view kOfficeDocumentTransitional =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr std::string_view kOfficeDocumentStrict =
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument";

// Caps on what opening reads, so that a crafted archive fails with
// Error::Limit instead of exhausting memory. Element nesting is capped by
// xml::kMaxDepth.
struct OpenLimits {
  std::size_t max_entries = 100'000;
  std::uint64_t max_part_size = 256ULL << 20;   // inflated bytes of one entry
  std::uint64_t max_total_size = 1ULL << 30;    // inflated bytes of all entries
};

struct Part {
  std::string content_type;
  Bytes data;
};

class Package {
 public:
  Package() = default;

  static base::Result<Package, Error> open(std::span<const std::uint8_t> bytes,
                                           const OpenLimits& limits = {});
  base::Result<Bytes, Error> write() const;

  const Part* part(const PartName& name) const;
  // Replaces a part of an equal name in place (returning the old one) or appends.
  std::optional<Part> insert_part(PartName name, std::string content_type, Bytes data);
  std::optional<Part> insert_part(PartName name, std::string content_type, std::string_view data) {
    return insert_part(std::move(name), std::move(content_type), Bytes(data.begin(), data.end()));
  }
  const Relationships* relationships(const PartName& source) const;
  std::optional<Relationships> set_relationships(PartName source, Relationships rels);
  Relationships& package_relationships_mut();
  std::optional<PartName> main_document_part() const;
  ContentTypes content_types() const;

  const std::vector<std::pair<PartName, Part>>& parts() const { return parts_; }
  const std::vector<DefaultEntry>& defaults() const { return defaults_; }
  const std::optional<Relationships>& package_relationships() const { return package_rels_; }
  const std::map<PartName, Relationships>& part_relationships() const { return part_rels_; }

 private:
  std::vector<std::pair<PartName, Part>> parts_;
  base::HashMap<PartName, std::size_t> index_;  // position in parts_
  std::vector<DefaultEntry> defaults_;
  std::optional<Relationships> package_rels_;
  std::map<PartName, Relationships> part_rels_;
};

}  // namespace fmt_ooxml::package

namespace fmt_ooxml {
using package::OpenLimits;
using package::Package;
using package::Part;
}  // namespace fmt_ooxml
