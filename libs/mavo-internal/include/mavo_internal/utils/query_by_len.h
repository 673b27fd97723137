#pragma once
// Finders that locate an index of one length unit in an augmented B-tree.
// A unit Q supplies:
//   static std::int64_t get_cache_len(const Cache&);
//   static std::int64_t get_cache_entity_len(const Cache&);
//   static btree::FindResult get_offset_and_found(std::uint64_t left, const Elem&);
// A child is skipped while the index is at or past its length, so an index on
// a boundary goes right and children of length 0 in the unit are passed over;
// past the last child the search ends in it, marked not found.
#include <cstdint>
#include <span>

#include "btree/leaf_handle.h"

namespace mavo_internal::utils::query_by_len {

namespace detail {
template <class Q, class Cache>
btree::FindResult find_child(std::span<const Cache> caches, std::uint64_t& left,
                             std::uint64_t* skipped_entity) {
  for (std::size_t i = 0; i < caches.size(); ++i) {
    const auto len = static_cast<std::uint64_t>(Q::get_cache_len(caches[i]));
    if (left < len) return {i, true};
    if (i + 1 == caches.size()) return {i, false};  // past the end: the last child
    left -= len;
    if (skipped_entity) {
      *skipped_entity += static_cast<std::uint64_t>(Q::get_cache_entity_len(caches[i]));
    }
  }
  return {0, false};
}
}  // namespace detail

// Position of an index in the unit Q.
template <class Q>
struct IndexQuery {
  std::uint64_t left;
  explicit IndexQuery(std::uint64_t index) : left(index) {}
  template <class Cache>
  btree::FindResult find_node(std::span<const Cache> caches) {
    return detail::find_child<Q>(caches, left, nullptr);
  }
  template <class Elem>
  btree::FindResult find_elem(const Elem& e) {
    return Q::get_offset_and_found(left, e);
  }
};

// The same position and the entity index at it.
template <class Q>
struct IndexQueryWithEntityIndex {
  std::uint64_t left;
  std::uint64_t entity_index = 0;
  explicit IndexQueryWithEntityIndex(std::uint64_t index) : left(index) {}
  template <class Cache>
  btree::FindResult find_node(std::span<const Cache> caches) {
    return detail::find_child<Q>(caches, left, &entity_index);
  }
  template <class Elem>
  btree::FindResult find_elem(const Elem& e) {
    btree::FindResult r = Q::get_offset_and_found(left, e);
    entity_index += r.index;
    return r;
  }
};

}  // namespace mavo_internal::utils::query_by_len
