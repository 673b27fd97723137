#pragma once
// What the notebook and page documents share: the commit rule, lenient
// readers of stored values and the JSON-to-engine value conversion.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mavo/mavo.h"
#include "model_notes/error.h"

namespace model_notes {

// floor(ms / 1000), rounding toward negative infinity.
std::int64_t floor_seconds(std::int64_t ms);

// Commits the pending operations as one change stamped floor(ms / 1000)
// seconds. Nothing pending records nothing.
void commit_at(mavo::MavoDoc& doc, std::int64_t ms);

// The string under `key`, when the stored value is a string.
std::optional<std::string> get_str(const mavo::MavoMap& map, std::string_view key);

// The number rule of stored values: an integer as it is, a double truncated
// toward zero and saturated (NaN gives 0), anything else none.
std::optional<std::int64_t> number_of(const mavo::MavoValue& v);
// A string value's text, else none.
std::optional<std::string> string_of(const mavo::MavoValue& v);

// JSON to an engine value; never fails. Values nested deeper than the
// engine takes become null (strict_json's reader never yields them).
mavo::MavoValue json_to_mavo(const nlohmann::json& v);

// A plain value of a map (not a child container), else none.
std::optional<mavo::MavoValue> plain_value(const mavo::MavoMap& map, std::string_view key);

// The entries of a map value, else null.
const mavo_common::value::ValueMap* as_value_map(const mavo::MavoValue& v);
// The string under `key` of a map value, when it is a string.
std::optional<std::string> str_of(const mavo_common::value::ValueMap& m, const char* key);

// Calls `f` with the value of every map in the root list `name`, in order;
// other entries are skipped, as stored records from other devices may be odd.
template <class F>
void for_each_map_in_list(const mavo::MavoDoc& doc, const char* name, F&& f) {
  auto list = *const_cast<mavo::MavoDoc&>(doc).get_list(name);
  auto n = list.len();
  if (!n) return;
  for (std::size_t i = 0; i < *n; ++i) {
    auto e = list.handler().get_(i);
    if (!e || !*e) continue;
    const auto* h = (*e)->as_handler();
    if (!h || !h->as_map()) continue;
    auto value = h->as_map()->get_value();
    if (!value) continue;
    if (const auto* m = as_value_map(*value)) f(*m);
  }
}

}  // namespace model_notes
