#pragma once
// The interface every container state implements, and what the document
// state hands to it. The document state never looks inside a kind: it calls
// these through `State`.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/result.h"
#include "mavo_common/container_id.h"
#include "mavo_common/error.h"
#include "mavo_common/value.h"
#include "mavo_internal/arena.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/container_idx.h"
#include "mavo_internal/diff_calc/diff_mode.h"
#include "mavo_internal/event/diff.h"
#include "mavo_internal/op.h"
#include "mavo_internal/op/raw_op.h"

namespace mavo_internal {
struct MavoDocInner;
}

namespace mavo_internal::state {

using diff_calc::DiffMode;
using event::Diff;
using event::Index;
using event::InternalDiff;
using mavo_common::ContainerID;
using mavo_common::MavoValue;
using mavo_common::PeerID;
using mavo_common::error::MavoError;

template <class T>
using Result = base::Result<T, MavoError>;

// The document whose handles the child elements of returned diffs are;
// empty where a state runs without one.
using DocRef = std::weak_ptr<MavoDocInner>;

// Handed to the diff operations: the document's arena (child handles of the
// returned diffs register their containers there), the mode the diff was
// computed in and the owning document.
struct DiffApplyContext {
  const SharedArena& arena;
  DiffMode mode;
  DocRef doc = {};
};

class ContainerState {
 public:
  virtual ~ContainerState() = default;

  virtual ContainerIdx container_idx() const = 0;
  // A deep copy of the state.
  virtual std::unique_ptr<ContainerState> clone_state() const = 0;
  // Counters and unknown containers are never empty.
  virtual bool is_state_empty() const = 0;

  // Applies the diff (taken over) and reports what changed in user terms.
  // Passed by reference: a diff read in place is not moved through each
  // layer on its way here.
  virtual Result<Diff> apply_diff_and_convert(InternalDiff&& diff, const DiffApplyContext& ctx) = 0;
  virtual Result<void> apply_diff(InternalDiff&& diff, const DiffApplyContext& ctx) = 0;
  // The child containers the op detached from this container.
  virtual Result<std::vector<ContainerID>> apply_local_op(const op::RawOp& raw,
                                                          const op::Op& op) = 0;
  // The diff that builds the whole current state from an empty one.
  virtual Result<Diff> to_diff(const SharedArena& arena, const DocRef& doc = {}) = 0;
  // The plain value; children appear as container values.
  virtual Result<MavoValue> get_value() = 0;
  virtual std::optional<Index> get_child_index(const ContainerID& id) const = 0;
  virtual bool contains_child(const ContainerID& id) const = 0;
  virtual std::vector<ContainerID> get_child_containers() const = 0;
  // Whether the diff can be applied; kinds that accept every diff keep this.
  virtual Result<void> validate_diff(const InternalDiff&) const { return {}; }
  // Whether `then` could be applied once `first` had been (both checked),
  // applying neither. Kinds whose check reads more than their length
  // (movable lists) must be checked on a copy instead.
  virtual Result<void> validate_diff_after(const InternalDiff& first, const InternalDiff& then) const {
    if (auto ok = validate_diff(first); !ok) return ok;
    return validate_diff(then);
  }
};

// What payload decoders get beside the bytes: the document's settings and
// its current peer.
struct StateSnapshotDecodeContext {
  const configure::Configure& configure;
  PeerID peer = 0;
};

// A payload's value and the bytes after it.
using ValueAndRest = std::pair<MavoValue, std::span<const std::uint8_t>>;

// The payload interface: S appends its payload, reads only the value at the
// payload's front, and rebuilds itself from that value and the rest.
template <class S>
concept FastStateSnapshot = requires(S& s, std::vector<std::uint8_t>& out,
                                     std::span<const std::uint8_t> bytes, ContainerIdx idx,
                                     ValueAndRest value_and_rest,
                                     const StateSnapshotDecodeContext& ctx) {
  s.encode_snapshot_fast(out);
  S::decode_value(bytes);
  S::decode_snapshot_fast(idx, value_and_rest, ctx);
};

}  // namespace mavo_internal::state
