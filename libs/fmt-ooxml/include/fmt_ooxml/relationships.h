#pragma once
// One relationships part: which targets a source refers to, by Id and type.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "fmt_ooxml/error.h"

namespace fmt_ooxml::relationships {

inline constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/package/2006/relationships";

struct Relationship {
  std::string id;
  std::string rel_type;
  std::string target;
  bool external = false;
};

class Relationships {
 public:
  Relationships() = default;

  static base::Result<Relationships, Error> parse(std::string_view part, std::string_view xml);

  // The first relationship with exactly this Id.
  const Relationship* get(std::string_view id) const;
  // Appends a relationship under a fresh "rId" Id and returns it.
  const Relationship& add_with_mode(std::string rel_type, std::string target, bool external);
  std::string to_xml() const;

  const std::vector<Relationship>& list() const { return list_; }
  std::vector<Relationship>::const_iterator begin() const { return list_.begin(); }
  std::vector<Relationship>::const_iterator end() const { return list_.end(); }
  std::size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }

 private:
  std::vector<Relationship> list_;
  // Largest "rId" number in use, kept so that adding stays constant time.
  std::optional<std::uint64_t> max_;
};

}  // namespace fmt_ooxml::relationships

namespace fmt_ooxml {
using relationships::Relationship;
using relationships::Relationships;
}  // namespace fmt_ooxml
