#pragma once
// The version before each step of the text trackers' catch-up walk.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "mavo_common/id.h"
#include "mavo_internal/version.h"

namespace mavo_internal::diff_calc {

// The version before a step: the node's, raised to the change's start. A
// rebuild empties the table and inserts the node's entries in the node
// map's order, which its peers alone decide; when the table holds just
// those peers, so built and given no peer since, rewriting the counters in
// place leaves the very table a rebuild would.
class StepVersion {
 public:
  StepVersion(version::VersionVector& vv, std::size_t& built) : vv_(vv), built_(built) {}

  version::VersionVector& at(const version::ImVersionVector& node, mavo_common::PeerID peer,
                             std::int64_t change_start) {
    if (!rewrite(node)) {
      vv_.clear();
      vv_.extend_to_include_vv(node);
      built_ = vv_.len();
    }
    if (change_start > 0) {
      const std::pair<mavo_common::PeerID, mavo_common::Counter> raise[] = {
          {peer, static_cast<mavo_common::Counter>(change_start)}};
      vv_.extend_to_include_vv(raise);
    }
    return vv_;
  }

 private:
  // Only a table of as many peers as its last rebuild gave it has had none
  // come in since. False when the node names other peers; the table may
  // then hold some of its counters already. A peer the table lacks is never
  // added here: growing the table would move what the rebuild then places.
  bool rewrite(const version::ImVersionVector& node) {
    if (built_ == 0 || vv_.len() != built_) return false;
    std::size_t n = 0;
    for (const auto& [p, c] : node) {
      if (c <= 0) continue;
      // One lookup: the entry is written where it is (the table is ours).
      mavo_common::Counter* entry = vv_.get_mut(p);
      if (entry == nullptr) return false;
      *entry = c;
      ++n;
    }
    return n == built_;
  }

  version::VersionVector& vv_;
  // The table's size right after its last rebuild.
  std::size_t& built_;
};

}  // namespace mavo_internal::diff_calc
