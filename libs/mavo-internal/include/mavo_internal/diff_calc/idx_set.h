#pragma once
// A set of containers that a calculation touches: usually one or two, which
// a short list holds without allocating; a hash table past that.
#include <algorithm>

#include <boost/container/static_vector.hpp>

#include "base/hash_map.h"
#include "mavo_internal/container_idx.h"

namespace mavo_internal::diff_calc {

class IdxSet {
 public:
  bool contains(ContainerIdx idx) const {
    if (!many_.empty()) return many_.count(idx) > 0;
    return std::find(few_.begin(), few_.end(), idx) != few_.end();
  }
  // True when newly added.
  bool insert(ContainerIdx idx) {
    if (!many_.empty()) return many_.insert(idx).second;
    if (std::find(few_.begin(), few_.end(), idx) != few_.end()) return false;
    if (few_.size() < few_.capacity()) {
      few_.push_back(idx);
      return true;
    }
    many_.insert(few_.begin(), few_.end());
    few_.clear();
    return many_.insert(idx).second;
  }
  void clear() {
    few_.clear();
    if (!many_.empty()) many_.clear();
  }

 private:
  boost::container::static_vector<ContainerIdx, 8> few_;
  base::HashSet<ContainerIdx> many_;
};

}  // namespace mavo_internal::diff_calc
