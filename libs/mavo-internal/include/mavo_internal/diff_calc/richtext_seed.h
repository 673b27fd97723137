#pragma once
// Seeds a rich-text tracker with the text of a shallow root: its characters
// as unknown content and its style markers as anchors, each under the id it
// had in the history, so that later ops find their targets.
#include <cstddef>
#include <utility>
#include <vector>

#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_internal/container/richtext/richtext_state/richtext_state_chunk.h"
#include "mavo_internal/container/richtext/style_op.h"
#include "mavo_internal/container/richtext/tracker.h"
#include "mavo_internal/container_idx.h"
#include "mavo_internal/version.h"

namespace mavo_internal::oplog {
class OpLog;
}  // namespace mavo_internal::oplog

namespace mavo_internal::diff_calc {

// The styles of a text tracker: the index of a pair is the style index of its
// anchors; the position is where the end anchor belongs, minus one.
using RichtextStyles = std::vector<std::pair<container::richtext::StyleOp, std::size_t>>;

// The version to seed at: vv when it is strictly below the root version,
// else the root version.
version::VersionVector seed_version(const version::VersionVector& vv, const version::VersionVector& root_vv);

// Replaces the tracker and the styles with the chunks' content below
// `seed_vv`, in the chunks' document order.
void seed_tracker_from_chunks(const std::vector<container::richtext::richtext_state::RichtextStateChunk>& chunks,
                              const version::VersionVector& seed_vv, container::richtext::tracker::Tracker& tracker,
                              RichtextStyles& styles);

// Does nothing when the op log has no shallow root.
base::Result<void, mavo_common::MavoError> seed_tracker_from_shallow_root(
    ContainerIdx idx, const oplog::OpLog& log, container::richtext::tracker::Tracker& tracker, RichtextStyles& styles,
    const version::VersionVector& vv);

}  // namespace mavo_internal::diff_calc
