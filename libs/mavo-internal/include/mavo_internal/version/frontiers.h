#pragma once
// The heads of a version: the ids of its last operations that nothing else in
// the version depends on. Up to two heads (the usual cases) allocate
// nothing; more share one map between copies until one is written.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/compact.h"
#include "base/hash_map.h"
#include "base/result.h"
#include "mavo_common/id.h"

namespace mavo_internal::version::frontiers {

using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::PeerID;

// Peer to counter; at most one id per peer.
using InternalMap = base::HashMap<PeerID, Counter>;

class Frontiers {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ID;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = ID;

    ID operator*() const { return cur_ ? *cur_ : ID(it_->first, it_->second); }
    const_iterator& operator++() {
      if (cur_) {
        if (++cur_ == stop_) cur_ = nullptr;
      } else {
        ++it_;
      }
      return *this;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.cur_ == b.cur_ && a.in_map_ == b.in_map_ && (!a.in_map_ || a.it_ == b.it_);
    }
    friend bool operator!=(const const_iterator& a, const const_iterator& b) { return !(a == b); }

   private:
    friend class Frontiers;
    // The inline ids [first, stop); a null first is the end.
    const_iterator(const ID* first, const ID* stop) : cur_(first == stop ? nullptr : first), stop_(stop) {}
    explicit const_iterator(InternalMap::const_iterator it) : in_map_(true), it_(it) {}
    const ID* cur_ = nullptr;
    const ID* stop_ = nullptr;
    bool in_map_ = false;
    InternalMap::const_iterator it_{};
  };

  Frontiers() = default;
  explicit Frontiers(ID id) : form_(id) {}
  Frontiers(const Frontiers&) = default;
  Frontiers& operator=(const Frontiers&) = default;
  // A moved variant would keep the map form with a null map: leave the
  // source empty instead, so it stays usable. Built in place form by form:
  // g++ 12 cannot follow the variant's own moves and warns about them.
  Frontiers(Frontiers&& o) noexcept : form_(take(o.form_)) {}
  Frontiers& operator=(Frontiers&& o) noexcept {
    if (this != &o) {
      std::destroy_at(&form_);
      ::new (&form_) Form(take(o.form_));
    }
    return *this;
  }
  Frontiers(std::initializer_list<ID> ids) : Frontiers(from_iter(ids)) {}

  // One id per peer with the largest counter, in the form the count needs.
  static Frontiers from(const std::vector<ID>& ids) { return from_iter(ids); }
  template <class Ids>
  static Frontiers from_iter(const Ids& ids) {
    Frontiers f;
    for (const ID& id : ids) f.push(id);
    return f;
  }
  // Decodes the byte form of `encode`.
  static base::Result<Frontiers, base::compact::Error> decode(std::span<const std::uint8_t> bytes);

  std::size_t len() const;
  bool is_empty() const { return std::holds_alternative<std::monostate>(form_); }
  // The id of the one-id form.
  const ID* as_single() const { return std::get_if<ID>(&form_); }

  // In the map's order.
  const_iterator begin() const;
  const_iterator end() const;
  // The ids gathered into a vector with room for at least 4.
  std::vector<ID> to_vec() const;

  bool contains(const ID& id) const;
  // An id of a peer already present keeps the larger counter.
  void push(const ID& id);
  // Removes the id only when held exactly (same peer and counter).
  void remove(const ID& id);

  // A change ending at `id` with dependencies `deps` was appended.
  void update_frontiers_on_new_change(const ID& id, const Frontiers& deps);

  friend bool operator==(const Frontiers& a, const Frontiers& b);

  // The ids sorted (peer, then counter) as a compact sequence of ids.
  std::vector<std::uint8_t> encode() const;
  void encode_compact(base::compact::Writer& w) const;
  static base::Result<Frontiers, base::compact::Error> decode_compact(base::compact::Reader& r);

  // Frontiers([3@1, 0@7])
  std::string debug_string() const;

 private:
  using MapPtr = std::shared_ptr<InternalMap>;
  // Two heads of different peers, in the order a map built by pushing them
  // would iterate them, so that no result depends on the form.
  struct Pair {
    ID ids[2];
  };
  using Form = std::variant<std::monostate, ID, Pair, MapPtr>;

  // The form's ids, leaving it empty.
  static Form take(Form& form) noexcept {
    if (const ID* id = std::get_if<ID>(&form)) {
      const ID kept = *id;
      form.emplace<std::monostate>();
      return Form(std::in_place_type<ID>, kept);
    }
    if (const Pair* pair = std::get_if<Pair>(&form)) {
      const Pair kept = *pair;
      form.emplace<std::monostate>();
      return Form(std::in_place_type<Pair>, kept);
    }
    if (MapPtr* map = std::get_if<MapPtr>(&form)) {
      MapPtr kept = std::move(*map);
      form.emplace<std::monostate>();
      return Form(std::in_place_type<MapPtr>, std::move(kept));
    }
    return Form();
  }
  // A map of our own to write into, copied first when shared.
  InternalMap& own_map();
  // The two ids of `a` (held first) and `b`, as a map would order them.
  static Pair make_pair(const ID& a, const ID& b);
  // The map a push of a third peer would have grown from the pair.
  static MapPtr map_of_pair(const Pair& pair);
  // Keeps the form matching the number of ids after a removal.
  void normalize();

  Form form_;
};

}  // namespace mavo_internal::version::frontiers

namespace mavo_internal::version {
using frontiers::Frontiers;
}  // namespace mavo_internal::version
