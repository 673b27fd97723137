#pragma once
// The document state's event journal: applied diffs of one origin and
// trigger form a batch, turned into one document event on request.
#include <functional>
#include <optional>
#include <vector>

#include "mavo_internal/arena.h"
#include "mavo_internal/event/diff.h"
#include "mavo_internal/version/frontiers.h"

namespace mavo_internal::state {

using event::DocDiff;
using event::InternalDocDiff;

struct EventRecorder {
  // Where the open batch starts; none while not recording.
  std::optional<version::Frontiers> batch_start;
  // The open batch, oldest first; every entry has the same trigger.
  std::vector<InternalDocDiff> journal;
  // Converted batches waiting for the document, oldest first.
  std::vector<DocDiff> pending_events;
  bool recording = false;
};

// The path of a live container from its root; none when it is not alive.
using PathOf = std::function<std::optional<event::Path>(ContainerIdx)>;

// One event from the journal entries of a batch: per container the
// composition of its diffs, containers without a path left out, parents
// before children.
DocDiff diffs_to_event(std::vector<InternalDocDiff> diffs, version::Frontiers from,
                       const SharedArena& arena, const PathOf& path_of);

}  // namespace mavo_internal::state
