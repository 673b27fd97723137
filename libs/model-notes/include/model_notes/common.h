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

}  // namespace model_notes
