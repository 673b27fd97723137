/*
 * Converts a document value to JSON by recursing through lists and maps, with plain substitutes
 * for the kinds JSON lacks.
 */
#include "mavo_internal/value_json.h"

#include <cmath>
#include <string>

namespace mavo_internal::value {

using mavo_common::MavoValue;
using mavo_common::value::ValueKind;

nlohmann::json to_json_value(const MavoValue& v) {
  switch (v.kind()) {
    case ValueKind::Null: return nullptr;
    case ValueKind::Bool: return *v.as_bool();
    case ValueKind::Double: {
      const double d = *v.as_double();
      // JSON has no NaN or infinity, so these become null.
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
    case ValueKind::I64: return *v.as_i64();
    case ValueKind::Binary: {
      nlohmann::json out = nlohmann::json::array();
      // Each byte becomes a number: bytes 1 and 255 give [1, 255].
      for (std::uint8_t b : **v.as_binary()) out.push_back(static_cast<int>(b));
      return out;
    }
    case ValueKind::String: return std::string(v.as_string()->as_str());
    case ValueKind::List: {
      nlohmann::json out = nlohmann::json::array();
      // Recursion is bounded by the nesting bound.
      for (const auto& e : **v.as_list()) out.push_back(to_json_value(e));
      return out;
    }
    case ValueKind::Map: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [k, e] : **v.as_map()) out[k] = to_json_value(e);
      return out;
    }
    case ValueKind::Container: {
      // A container is written as a prefixed id string; its contents are not followed.
      std::string s(mavo_common::kContainerValueStringPrefix);
      s += v.as_container()->to_string();
      return s;
    }
  }
  // Reached only if kind() matches none of the cases.
  return nullptr;
}

}  // namespace mavo_internal::value
