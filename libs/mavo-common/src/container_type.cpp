/*
 * Maps container types to their text names and back. A type without a name is written with its
 * numeric code, as in "Unknown(42)", and the parser feeds the number in the parentheses to
 * from_type_code, so such types survive a trip through text.
 */
#include "mavo_common/container_type.h"

#include <fmt/format.h>

#include "mavo_common/error.h"

namespace mavo_common {

std::string ContainerType::to_string() const {
  switch (kind_) {
    case Kind::Text: return "Text";
    case Kind::Map: return "Map";
    case Kind::List: return "List";
    case Kind::MovableList: return "MovableList";
    case Kind::Tree: return "Tree";
    case Kind::Counter: return "Counter";
    case Kind::Unknown: break;
  }
  return fmt::format("Unknown({})", unknown_code_);
}

base::Result<ContainerType, error::MavoError> ContainerType::try_from_str(std::string_view text) {
  struct Name { std::string_view upper, lower; ContainerType type; };
  static constexpr Name kNames[] = {
      {"Map", "map", ContainerType(Kind::Map)},
      {"List", "list", ContainerType(Kind::List)},
      {"Text", "text", ContainerType(Kind::Text)},
      {"Tree", "tree", ContainerType(Kind::Tree)},
      {"Counter", "counter", ContainerType(Kind::Counter)},
      {"MovableList", "movableList", ContainerType(Kind::MovableList)},
  };
  // Matching is exact: "MovableList" and "movableList" are found, but "movablelist" is not.
  for (const auto& n : kNames) {
    if (text == n.upper || text == n.lower) return n.type;
  }
  const auto unknown = [&] {
    return base::Err(error::MavoError::DecodeError(fmt::format(
        "Unknown container type \"{}\". The valid options are Map|List|Text|Tree|MovableList.",
        text)));
  };
  if (text.empty() || text.back() != ')') return unknown();
  const auto open = text.find('(');
  if (open == std::string_view::npos) {
    return base::Err(
        error::MavoError::DecodeError(fmt::format("Invalid container type string \"{}\"", text)));
  }
  // The last character is ')', so any '(' found lies before it and the length cannot wrap below
  // zero. For "Unknown(42)", open is 7 and the length is 11 - 7 - 2 = 2.
  std::string_view digits = text.substr(open + 1, text.size() - open - 2);
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return unknown();
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return unknown();
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps value at 2559 or less, so it cannot overflow however long the
    // digit run is.
    if (value > 255) return unknown();
  }
  return from_type_code(static_cast<std::uint8_t>(value));
}

}  // namespace mavo_common
