/*
 * Walks from a document to the text container that the benchmarks type into: root map "doc", its
 * "children" list, the first block's "children", then item 0. Each helper takes an optional and
 * passes an empty one on, so first_text checks nothing between steps and returns nullopt when a
 * level is absent or of another kind.
 */
#pragma once
// The text container of a page's first paragraph: where a replica's
// keystrokes go in the benchmarks.
#include <cstddef>
#include <optional>
#include <variant>

#include "mavo/mavo.h"

namespace notes_bench {

namespace detail {

template <class C>
std::optional<C> as(const mavo::ValueOrContainer& v) {
  const auto* c = std::get_if<mavo::Container>(&v);
  const C* found = c ? std::get_if<C>(c) : nullptr;
  return found ? std::optional<C>(*found) : std::nullopt;
}

template <class C>
std::optional<C> in_map(const std::optional<mavo::MavoMap>& m, const char* key) {
  if (!m) return std::nullopt;
  auto v = m->get(key);
  return v && *v ? as<C>(**v) : std::nullopt;
}

template <class C>
std::optional<C> in_list(const std::optional<mavo::MavoList>& l, std::size_t i) {
  if (!l) return std::nullopt;
  // The list is asked through its handler, whose result still needs to_value_or_container before
  // as can test its kind.
  auto v = l->handler().get_(i);
  return v && *v ? as<C>(mavo::to_value_or_container(**v)) : std::nullopt;
}

}  // namespace detail

inline std::optional<mavo::MavoText> first_text(mavo::MavoDoc& d) {
  using namespace detail;
  auto blocks = in_map<mavo::MavoList>(d.get_map("doc"), "children");
  auto inline_nodes = in_map<mavo::MavoList>(in_list<mavo::MavoMap>(blocks, 0), "children");
  return in_list<mavo::MavoText>(inline_nodes, 0);
}

}  // namespace notes_bench
