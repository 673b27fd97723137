#pragma once
// The shallow, state-only and at-version snapshot exporters, and their op
// log side: where the kept history starts, the versions around that start,
// the history section, and whether the state at the start is cheaper
// rebuilt from the dropped history in a scratch document.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_common/span.h"
#include "mavo_common/value.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/encoding.h"
#include "mavo_internal/state/container_store/container_store.h"
#include "mavo_internal/utils/kv_wrapper.h"
#include "mavo_internal/version.h"
#include "mavo_internal/version/frontiers.h"

namespace mavo_internal::oplog {
class OpLog;
}

namespace mavo_internal::encoding::shallow_snapshot {

using mavo_common::error::MavoEncodeError;
using version::VersionVector;
using version::frontiers::Frontiers;

// Thresholds of the history rebuild and of the latest-state overlay.
inline constexpr std::uint64_t kRebuildMinKept = 65536;
inline constexpr std::uint64_t kRebuildMaxDropped = 1000000;
inline constexpr std::uint64_t kRebuildMaxRatio = 16;
inline constexpr std::size_t kRebuildContentBudget = 33554432;
inline constexpr std::uint64_t kOverlayMinKept = 257;

// When the state at the start is rebuilt from the dropped history; tests
// lower them.
struct RebuildThresholds {
  std::uint64_t min_kept = kRebuildMinKept;
  std::uint64_t max_dropped = kRebuildMaxDropped;
  std::uint64_t max_ratio = kRebuildMaxRatio;
  std::size_t content_budget = kRebuildContentBudget;
};

struct ShallowVersions {
  Frontiers start;
  VersionVector start_vv;
  // start_vv with each id of start set to its counter: start's own ops lie after it.
  VersionVector before_vv;
  // Ops of the op log that before_vv lacks.
  std::uint64_t kept = 0;
  // Ops up to start_vv.
  std::uint64_t dropped = 0;
};

// The start of the kept history for frontiers `f`, ending at `end` (the
// latest frontiers for a shallow export, `f` itself for a state-only one):
// the latest single-head critical version, moved past a style start onto
// its end, and clamped to the shallow root.
base::Result<Frontiers, MavoEncodeError> calc_shallow_doc_start(const oplog::OpLog& oplog, const Frontiers& f,
                                                                const Frontiers& end);
base::Result<Frontiers, MavoEncodeError> clamp_to_shallow_root(const oplog::OpLog& oplog, Frontiers candidate);

// `what` names the export in the error of an unknown start.
base::Result<ShallowVersions, MavoEncodeError> shallow_versions(const oplog::OpLog& oplog, Frontiers start,
                                                                const char* what);

// The history section: every change from before_vv and start to `to_vv`
// and `to` (the latest version, or the state-only export's frontiers).
base::Result<base::BytesSlice, MavoEncodeError> history_section(const oplog::OpLog& oplog,
                                                                const ShallowVersions& v,
                                                                const VersionVector& to_vv, const Frontiers& to);

// Estimated bytes of a value, at most cap + 1 once over the cap.
std::size_t value_bytes_capped(const mavo_common::MavoValue& value, std::size_t cap);

// None once the content of the spans' ops exceeds the budget.
std::optional<std::size_t> estimate_span_content(const oplog::OpLog& oplog,
                                                 const std::vector<mavo_common::IdSpan>& spans,
                                                 std::size_t budget = kRebuildContentBudget);

// The dropped history as spans, when the state at the start is to be
// rebuilt from it in a scratch document instead of two checkouts.
std::optional<std::vector<mavo_common::IdSpan>> history_rebuild_spans(const oplog::OpLog& oplog,
                                                                     const ShallowVersions& v,
                                                                     const Frontiers& state_frontiers,
                                                                     const RebuildThresholds& t = {});

// ---- the exporters ----
// Each leaves the document at the version and detached flag it had and
// drops the events of its checkouts.

// The sections of a shallow snapshot whose history starts at `f`'s start
// version, and that start.
base::Result<std::pair<fast_snapshot::Snapshot, Frontiers>, MavoEncodeError> export_shallow_snapshot_inner(
    EncodingDoc& doc, const Frontiers& f, bool skip_prune, const RebuildThresholds& t = {});
// Appends the sections; the start version.
base::Result<Frontiers, MavoEncodeError> export_shallow_snapshot(EncodingDoc& doc, const Frontiers& f,
                                                                 std::vector<std::uint8_t>& out);
// The history from the start of `f` up to `f`, and the state at `f`.
base::Result<Frontiers, MavoEncodeError> export_state_only_snapshot(EncodingDoc& doc, const Frontiers& f,
                                                                    std::vector<std::uint8_t>& out);
// All history up to `v` and the state at `v`, as if the document had
// stopped there.
base::Result<void, MavoEncodeError> encode_snapshot_at(EncodingDoc& doc, const Frontiers& v,
                                                       std::vector<std::uint8_t>& out);

// The stored shallow root without the containers no longer reachable from
// its roots: `root_store` is a copy of the stored root's table (without
// "fr"), `root_vv` the root's version vector. None when nothing is removed.
base::Result<std::optional<state::container_store::PrunedRootState>, MavoEncodeError> prune_cached_root(
    const base::BytesSlice& root_bytes, utils::kv_wrapper::KvWrapper root_store, const Frontiers& frontiers,
    const VersionVector& root_vv, const configure::Configure& conf);

}  // namespace mavo_internal::encoding::shallow_snapshot
