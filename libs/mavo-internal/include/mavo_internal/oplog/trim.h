#pragma once
// After trimming: every change that can be applied now must continue its
// peer's counters without a gap.
#include <optional>
#include <span>

#include <fmt/format.h>

#include "base/hash_map.h"
#include "base/result.h"
#include "base/success.h"
#include "mavo_common/error.h"
#include "mavo_internal/change.h"
#include "mavo_internal/oplog/preflight.h"
#include "mavo_internal/version.h"

namespace mavo_internal::oplog::trim {

using change::Change;
using mavo_common::error::MavoError;

// `dag` offers try_import_deps_before_shallow_root(deps) -> Result<bool>.
template <class Dag>
base::Result<void, MavoError> check_changes_continue_counters(std::span<const Change> changes,
                                                               const version::VersionVector& known,
                                                               const Dag& dag) {
  // Built only for batches of several changes: most imports bring one.
  std::optional<base::HashMap<mavo_common::PeerID, std::int64_t>> batch;
  auto have = [&](mavo_common::PeerID p) -> std::int64_t {
    if (!batch) return known.clamped(p);
    auto it = batch->find(p);
    return it != batch->end() ? it->second : known.clamped(p);
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const Change& c = changes[i];
    const std::int64_t end = preflight::change_end(c);
    const std::int64_t h = have(c.id.peer);
    if (end <= h) continue;
    auto before_root = dag.try_import_deps_before_shallow_root(c.deps);
    if (!before_root) return base::Err(std::move(before_root).error());
    if (*before_root) continue;
    bool deps_present = true;
    for (const mavo_common::ID d : c.deps) {
      // The usual dep is the peer's own op before: its count is at hand.
      if (d.counter >= (d.peer == c.id.peer ? h : have(d.peer))) deps_present = false;
    }
    if (!deps_present) continue;  // it waits among the pending changes
    if (c.id.counter > h) {
      return base::Err(MavoError::DecodeError(fmt::format(
          "Invalid change {}: its deps are present but {} is not, so it skips counters of its peer",
          c.id.to_string(), mavo_common::ID(c.id.peer, c.id.counter - 1).to_string())));
    }
    // Only later changes read it: a lone change (most imports) builds no map.
    if (i + 1 < changes.size()) {
      if (!batch) batch.emplace();
      batch->insert_or_assign(c.id.peer, end);
    }
  }
  BASE_RETURN_OK(base::Result<void, MavoError>);
}

}  // namespace mavo_internal::oplog::trim
