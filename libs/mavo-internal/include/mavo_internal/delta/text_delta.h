#pragma once
// The text delta: string slices with style attributes.
#include "mavo_delta/builder.h"
#include "mavo_delta/delta_rope.h"
#include "mavo_delta/iter.h"
#include "mavo_internal/event/text_meta.h"
#include "mavo_internal/utils/string_slice.h"

namespace mavo_internal::delta {

using TextDeltaRope = mavo_delta::DeltaRope<utils::StringSlice, event::TextMeta>;
using TextDeltaItem = TextDeltaRope::Item;
using TextDeltaBuilder = mavo_delta::DeltaRopeBuilder<utils::StringSlice, event::TextMeta>;
using TextDeltaIter = mavo_delta::iter::Iter<utils::StringSlice, event::TextMeta>;

}  // namespace mavo_internal::delta
