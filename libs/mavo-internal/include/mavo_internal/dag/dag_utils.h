/*
 * Forwards its calls unchanged to the free search templates, taking the graph as the first
 * argument instead of the last; it keeps no state of its own, and errors from a failed node lookup
 * come back to the caller as they are.
 */
#pragma once
// The graph searches, bound to a graph's node lookup.
#include "mavo_internal/dag/critical_version.h"
#include "mavo_internal/dag/find_meet.h"

namespace mavo_internal::dag {

struct DagUtils {
  template <class G>
  static base::Result<MeetAndMode, MavoError> try_find_meet_and_mode(const G& graph,
                                                                     const Frontiers& left,
                                                                     const Frontiers& right) {
    return _find_meet_and_mode(left, right, graph);
  }
  template <class G>
  static base::Result<std::optional<ID>, MavoError> try_latest_single_head_critical_version(
      const G& graph, const Frontiers& a, const Frontiers& b) {
    return latest_single_head_critical_version(a, b, graph);
  }
};

}  // namespace mavo_internal::dag
