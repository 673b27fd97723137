#pragma once
// A JSON reader for outside requests and plans: nlohmann's value model, read
// through its SAX parser so that a key given twice in one object is refused
// and nesting stays within base::kMaxNestingDepth (the value model recurses
// on copy, dump and compare).
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace strict_json {

struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
  const std::string& to_string() const { return message; }
};

base::Result<nlohmann::json, Error> parse(std::string_view text);
// The same with arrays and objects nested at most `max_depth` levels (at
// most base::kMaxNestingDepth).
base::Result<nlohmann::json, Error> parse(std::string_view text, std::size_t max_depth);

// The reader's fault texts, for the typed readers built on the value model.
std::string describe(const nlohmann::json& v);
Error invalid_type(const nlohmann::json& got, std::string_view expected);
Error invalid_length(std::size_t got, std::string_view expected);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
// `expected` lists the accepted names, each written `name`.
Error unknown_variant(std::string_view got, std::initializer_list<std::string_view> expected);
Error unknown_variant(std::string_view got, std::span<const std::string_view> expected);
// A value of the right JSON type outside the accepted range.
Error invalid_value(const nlohmann::json& got, std::string_view expected);

// Readers of single values; null is refused wherever a value is required.
base::Result<std::string, Error> read_string(const nlohmann::json& v);
base::Result<std::uint64_t, Error> read_u64(const nlohmann::json& v);

}  // namespace strict_json
