#pragma once
// One insert of a text's delta as the text handler returns it.
#include <optional>
#include <string>

#include "mavo_common/value.h"

namespace mavo_internal::handler {

struct TextDelta {
  std::string insert;
  std::optional<mavo_common::value::MavoMap> attributes;
  friend bool operator==(const TextDelta& a, const TextDelta& b) {
    if (a.insert != b.insert || a.attributes.has_value() != b.attributes.has_value()) return false;
    return !a.attributes || *a.attributes == *b.attributes;
  }
};

}  // namespace mavo_internal::handler
