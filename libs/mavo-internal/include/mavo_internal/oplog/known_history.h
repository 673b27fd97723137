#pragma once
// Whether re-sent history is the history we hold: op equality across two
// arenas, the first differing counter of an overlap, and the cut that keeps
// only the unknown tail of an incoming change.
#include <cstddef>
#include <optional>

#include "mavo_common/value.h"
#include "mavo_internal/arena.h"
#include "mavo_internal/change.h"
#include "mavo_internal/op.h"
#include "mavo_internal/version.h"

namespace mavo_internal::oplog::known_history {

using arena::SharedArena;
using change::Change;
using mavo_common::Counter;
using mavo_common::MavoValue;
using op::Op;

// Value equality of an import. `lenient` also accepts the forms a value
// takes after a round trip through a looser encoding (3 and 3.0, a binary
// and a list of its bytes, a container and its reference string, ...).
struct ImportedValues {
  static bool eq(bool lenient, const MavoValue& a, const MavoValue& b);
};

// Same container (resolved to its id unless both come from one arena; an
// index that resolves to nothing never matches), same length, same content.
bool op_eq(const SharedArena& a_arena, const SharedArena& b_arena, bool lenient, const Op& a,
           const Op& b);

// The first op of a change whose end lies above a counter.
struct OpCursor {
  std::size_t index = 0;
  static OpCursor new_(const Change& change, Counter counter);
};

// The first counter in [start, end) at which the two changes differ; none
// when they agree over the whole range.
std::optional<Counter> first_mismatch(const SharedArena& incoming_arena,
                                      const SharedArena& stored_arena, bool lenient,
                                      const Change& incoming, const Change& stored, Counter start,
                                      Counter end);

// The part of `change` that `known` does not hold yet: the change itself,
// its unknown tail, or none when all of it is known.
std::optional<Change> trim_known_part(Change change, const version::VersionVector& known);

}  // namespace mavo_internal::oplog::known_history
