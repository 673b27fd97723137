#pragma once
// The rope's tree and its cache. Range edits take the items out as a short
// vector and put the edited items back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <boost/container/small_vector.hpp>

#include "base/panic.h"
#include "btree/btree.h"

namespace mavo_delta::delta_rope::rle_tree {

struct Len {
  std::int64_t data_len = 0;
  std::int64_t delta_len = 0;

  Len& operator+=(const Len& o) {
    data_len += o.data_len;
    delta_len += o.delta_len;
    return *this;
  }
  bool operator==(const Len&) const = default;
  std::string debug() const {
    return fmt::format("Len {{ data_len: {}, delta_len: {} }}", data_len, delta_len);
  }
};

// A leaf found by a position: its ordinal and the offset inside it.
struct LeafPos {
  std::size_t index = 0;
  std::size_t offset = 0;
  btree::LeafHandle leaf;
};

// The rope's leaves in the augmented B-tree. Each child cache holds the
// subtree's `Len` and item count, so a leaf is found by its result position
// or by its ordinal. Item must offer `Len cache_len() const`.
template <class Item>
class Tree {
  struct Cache {
    Len len;
    std::uint64_t count = 0;
  };
  struct Trait {
    using Elem = Item;
    using Cache = Tree::Cache;
    static Cache leaf_cache(const Item& it) { return {it.cache_len(), 1}; }
    static Cache calc_cache_internal(std::span<const Cache> kids) {
      Cache c;
      for (const Cache& k : kids) {
        c.len += k.len;
        c.count += k.count;
      }
      return c;
    }
  };
  using BTree = btree::BTree<Trait>;

  struct ByOrdinal {
    std::uint64_t k;
    btree::FindResult find_node(std::span<const Cache> kids) {
      for (std::size_t i = 0; i < kids.size(); ++i) {
        if (k < kids[i].count) return {i, true};
        k -= kids[i].count;
      }
      return {kids.size(), false};
    }
    btree::FindResult find_elem(const Item&) { return {0, true}; }
  };

  // The first child whose data length reaches past the position; the last
  // child, with what remains, when none does.
  struct ByDataLen {
    std::int64_t pos;
    std::uint64_t ordinal = 0;
    btree::FindResult find_node(std::span<const Cache> kids) {
      for (std::size_t i = 0; i < kids.size(); ++i) {
        if (pos < kids[i].len.data_len || i + 1 == kids.size()) return {i, true};
        pos -= kids[i].len.data_len;
        ordinal += kids[i].count;
      }
      return {0, false};
    }
    btree::FindResult find_elem(const Item&) { return {static_cast<btree::Offset>(pos), true}; }
  };

 public:
  Tree() = default;
  Tree(const Tree& o) : small_(o.small_), big_(o.big_ ? std::make_unique<BTree>(*o.big_) : nullptr) {}
  Tree(Tree&&) noexcept = default;
  Tree& operator=(const Tree& o) {
    if (this != &o) {
      Tree copy(o);
      *this = std::move(copy);
    }
    return *this;
  }
  Tree& operator=(Tree&&) noexcept = default;

  bool empty() const { return big_ != nullptr ? big_->empty() : small_.empty(); }
  std::size_t size() const {
    return big_ != nullptr ? static_cast<std::size_t>(big_->root_cache().count) : small_.size();
  }
  Len total() const {
    if (big_) return big_->root_cache().len;
    Len l;
    for (const Item& it : small_) l += it.cache_len();
    return l;
  }

  const Item& get(std::size_t k) const {
    if (!big_) return small_[check_index(k)];
    return big_->elem(leaf_at(k));
  }
  const Item& last() const { return big_ != nullptr ? big_->elem(*big_->last_leaf()) : small_.back(); }

  // Runs `f` on the last item and refreshes the caches above it. The item
  // must not become removable.
  template <class F>
  bool update_last(F&& f) {
    if (!big_) return !small_.empty() && f(small_.back());
    auto h = big_->last_leaf();
    if (!h) return false;
    bool r = false;
    big_->update_leaf(*h, [&](Item& it) { r = f(it); });
    return r;
  }

  void push_back(Item item) {
    if (!big_ && small_.size() < kSmallMax) {
      // A retain and an insertion is the usual delta.
      if (small_.capacity() == 0) small_.reserve(2);
      small_.push_back(std::move(item));
      return;
    }
    to_big();
    big_->push(std::move(item));
  }
  void pop_back() {
    if (!big_) {
      small_.pop_back();
      return;
    }
    big_->remove(*big_->last_leaf());
  }

  // The first leaf whose data span reaches past `pos`; items of data length 0
  // are passed over. A position at or past the end lands in the last leaf.
  std::optional<LeafPos> locate(std::size_t pos) const {
    if (!big_) {
      if (small_.empty()) return std::nullopt;
      std::int64_t p = static_cast<std::int64_t>(pos);
      std::size_t i = 0;
      for (; i + 1 < small_.size(); ++i) {
        const std::int64_t l = small_[i].cache_len().data_len;
        if (p < l) break;
        p -= l;
      }
      return LeafPos{i, static_cast<std::size_t>(static_cast<btree::Offset>(p)), {}};
    }
    if (big_->empty()) return std::nullopt;
    ByDataLen f{static_cast<std::int64_t>(pos)};
    auto q = big_->query(f);
    return LeafPos{static_cast<std::size_t>(f.ordinal), static_cast<std::size_t>(q->offset()),
                   q->leaf()};
  }

  // Edits the item found by `locate` in place; `f` returns the items that
  // follow it. The item is dropped when it has become removable.
  template <class F>
  void edit_at(const LeafPos& at, F&& f) {
    std::vector<Item> after;
    if (!big_) {
      after = f(small_[at.index]);
      std::size_t pos = at.index + 1;
      if (small_[at.index].can_remove()) {
        small_.erase(small_.begin() + static_cast<std::ptrdiff_t>(at.index));
        pos = at.index;
      }
      insert_small(pos, after);
      return;
    }
    big_->update_leaf(at.leaf, [&](Item& it) { after = f(it); });
    const auto next = big_->next_leaf(at.leaf);
    if (big_->elem(at.leaf).can_remove()) big_->remove(at.leaf);
    for (Item& it : after) {
      if (next) {
        big_->insert_by_cursor(btree::Cursor{*next, 0}, std::move(it));
      } else {
        big_->push(std::move(it));
      }
    }
  }

  // Removes the items [from, to) and returns them in order.
  std::vector<Item> take(std::size_t from, std::size_t to) {
    std::vector<Item> out;
    if (from >= to) return out;
    if (!big_) {
      check_index(from);
      check_index(to - 1);
      out.reserve(to - from);
      const auto b = small_.begin() + static_cast<std::ptrdiff_t>(from);
      const auto e = small_.begin() + static_cast<std::ptrdiff_t>(to);
      for (auto it = b; it != e; ++it) out.push_back(std::move(*it));
      small_.erase(b, e);
      return out;
    }
    boost::container::small_vector<btree::LeafHandle, 4> leaves;
    btree::LeafHandle h = leaf_at(from);
    for (std::size_t k = from; k < to; ++k) {
      leaves.push_back(h);
      if (k + 1 < to) h = *big_->next_leaf(h);
    }
    out.reserve(leaves.size());
    for (const auto& l : leaves) out.push_back(big_->remove(l));
    return out;
  }

  // Inserts `items` in order before the item now at `at`.
  void put(std::size_t at, std::vector<Item> items) {
    if (!big_) {
      insert_small(std::min(at, small_.size()), items);
      return;
    }
    if (at >= size()) {
      for (Item& it : items) big_->push(std::move(it));
      return;
    }
    const btree::LeafHandle h = leaf_at(at);
    for (Item& it : items) big_->insert_by_cursor(btree::Cursor{h, 0}, std::move(it));
  }

  template <class F>
  void for_each(F&& f) const {
    if (!big_) {
      for (const Item& it : small_) f(it);
      return;
    }
    for (const Item& it : big_->iter()) f(it);
  }

 private:
  // A delta of a few items, the usual case, stays in a short vector; past
  // that it moves into the tree for good.
  static constexpr std::size_t kSmallMax = 8;

  std::size_t check_index(std::size_t k) const {
    if (k >= size()) base::panicf("leaf {} out of range of {}", k, size());
    return k;
  }

  void insert_small(std::size_t pos, std::vector<Item>& items) {
    if (items.empty()) return;
    small_.insert(small_.begin() + static_cast<std::ptrdiff_t>(pos),
                  std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    // Past the few, the whole sequence moves into the tree in order.
    if (small_.size() > kSmallMax) to_big();
  }

  void to_big() {
    if (big_) return;
    big_ = std::make_unique<BTree>();
    for (Item& it : small_) big_->push(std::move(it));
    small_.clear();
  }

  btree::LeafHandle leaf_at(std::size_t k) const {
    ByOrdinal f{check_index(k)};
    return big_->query(f)->leaf();
  }

  // The items while few; `big_` holds them all once they are not.
  std::vector<Item> small_;
  std::unique_ptr<BTree> big_;
};

}  // namespace mavo_delta::delta_rope::rle_tree
