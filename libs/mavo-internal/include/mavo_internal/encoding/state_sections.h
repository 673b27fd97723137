#pragma once
// The state and shallow-root sections of a snapshot, written from and read
// into a document's container store.
#include <optional>

#include "base/bytes.h"
#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/state/container_store/container_store.h"
#include "mavo_internal/version/frontiers.h"

namespace mavo_internal::encoding::fast_snapshot {

using mavo_common::error::MavoEncodeError;
using mavo_common::error::MavoError;
using state::container_store::ContainerStore;
using version::frontiers::Frontiers;

// Flushes every changed state and exports the store's table.
base::Result<base::BytesSlice, MavoEncodeError> encode_state_section(ContainerStore& store);

// A snapshot's state section into the empty store.
base::Result<void, MavoError> decode_state_section(ContainerStore& store, const base::BytesSlice& state);

// The shallow-root section with the state section over it (absent: empty)
// into the empty store, which keeps the root; the frontiers the root's table
// held under "fr". The caller hands the store's shallow root to the history
// cache.
base::Result<std::optional<Frontiers>, MavoError> decode_shallow_root_sections(
    ContainerStore& store, const base::BytesSlice& root, const std::optional<base::BytesSlice>& state,
    const Frontiers& oplog_shallow_root, configure::Configure conf);

}  // namespace mavo_internal::encoding::fast_snapshot
