#pragma once
// What an op does, in arena form (InnerContent) and remote form (RawOpContent).
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "mavo_common/container_id.h"
#include "mavo_internal/container/list/list_op.h"
#include "mavo_internal/container/map/map_content.h"
#include "mavo_internal/container/tree/tree_op.h"
#include "mavo_internal/encoding/owned_value.h"

namespace mavo_internal::op::content {

using container::list::InnerListOp;
using container::list::ListOp;
using container::map::MapSet;
using container::tree::SharedTreeOp;
using encoding::value::OwnedValue;

struct CounterDelta {
  double v = 0;
};
struct UnknownContent {
  std::int32_t prop = 0;
  OwnedValue value;
};

struct FutureInnerContent {
  std::variant<CounterDelta, UnknownContent> v;
};

class InnerContent {
 public:
  using Variant = std::variant<InnerListOp, MapSet, SharedTreeOp, FutureInnerContent>;
  InnerContent() : v_(MapSet{}) {}
  InnerContent(Variant v) : v_(std::move(v)) {}  // NOLINT
  template <class K, class = std::enable_if_t<std::is_constructible_v<Variant, K&&> &&
                                              !std::is_same_v<std::decay_t<K>, InnerContent> &&
                                              !std::is_same_v<std::decay_t<K>, Variant>>>
  InnerContent(K&& k) : v_(std::forward<K>(k)) {}  // NOLINT

  const Variant& v() const { return v_; }
  Variant& v() { return v_; }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&v_); }
  template <class T>
  T* get_if() { return std::get_if<T>(&v_); }

  std::size_t atom_len() const;
  InnerContent slice(std::size_t from, std::size_t to) const;
  // Once per container the op creates, in order.
  void visit_created_children(
      const std::function<void(const mavo_common::ContainerID&)>& visit) const;
  std::string debug_string() const;

 private:
  Variant v_;
};

class RawOpContent {
 public:
  using Variant = std::variant<MapSet, ListOp, SharedTreeOp, CounterDelta, UnknownContent>;
  RawOpContent() : v_(MapSet{}) {}
  RawOpContent(Variant v) : v_(std::move(v)) {}  // NOLINT
  template <class K, class = std::enable_if_t<std::is_constructible_v<Variant, K&&> &&
                                              !std::is_same_v<std::decay_t<K>, RawOpContent> &&
                                              !std::is_same_v<std::decay_t<K>, Variant>>>
  RawOpContent(K&& k) : v_(std::forward<K>(k)) {}  // NOLINT
  const Variant& v() const { return v_; }
  Variant& v() { return v_; }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&v_); }
  std::size_t atom_len() const;

 private:
  Variant v_;
};

}  // namespace mavo_internal::op::content
