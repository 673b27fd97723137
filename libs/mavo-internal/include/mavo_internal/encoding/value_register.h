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
    auto it = index_.find(v);
    if (it != index_.end()) return it->second;
    const std::size_t i = values_.size();
    values_.push_back(v);
    index_.emplace(v, i);
    return i;
  }
  bool contains(const T& v) const { return index_.find(v) != index_.end(); }
  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  const std::vector<T>& values() const { return values_; }
  std::vector<T> unwrap_vec() && { return std::move(values_); }

 private:
  std::vector<T> values_;
  base::HashMap<T, std::size_t> index_;
};

}  // namespace mavo_internal::encoding::value_register

namespace mavo_internal::encoding {
using value_register::ValueRegister;
}
