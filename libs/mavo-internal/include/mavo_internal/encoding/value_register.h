#pragma once
// Dense indexes for repeated values of a block: 0, 1, 2 ... in order of
// first registration.
#include <cstddef>
#include <vector>

#include "base/hash_map.h"

namespace mavo_internal::encoding::value_register {

template <class T>
class ValueRegister {
 public:
  std::size_t register_(const T& v) {
    // Most blocks register a handful of values: a scan beats hashing, and
    // the map is only built once the register grows past that.
    if (values_.size() <= kScanLimit) {
      for (std::size_t i = 0; i < values_.size(); ++i) {
        if (values_[i] == v) return i;
      }
      const std::size_t i = values_.size();
      values_.push_back(v);
      if (values_.size() > kScanLimit) {
        for (std::size_t k = 0; k < values_.size(); ++k) index_.emplace(values_[k], k);
      }
      return i;
    }
    auto it = index_.find(v);
    if (it != index_.end()) return it->second;
    const std::size_t i = values_.size();
    values_.push_back(v);
    index_.emplace(v, i);
    return i;
  }
  bool contains(const T& v) const {
    if (values_.size() > kScanLimit) return index_.find(v) != index_.end();
    for (const T& x : values_) {
      if (x == v) return true;
    }
    return false;
  }
  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  const std::vector<T>& values() const { return values_; }
  std::vector<T> unwrap_vec() && { return std::move(values_); }
  // Empties the register and keeps its storage for the next use.
  void clear() {
    values_.clear();
    // An index clears bucket by bucket even when it holds nothing.
    if (!index_.empty()) index_.clear();
  }

 private:
  static constexpr std::size_t kScanLimit = 16;
  std::vector<T> values_;
  base::HashMap<T, std::size_t> index_;
};

}  // namespace mavo_internal::encoding::value_register

namespace mavo_internal::encoding {
using value_register::ValueRegister;
}
