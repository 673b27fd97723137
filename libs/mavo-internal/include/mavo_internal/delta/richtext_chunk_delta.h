#pragma once
// The rich-text state's chunk delta: chunks without attributes.
#include "mavo_delta/delta_rope.h"
#include "mavo_delta/iter.h"
#include "mavo_internal/container/richtext/richtext_state/richtext_state_chunk.h"

namespace mavo_internal::delta {

using RichtextChunkRope = mavo_delta::DeltaRope<container::richtext::richtext_state::RichtextStateChunk,
                                                mavo_delta::EmptyAttr>;
using RichtextChunkItem = RichtextChunkRope::Item;
using RichtextChunkIter =
    mavo_delta::iter::Iter<container::richtext::richtext_state::RichtextStateChunk,
                           mavo_delta::EmptyAttr>;

}  // namespace mavo_internal::delta
