#pragma once
// The JSON form of a value, as the notes model receives it.
#include <nlohmann/json.hpp>

#include "mavo_common/value.h"

namespace mavo_internal::value {

// null, true/false, numbers (a NaN or infinite double becomes null), byte
// arrays as arrays of 0..255, strings, arrays, objects (members ordered by key
// bytes), and container ids as the container-value string "🧩:cid:...".
// Cannot fail: values nest no deeper than the nesting bound.
nlohmann::json to_json_value(const mavo_common::MavoValue& v);

}  // namespace mavo_internal::value
