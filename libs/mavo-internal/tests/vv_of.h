#pragma once
// Version vectors written in tests as lists of (peer, end counter).
#include <initializer_list>
#include <utility>

#include "mavo_common/id.h"
#include "mavo_internal/version.h"

namespace test_support {

inline mavo_internal::version::VersionVector vv_of(
    std::initializer_list<std::pair<mavo_common::PeerID, mavo_common::Counter>> entries) {
  mavo_internal::version::VersionVector v;
  for (auto [p, c] : entries) v.insert(p, c);
  return v;
}

}  // namespace test_support
