#pragma once
// Reads over a document's stored changes for views of its history: every
// change of every peer, and the containers a run of operations touched.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mavo_common/container_id.h"
#include "mavo_common/id.h"
#include "mavo_common/span.h"
#include "mavo_internal/mavo_doc.h"

namespace mavo_internal::query {

struct ChangeInfo {
  mavo_common::PeerID peer = 0;
  mavo_common::Counter counter = 0;
  mavo_common::Lamport lamport = 0;
  // Operations (counters) the change holds.
  std::size_t length = 0;
  std::int64_t timestamp = 0;  // seconds
};

// Per peer in the op log's version, its stored changes in counter order;
// changes the document no longer holds (below a shallow start) are left out.
std::vector<std::pair<mavo_common::PeerID, std::vector<ChangeInfo>>> all_changes(const MavoDoc& doc);

// The containers that the operations of the span changed, each once, in the
// order first met; nothing for counters the document does not hold.
std::vector<mavo_common::ContainerID> changed_containers_in(const MavoDoc& doc, mavo_common::IdSpan span);

}  // namespace mavo_internal::query
