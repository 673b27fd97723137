#pragma once
// The text container of a page's first paragraph: where a replica's
// keystrokes go in the benchmarks.
#include <optional>
#include <variant>

#include "mavo/mavo.h"

namespace notes_bench {

inline std::optional<mavo::MavoText> first_text(mavo::MavoDoc& d) {
  auto container = [](auto v) -> std::optional<mavo::Container> {
    if (!v || !*v || !std::holds_alternative<mavo::Container>(**v)) return std::nullopt;
    return std::get<mavo::Container>(std::move(**v));
  };
  auto root = d.get_map("doc");
  if (!root) return std::nullopt;
  auto kids = container(root->get("children"));
  if (!kids || !std::holds_alternative<mavo::MavoList>(*kids)) return std::nullopt;
  auto first = std::get<mavo::MavoList>(*kids).handler().get_(0);
  if (!first || !*first) return std::nullopt;
  auto para = mavo::to_value_or_container(**first);
  if (!std::holds_alternative<mavo::Container>(para)) return std::nullopt;
  const auto* map = std::get_if<mavo::MavoMap>(&std::get<mavo::Container>(para));
  if (!map) return std::nullopt;
  auto inline_kids = container(map->get("children"));
  if (!inline_kids || !std::holds_alternative<mavo::MavoList>(*inline_kids)) return std::nullopt;
  auto text = std::get<mavo::MavoList>(*inline_kids).handler().get_(0);
  if (!text || !*text) return std::nullopt;
  auto t = mavo::to_value_or_container(**text);
  if (!std::holds_alternative<mavo::Container>(t)) return std::nullopt;
  const auto* found = std::get_if<mavo::MavoText>(&std::get<mavo::Container>(t));
  if (!found) return std::nullopt;
  return *found;
}

}  // namespace notes_bench
