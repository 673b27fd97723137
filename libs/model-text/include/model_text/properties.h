/*
 * Carries document metadata as optional values, so a property that is absent stays distinct from
 * one that is present but empty.
 */
#pragma once
// Core and extended document properties.
#include <cstdint>
#include <optional>
#include <string>

namespace model_text::properties {

struct CoreProperties {
  std::optional<std::string> title;
  std::optional<std::string> subject;
  std::optional<std::string> creator;
  std::optional<std::string> keywords;
  std::optional<std::string> description;
  std::optional<std::string> category;
  std::optional<std::string> company;
  std::optional<std::string> last_modified_by;
  // Kept as text and compared as text, so two spellings of the same instant are unequal.
  std::optional<std::string> created;   // W3CDTF
  std::optional<std::string> modified;  // W3CDTF
  std::optional<std::uint32_t> revision;
  std::optional<std::uint32_t> pages;

  bool operator==(const CoreProperties&) const = default;
};

}  // namespace model_text::properties
