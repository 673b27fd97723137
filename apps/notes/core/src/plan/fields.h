#pragma once
// The typed readers' one pass over an object's keys.
#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "strict_json/strict_json.h"

namespace notes_core::plan::detail {

using Ok = base::Result<void, strict_json::Error>;

// `on(key, value)` reads the field it knows and marks it seen; the required
// names are checked afterwards, in order.
template <std::size_t N, class F>
Ok read_fields(const nlohmann::json& v, std::string_view expected, const std::array<std::string_view, N>& required,
               std::array<bool, N>& seen, F&& on) {
  if (!v.is_object()) return base::Err(strict_json::invalid_type(v, expected));
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto r = on(it.key(), it.value());
    if (!r) return base::Err(std::move(r).error());
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i]) return base::Err(strict_json::missing_field(required[i]));
  }
  return {};
}

}  // namespace notes_core::plan::detail
