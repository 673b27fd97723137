/*
 * Tests the strict reader through its public functions: what it accepts, what it refuses and with
 * which words. The nesting tests step across the bound by one level, first the default and then
 * one chosen by the caller. Fault texts of the library's own are compared in full where they are
 * built directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/limits.h"
#include "strict_json/strict_json.h"

namespace strict_json {
namespace {

TEST(StrictJson, ReadsTheValueModel) {
  auto v = parse(R"({"b":[1,-2,2.5,"x",null,true],"a":{}})");
  ASSERT_TRUE(v.has_value()) << v.error().message;
  // Objects are kept sorted by key, so "a" comes out before "b" although it was read second.
  EXPECT_EQ(v->dump(), R"({"a":{},"b":[1,-2,2.5,"x",null,true]})");
  EXPECT_TRUE((*v)["b"][0].is_number_unsigned());
  EXPECT_TRUE((*v)["b"][1].is_number_integer());
}

TEST(StrictJson, Refusals) {
  struct Case { std::string text; std::string_view fault; };
  const Case cases[] = {
      {R"({"a":1,"a":2})", "duplicate field `a`"},
      {R"([{"k":{"x":1,"x":1}}])", "duplicate field `x`"},
      {"{\"a\":\"\xff\"}", "parse error"},
      {"[1,", "parse error"},
      {"1 2", "parse error"},
      {"", "parse error"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    // Only a fragment is looked for, because the parser's own messages also carry details such as
    // the position.
    EXPECT_NE(v.error().message.find(c.fault), std::string::npos) << v.error().message;
  }
  // The same key in two objects is no duplicate.
  EXPECT_TRUE(parse(R"([{"a":1},{"a":2}])").has_value());
}

TEST(StrictJson, NestingBound) {
  // n levels must pass and n + 1 must fail, which catches a bound that is off by one.
  const std::size_t n = base::kMaxNestingDepth;
  EXPECT_TRUE(parse(std::string(n, '[') + std::string(n, ']')).has_value());
  auto deep = parse(std::string(n + 1, '[') + std::string(n + 1, ']'));
  ASSERT_FALSE(deep.has_value());
  EXPECT_NE(deep.error().message.find("deeper"), std::string::npos);
  // Far deeper input is refused without recursion.
  EXPECT_FALSE(parse(std::string(200000, '[')).has_value());
}

TEST(StrictJson, FaultTexts) {
  using nlohmann::json;
  EXPECT_EQ(invalid_type(json(-1), "u64").message, "invalid type: integer `-1`, expected u64");
  EXPECT_EQ(invalid_type(json("x"), "a string").message,
            "invalid type: string \"x\", expected a string");
  EXPECT_EQ(invalid_length(3, "struct W with 4 elements").message,
            "invalid length 3, expected struct W with 4 elements");
  EXPECT_EQ(unknown_variant("HTML", {"md", "html"}).message,
            "unknown variant `HTML`, expected one of `md`, `html`");
  EXPECT_FALSE(read_u64(json(1.0)).has_value());
  EXPECT_FALSE(read_u64(json(-3)).has_value());
  // The largest 64-bit value shows that the number does not pass through a signed integer or a
  // double, which could not hold it exactly.
  EXPECT_EQ(read_u64(json(18446744073709551615ull)).value(), 18446744073709551615ull);
  EXPECT_FALSE(read_string(json(nullptr)).has_value());
}

}  // namespace
}  // namespace strict_json

TEST(StrictJson, ChosenNestingBound) {
  auto nest = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(strict_json::parse(nest(127), 127));
  EXPECT_FALSE(strict_json::parse(nest(128), 127));
  // The same 128 levels pass under the default bound, so the refusal above came from the argument
  // alone.
  EXPECT_TRUE(strict_json::parse(nest(128)));
}
