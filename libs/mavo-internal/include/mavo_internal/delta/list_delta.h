#pragma once
// The list delta: up to eight list elements per item, `from_move` attributes.
#include "mavo_delta/array_vec.h"
#include "mavo_delta/builder.h"
#include "mavo_delta/delta_rope.h"
#include "mavo_delta/iter.h"
#include "mavo_internal/event/list_delta_meta.h"
#include "mavo_internal/handler/value_or_handler.h"

namespace mavo_internal::delta {

using ListDeltaValue = mavo_delta::ArrayVec<handler::ValueOrHandler, 8>;
using ListDeltaRope = mavo_delta::DeltaRope<ListDeltaValue, event::ListDeltaMeta>;
using ListDeltaItem = ListDeltaRope::Item;
using ListDeltaBuilder = mavo_delta::DeltaRopeBuilder<ListDeltaValue, event::ListDeltaMeta>;
using ListDeltaIter = mavo_delta::iter::Iter<ListDeltaValue, event::ListDeltaMeta>;

}  // namespace mavo_internal::delta
