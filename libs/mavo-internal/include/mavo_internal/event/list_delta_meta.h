#pragma once
// The attribute of list delta items.
#include <string>

namespace mavo_internal::event {

struct ListDeltaMeta {
  // The insertion carries a movable-list element to its new place.
  bool from_move = false;

  void compose(const ListDeltaMeta& other) { from_move = from_move || other.from_move; }
  bool is_empty() const { return !from_move; }
  bool operator==(const ListDeltaMeta&) const = default;
  std::string debug() const {
    return from_move ? "ListDeltaMeta { from_move: true }" : "ListDeltaMeta { from_move: false }";
  }
};

}  // namespace mavo_internal::event
