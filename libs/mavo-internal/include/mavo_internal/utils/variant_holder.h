#pragma once
// Base of the op kinds that wrap one std::variant: built implicitly from any
// alternative, read through v() and get_if.
#include <type_traits>
#include <utility>
#include <variant>

namespace mavo_internal::utils {

template <class Variant>
class VariantHolder {
 public:
  VariantHolder(Variant v) : v_(std::move(v)) {}  // NOLINT: implicit from a kind
  template <class K, class = std::enable_if_t<std::is_constructible_v<Variant, K&&> &&
                                              !std::is_base_of_v<VariantHolder, std::decay_t<K>> &&
                                              !std::is_same_v<std::decay_t<K>, Variant>>>
  VariantHolder(K&& k) : v_(std::forward<K>(k)) {}  // NOLINT
  // Builds the alternative in place: nested holders pass their tags down.
  template <class T, class... A>
  explicit VariantHolder(std::in_place_type_t<T> t, A&&... a) : v_(t, std::forward<A>(a)...) {}

  const Variant& v() const { return v_; }
  Variant& v() { return v_; }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&v_); }
  template <class T>
  T* get_if() { return std::get_if<T>(&v_); }

 protected:
  Variant v_;
};

}  // namespace mavo_internal::utils
