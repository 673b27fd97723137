#pragma once
// The questions an import asks about its (checked and trimmed) changes
// before it inserts anything: can one apply now, does one depend on history
// before the shallow root, and must the import be able to roll back.
#include <cstdint>
#include <optional>
#include <span>

#include <boost/container/small_vector.hpp>

#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_internal/change.h"
#include "mavo_internal/version.h"

namespace mavo_internal::oplog::preflight {

using change::Change;
using mavo_common::error::MavoError;

struct ImportPreflight {
  bool has_applicable_change = false;
  bool deps_before_shallow_root = false;
  bool needs_rollback_guard = false;
  friend bool operator==(const ImportPreflight&, const ImportPreflight&) = default;
};

// Per change of a preflight, the lamport its deps give it when they are all
// known then; the insertion that follows reuses it.
using KnownLamports = boost::container::small_vector<std::optional<mavo_common::Lamport>, 2>;

// Detached documents guard only movable-list moves and sets; attached ones
// every op on a list, text, tree or movable list.
bool passes_rollback_guard(const op::Op& op, bool detached);

// End counter of a change: first counter plus its ops' atoms.
inline std::int64_t change_end(const Change& c) {
  if (c.ops.empty()) return c.id.counter;
  return static_cast<std::int64_t>(c.id.counter) + c.ops.back().ctr_end() - c.ops.front().counter;
}

// `dag` offers try_import_deps_before_shallow_root(deps) -> Result<bool> and
// try_get_change_lamport_from_deps(deps) -> Result<optional<Lamport>>;
// `pending` offers has_import_rollback_ops(detached) -> bool. Reads only;
// `lamports`, when given, receives one entry per change.
template <class Dag, class Pending>
base::Result<ImportPreflight, MavoError> preflight_import_changes(std::span<const Change> changes,
                                                                  bool detached,
                                                                  const version::VersionVector& vv,
                                                                  const Dag& dag,
                                                                  const Pending& pending,
                                                                  KnownLamports* lamports = nullptr) {
  ImportPreflight out;
  if (lamports) lamports->assign(changes.size(), std::nullopt);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const Change& c = changes[i];
    if (change_end(c) <= vv.clamped(c.id.peer)) continue;
    auto before_root = dag.try_import_deps_before_shallow_root(c.deps);
    if (!before_root) return base::Err(std::move(before_root).error());
    if (*before_root) {
      out.deps_before_shallow_root = true;
      continue;
    }
    if (!out.needs_rollback_guard) {
      for (const op::Op& o : c.ops) {
        if (passes_rollback_guard(o, detached)) {
          out.needs_rollback_guard = true;
          break;
        }
      }
    }
    auto lamport = dag.try_get_change_lamport_from_deps(c.deps);
    if (!lamport) return base::Err(std::move(lamport).error());
    if (lamport->has_value()) {
      out.has_applicable_change = true;
      if (lamports) (*lamports)[i] = **lamport;
    }
  }
  // A change that applies now may release parked ones, whose ops count too.
  if (out.has_applicable_change && !out.needs_rollback_guard) {
    out.needs_rollback_guard = pending.has_import_rollback_ops(detached);
  }
  return out;
}

}  // namespace mavo_internal::oplog::preflight
