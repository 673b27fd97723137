#pragma once
// Aligning full-state diffs: given the diff that builds a container's wanted
// content from nothing and the one that builds its present content, the diff
// that turns the present into the wanted, keeping equal items, text and
// nodes (and so their child containers) in place.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "base/hash_map.h"
#include "mavo_common/container_id.h"
#include "mavo_common/container_type.h"
#include "mavo_internal/event/diff.h"
#include "mavo_internal/event/text_meta.h"
#include "mavo_internal/handler/value_or_handler.h"

namespace mavo_internal::handler::full_state {

using mavo_common::ContainerID;
using mavo_common::ContainerType;

// Child containers the caller must not recreate: alignment left them where
// they are.
using KeptContainers = base::HashSet<ContainerID>;

// A piece of text with one attribute map; both views into the delta it came
// from.
struct Run {
  std::string_view text;  // UTF-8
  const event::TextMeta* attrs = nullptr;
};

// The diff to replay on a container of kind `kind` whose content `current`
// builds so that it becomes what `target` builds; none when nothing needs to
// change. Diffs of the wrong shape (not full-state, or of different kinds)
// give a copy of `target`.
std::optional<event::Diff> align_full_state(ContainerType kind, const event::Diff& target,
                                            event::Diff current, KeptContainers& kept);
// The same for the container of `handler` (its kind is what counts).
std::optional<event::Diff> align_full_state(const Handler& handler, const event::Diff& target,
                                            event::Diff current, KeptContainers& kept);

// The inserted items of a delta in order; none when it retains or deletes.
std::optional<std::vector<const ValueOrHandler*>> list_items(const delta::ListDeltaRope& d);

// The inserted runs of a delta in order; none when it retains or deletes.
std::optional<std::vector<Run>> text_runs(const delta::TextDeltaRope& d);

// The parts of `runs`, laid end to end, inside the byte range [start, end),
// each with its run's attributes. A cut inside a character stops the program.
std::vector<Run> slice_runs(const std::vector<Run>& runs, std::size_t start, std::size_t end);

// Appends retains over the text that `current` and `target` both cover,
// cut at every run boundary of either, each carrying the attribute changes
// from current to target (a key target lacks becomes null).
void push_restyled_retain(delta::TextDeltaRope& out, const std::vector<Run>& current,
                          const std::vector<Run>& target);

}  // namespace mavo_internal::handler::full_state
