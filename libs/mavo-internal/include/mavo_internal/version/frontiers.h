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
#include <new>
#include <type_traits>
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
  // A moved one is left empty, so it stays usable.
  Frontiers(const Frontiers&) = default;
  Frontiers& operator=(const Frontiers&) = default;
  Frontiers(Frontiers&&) noexcept = default;
  Frontiers& operator=(Frontiers&&) noexcept = default;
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
  bool is_empty() const { return form_.kind() == Form::kEmpty; }
  // The id of the one-id form.
  const ID* as_single() const { return form_.get_if<ID>(); }
  // The same, to write over in place (the one-id form owns its id).
  ID* as_single() { return form_.get_if<ID>(); }
  // The ids of the one- and two-id forms where they lie; empty otherwise.
  std::span<const ID> inline_ids() const {
    if (const ID* one = as_single()) return {one, 1};
    if (const Pair* p = form_.get_if<Pair>()) return {p->ids, 2};
    return {};
  }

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
  // No heads, one id, a pair or a shared map. A tagged union rather than a
  // variant: the one-id form is copied, moved and dropped on every commit,
  // and the variant's visits for these cost more than the work.
  class Form {
   public:
    enum Kind : std::uint8_t { kEmpty = 0, kOne = 1, kTwo = 2, kMap = 3 };

    Form() noexcept {}
    Form(ID id) noexcept : one_(id), kind_(kOne) {}
    Form(const Pair& p) noexcept : pair_(p), kind_(kTwo) {}
    Form(MapPtr m) noexcept : map_(std::move(m)), kind_(kMap) {}
    Form(const Form& o) noexcept { fill<false>(o); }
    // The source is left empty.
    Form(Form&& o) noexcept { fill<true>(o); }
    Form& operator=(const Form& o) noexcept {
      if (this != &o) assign<false>(o);
      return *this;
    }
    Form& operator=(Form&& o) noexcept {
      if (this != &o) assign<true>(o);
      return *this;
    }
    ~Form() {
      if (kind_ == kMap) map_.~MapPtr();
    }

    Kind kind() const noexcept { return kind_; }
    std::size_t index() const noexcept { return kind_; }
    template <class T>
    T* get_if() noexcept {
      if constexpr (std::is_same_v<T, ID>) {
        return kind_ == kOne ? &one_ : nullptr;
      } else if constexpr (std::is_same_v<T, Pair>) {
        return kind_ == kTwo ? &pair_ : nullptr;
      } else {
        static_assert(std::is_same_v<T, MapPtr>);
        return kind_ == kMap ? &map_ : nullptr;
      }
    }
    template <class T>
    const T* get_if() const noexcept {
      return const_cast<Form*>(this)->get_if<T>();
    }

   private:
    template <bool Move>
    using Source = std::conditional_t<Move, Form&, const Form&>;

    // Puts the source's form in. Over a held map it is out of line: the
    // map is dropped only after the new form is in, as the source may be
    // owned through that map.
    template <bool Move>
    void assign(Source<Move> o) noexcept {
      if (kind_ == kMap) [[unlikely]] {
        assign_over_map<Move>(o);
        return;
      }
      fill<Move>(o);
    }
    template <bool Move>
    [[gnu::noinline]] void assign_over_map(Source<Move> o) noexcept {
      MapPtr dropped = std::move(map_);
      map_.~MapPtr();
      kind_ = kEmpty;
      fill<Move>(o);
    }
    // Into a form that holds no map; a moved source is left empty.
    template <bool Move>
    void fill(Source<Move> o) noexcept {
      switch (o.kind_) {
        case kOne:
          ::new (&one_) ID(o.one_);
          break;
        case kTwo:
          ::new (&pair_) Pair(o.pair_);
          break;
        case kMap:
          fill_map<Move>(o);
          break;
        default:
          break;
      }
      kind_ = o.kind_;
      if constexpr (Move) o.kind_ = kEmpty;
    }
    template <bool Move>
    [[gnu::noinline]] void fill_map(Source<Move> o) noexcept {
      if constexpr (Move) {
        ::new (&map_) MapPtr(std::move(o.map_));
        o.map_.~MapPtr();
      } else {
        ::new (&map_) MapPtr(o.map_);
      }
    }

    union {
      ID one_;
      Pair pair_;
      MapPtr map_;
    };
    Kind kind_ = kEmpty;
  };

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
