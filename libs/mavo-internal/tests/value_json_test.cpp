/*
 * Pins the JSON form of engine values. A table compares the dumped text for one or more samples of
 * each kind, a container id is turned to its string form and parsed back, and a list nested to the
 * engine's depth limit is converted whole. The comparisons are on exact text, so number
 * formatting, escaping and member order are part of what is fixed here.
 */
#include "mavo_internal/value_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/limits.h"

namespace {

using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::MavoListValue;
using mavo_common::MavoMapValue;
using mavo_common::MavoValue;
using mavo_internal::value::to_json_value;

MavoValue list_of(std::vector<MavoValue> items) {
  return MavoValue::from(MavoListValue::from(std::move(items)));
}

TEST(ValueJson, EachVariant) {
  struct Case {
    const char* name;
    MavoValue value;
    const char* json;
  };
  // JSON has no NaN or infinity, so both become null. Map members are sorted by key bytes: "Z"
  // (0x5A) comes before "a" (0x61), and the two-byte key starting with 0xC3 comes last.
  const Case cases[] = {
      {"null", MavoValue(), "null"},
      {"bool", MavoValue::from(true), "true"},
      {"double", MavoValue::from(1.5), "1.5"},
      {"nan", MavoValue::from(std::numeric_limits<double>::quiet_NaN()), "null"},
      {"infinity", MavoValue::from(-std::numeric_limits<double>::infinity()), "null"},
      {"integer", MavoValue::from(std::numeric_limits<std::int64_t>::min()),
       "-9223372036854775808"},
      {"binary", MavoValue::from(std::vector<std::uint8_t>{1, 2, 255}), "[1,2,255]"},
      {"string", MavoValue::from("a\"b"), "\"a\\\"b\""},
      {"list", list_of({MavoValue::from(1), MavoValue(), list_of({})}), "[1,null,[]]"},
      {"map members by key bytes",
       MavoValue::from(MavoMapValue::from_iter({{"b", MavoValue::from(1)},
                                                {"\xc3\xa9", MavoValue::from(3)},
                                                {"a", MavoValue::from(2)},
                                                {"Z", MavoValue::from(0)}})),
       "{\"Z\":0,\"a\":2,\"b\":1,\"\xc3\xa9\":3}"},
      {"root container", MavoValue::from(ContainerID::new_root("notes", ContainerType::Map)),
       "\"\xF0\x9F\xA7\xA9:cid:root-notes:Map\""},
      {"normal container",
       MavoValue::from(ContainerID::new_normal(mavo_common::ID(7, 3), ContainerType::Text)),
       "\"\xF0\x9F\xA7\xA9:cid:3@7:Text\""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json_value(c.value).dump(), c.json) << c.name;
}

TEST(ValueJson, ContainerStringReadsBackAsTheId) {
  // The name holds a colon, which also separates the parts of the id's string form, so parsing
  // must not cut the name at it.
  const auto id = ContainerID::new_root("a:b", ContainerType::List);
  const auto j = to_json_value(MavoValue::from(id));
  auto back = ContainerID::try_from_mavo_value_string(j.get<std::string>());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, id);
}

TEST(ValueJson, DeepestValueConverts) {
  MavoValue v = MavoValue::from(1);
  for (std::size_t i = 0; i < base::kMaxNestingDepth; ++i) v = list_of({std::move(v)});
  const auto j = to_json_value(v);
  const std::string text = j.dump();
  // Each level adds one opening and one closing bracket around the single digit.
  EXPECT_EQ(text.size(), 2 * base::kMaxNestingDepth + 1);
  // The opening brackets fill the first kMaxNestingDepth places, so the digit sits right after
  // them with the innermost pair around it.
  EXPECT_EQ(text.substr(base::kMaxNestingDepth - 1, 3), "[1]");
}

}  // namespace
