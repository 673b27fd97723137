#pragma once
// An immutable run of inserted values: one value inline, or a range of a
// shared vector. Runs of typing extend a vector in place while it is held
// by one op only.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "mavo_common/value.h"

namespace mavo_internal::op {

using mavo_common::MavoValue;

class ValueSlice {
 public:
  struct Shared {
    std::shared_ptr<std::vector<MavoValue>> values;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
  };
  using Repr = std::variant<MavoValue, Shared>;

  ValueSlice() : repr_(Shared{std::make_shared<std::vector<MavoValue>>(), 0, 0}) {}
  // One value inline; any other count, zero included, a new shared vector.
  static ValueSlice new_(std::vector<MavoValue> values);
  static ValueSlice shared(std::shared_ptr<std::vector<MavoValue>> values, std::uint32_t start,
                           std::uint32_t end);

  std::size_t len() const;
  bool is_inline() const { return repr_.index() == 0; }
  const Repr& repr() const { return repr_; }
  // The values of the range, copied handles.
  std::vector<MavoValue> values() const;
  const MavoValue& at(std::size_t i) const;

  ValueSlice slice(std::size_t from, std::size_t to) const;
  bool can_merge(const ValueSlice& b) const;
  void merge(const ValueSlice& b);

  std::string debug_string() const;
  friend bool operator==(const ValueSlice& a, const ValueSlice& b);

 private:
  explicit ValueSlice(Repr r) : repr_(std::move(r)) {}
  Repr repr_;
};

}  // namespace mavo_internal::op
