#pragma once
// Validated part names of a package. Compared, ordered and hashed without
// regard to ASCII letter case, but kept in the spelling they were made with.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "fmt_ooxml/error.h"

namespace fmt_ooxml::part_name {

struct RelsSource;

class PartName {
 public:
  static base::Result<PartName, Error> new_(std::string text);

  const std::string& as_str() const { return name_; }
  std::string zip_entry_name() const { return name_.substr(1); }
  // After the last '.' of the last segment; nothing without a '.'.
  std::optional<std::string_view> extension() const;
  PartName rels_part_name() const;
  // Nothing when this is not a relationships part name.
  std::optional<RelsSource> rels_source() const;
  base::Result<PartName, Error> resolve(std::string_view target) const;

  bool operator==(const PartName& o) const;
  bool operator!=(const PartName& o) const { return !(*this == o); }
  bool operator<(const PartName& o) const;
  std::uint64_t hash_value() const;

 private:
  explicit PartName(std::string s) : name_(std::move(s)) {}
  std::string name_;
};

// What a relationships part belongs to: the package itself or a part.
struct RelsSource {
  bool is_package = false;
  std::optional<PartName> part;  // set when !is_package
};

base::Result<PartName, Error> resolve_from(std::string_view base_folder, std::string_view target);

}  // namespace fmt_ooxml::part_name

namespace fmt_ooxml {
using part_name::PartName;
}
