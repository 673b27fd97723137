#pragma once
// A change to a whole document as one resolved diff per container, in the
// order the containers entered it. Plain data: a copy is a deep copy.
#include <cstddef>
#include <functional>
#include <utility>
#include <variant>
#include <vector>

#include "base/hash_map.h"
#include "base/result.h"
#include "mavo_common/container_id.h"
#include "mavo_common/error.h"
#include "mavo_common/span.h"
#include "mavo_internal/event/diff.h"
#include "mavo_internal/version/frontiers.h"

namespace mavo_internal::undo {

using event::Diff;
using mavo_common::ContainerID;
using mavo_common::IdSpan;
using mavo_common::error::MavoError;
using version::Frontiers;

class DiffBatch {
 public:
  // Each container once; exactly the keys of `diffs`.
  std::vector<ContainerID> order;
  base::HashMap<ContainerID, Diff> diffs;

  // Consumes events of one diff calculation; a container seen twice stops
  // the program.
  static DiffBatch from_changes(std::vector<event::DocDiff> changes);

  bool is_empty() const { return order.empty(); }
  std::size_t size() const { return order.size(); }
  const Diff* get(const ContainerID& id) const;

  // This batch, then `other`.
  void compose(const DiffBatch& other);
  // Rewrites every diff so that it applies after `other`.
  void transform(const DiffBatch& other, bool left_prior);
  // (id, diff) in `order`.
  std::vector<std::pair<const ContainerID*, const Diff*>> iter() const;

  // Composes `diff` after what the batch holds for `id`, or appends it.
  void compose_diff(const ContainerID& id, const Diff& diff);
  // Drops the container's diff and its place in `order`.
  void remove(const ContainerID& id);
  // Empties both fields.
  void clear();
};

// The diff a batch takes from a container diff of an event: its own diff,
// the kept change's diff, or none (the kept change says leave it out).
const Diff* chosen_diff(const event::ContainerDiff& change);

// What happened after the last undone span: the latest version, or the
// remote changes composed since.
using AfterLastSpan = std::variant<Frontiers, DiffBatch>;

// from -> to: the batch that turns the document at `from` into the document
// at `to`.
using CalcDiff = std::function<base::Result<DiffBatch, MavoError>(const Frontiers& from, const Frontiers& to)>;
using OnLastDiff = std::function<void(const DiffBatch&)>;

// The inverse of a run of spans (each with the frontiers it was based on),
// moved past everything that happened after each span. A failure of
// `calc_diff` is returned as it is.
base::Result<DiffBatch, MavoError> undo(const std::vector<std::pair<IdSpan, Frontiers>>& spans,
                                        const AfterLastSpan& last, const CalcDiff& calc_diff,
                                        const OnLastDiff& on_last_diff);

}  // namespace mavo_internal::undo
