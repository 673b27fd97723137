#pragma once
// A persistent hash map (a hash array mapped trie): copies are constant time
// and share every node; an update copies only the nodes on the path to the
// touched entry. Nodes are never changed once another map can see them, so
// copies may be read and updated from different threads.
//
// The trie consumes 5 bits of a fixed 64-bit content hash per level, so it is
// at most 14 levels deep (the last holds full-hash collisions): destruction,
// copies and iteration never recurse or stack deeper than that. Iteration
// order follows the hash bits and is the same on every build.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/hash_map.h"

namespace collections {

// A 64-bit content hash on every build (base::Hash gives size_t, which is
// 32 bits in WebAssembly and would change the trie's order there).
template <class K, class = void>
struct Hash64 {
  std::uint64_t operator()(const K& k) const { return k.hash_value(); }
};
template <class K>
struct Hash64<K, std::enable_if_t<std::is_integral_v<K> || std::is_enum_v<K>>> {
  std::uint64_t operator()(K k) const { return base::mix64(static_cast<std::uint64_t>(k)); }
};

namespace detail {
inline std::uint64_t next_edit_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}
inline unsigned popcount32(std::uint32_t x) { return static_cast<unsigned>(__builtin_popcount(x)); }
}  // namespace detail

template <class K, class V, class H = Hash64<K>, class Eq = std::equal_to<K>>
class PersistentHashMap {
  static constexpr unsigned kBits = 5;
  static constexpr unsigned kMask = (1u << kBits) - 1;
  // Levels at shift 0, 5, ..., 60 use the hash; the level past them holds
  // entries whose whole hashes collide.
  static constexpr unsigned kCollisionShift = 65;
  static constexpr std::size_t kMaxDepth = 15;

 public:
  using value_type = std::pair<K, V>;

 private:
  struct Node {
    // Nodes made within one update batch carry its id and may be changed in
    // place by that batch; every other node is copied first.
    std::uint64_t edit = 0;
    std::uint32_t datamap = 0;
    std::uint32_t nodemap = 0;
    std::vector<value_type> data;  // in a collision node: every entry, unordered
    std::vector<std::shared_ptr<Node>> children;
  };
  using NodePtr = std::shared_ptr<Node>;

 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = PersistentHashMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    const_iterator() = default;
    reference operator*() const { return top().node->data[top().pos]; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      ++top().pos;
      settle();
      return *this;
    }
    const_iterator operator++(int) {
      auto old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      if (a.depth_ != b.depth_) return false;
      return a.depth_ == 0 ||
             (a.top().node == b.top().node && a.top().pos == b.top().pos);
    }
    friend bool operator!=(const const_iterator& a, const const_iterator& b) { return !(a == b); }

   private:
    friend class PersistentHashMap;
    struct Frame {
      const Node* node;
      std::size_t pos;  // data entries first, then children
    };
    explicit const_iterator(const Node* root) {
      if (root == nullptr) return;
      stack_[0] = {root, 0};
      depth_ = 1;
      settle();
    }
    Frame& top() { return stack_[depth_ - 1]; }
    const Frame& top() const { return stack_[depth_ - 1]; }
    // Moves to the next data entry at or after the current position.
    void settle() {
      while (depth_ > 0) {
        Frame& f = top();
        if (f.pos < f.node->data.size()) return;
        const std::size_t child = f.pos - f.node->data.size();
        if (child < f.node->children.size()) {
          ++f.pos;
          stack_[depth_++] = {f.node->children[child].get(), 0};
        } else {
          --depth_;
        }
      }
    }
    std::array<Frame, kMaxDepth + 1> stack_{};
    std::size_t depth_ = 0;
  };
  using iterator = const_iterator;

  // Many updates with each touched node copied at most once. The map must not
  // be copied while a batch runs: the batch writes its own nodes in place.
  class Transient {
   public:
    const V* get(const K& key) const { return map_.get(key); }
    // Inserts or replaces; true when the key was new.
    bool insert(K key, V value) { return map_.insert_with_edit(std::move(key), std::move(value), edit_); }

   private:
    friend class PersistentHashMap;
    Transient(PersistentHashMap& map, std::uint64_t edit) : map_(map), edit_(edit) {}
    PersistentHashMap& map_;
    std::uint64_t edit_;
  };

  PersistentHashMap() = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  const V* get(const K& key) const {
    const Node* n = root_.get();
    const std::uint64_t h = H{}(key);
    unsigned shift = 0;
    while (n != nullptr) {
      if (shift >= kCollisionShift) {
        for (const auto& e : n->data) {
          if (Eq{}(e.first, key)) return &e.second;
        }
        return nullptr;
      }
      const std::uint32_t bit = 1u << ((h >> shift) & kMask);
      if (n->datamap & bit) {
        const auto& e = n->data[index(n->datamap, bit)];
        return Eq{}(e.first, key) ? &e.second : nullptr;
      }
      if (!(n->nodemap & bit)) return nullptr;
      n = n->children[index(n->nodemap, bit)].get();
      shift += kBits;
    }
    return nullptr;
  }
  bool contains(const K& key) const { return get(key) != nullptr; }

  // Inserts or replaces; true when the key was new.
  bool insert(K key, V value) {
    return insert_with_edit(std::move(key), std::move(value), detail::next_edit_id());
  }

  template <class F>
  void transact(F&& fn) {
    Transient t(*this, detail::next_edit_id());
    fn(t);
  }

  const_iterator begin() const { return const_iterator(root_.get()); }
  const_iterator end() const { return const_iterator(); }

  // True when both maps share their storage (a copy never written since).
  bool shares_storage_with(const PersistentHashMap& o) const { return root_ == o.root_; }

 private:
  static std::size_t index(std::uint32_t map, std::uint32_t bit) {
    return detail::popcount32(map & (bit - 1));
  }

  static Node* own(NodePtr& slot, std::uint64_t edit) {
    if (!slot) {
      slot = std::make_shared<Node>();
      slot->edit = edit;
    } else if (slot->edit != edit) {
      auto copy = std::make_shared<Node>(*slot);
      copy->edit = edit;
      slot = std::move(copy);
    }
    return slot.get();
  }

  static NodePtr pair_node(value_type a, std::uint64_t ha, value_type b, std::uint64_t hb,
                           unsigned shift, std::uint64_t edit) {
    auto n = std::make_shared<Node>();
    n->edit = edit;
    if (shift >= kCollisionShift) {
      n->data.push_back(std::move(a));
      n->data.push_back(std::move(b));
      return n;
    }
    const unsigned fa = (ha >> shift) & kMask, fb = (hb >> shift) & kMask;
    if (fa == fb) {
      n->nodemap = 1u << fa;
      n->children.push_back(pair_node(std::move(a), ha, std::move(b), hb, shift + kBits, edit));
    } else {
      n->datamap = (1u << fa) | (1u << fb);
      if (fa < fb) {
        n->data.push_back(std::move(a));
        n->data.push_back(std::move(b));
      } else {
        n->data.push_back(std::move(b));
        n->data.push_back(std::move(a));
      }
    }
    return n;
  }

  bool insert_with_edit(K key, V value, std::uint64_t edit) {
    const std::uint64_t h = H{}(key);
    NodePtr* slot = &root_;
    unsigned shift = 0;
    // A loop, not recursion: the path is at most kMaxDepth nodes.
    for (;;) {
      Node* n = own(*slot, edit);
      if (shift >= kCollisionShift) {
        for (auto& e : n->data) {
          if (Eq{}(e.first, key)) {
            e.second = std::move(value);
            return false;
          }
        }
        n->data.emplace_back(std::move(key), std::move(value));
        ++size_;
        return true;
      }
      const std::uint32_t bit = 1u << ((h >> shift) & kMask);
      if (n->datamap & bit) {
        const std::size_t i = index(n->datamap, bit);
        if (Eq{}(n->data[i].first, key)) {
          n->data[i].second = std::move(value);
          return false;
        }
        value_type existing = std::move(n->data[i]);
        const std::uint64_t he = H{}(existing.first);
        n->data.erase(n->data.begin() + static_cast<std::ptrdiff_t>(i));
        n->datamap &= ~bit;
        n->children.insert(
            n->children.begin() + static_cast<std::ptrdiff_t>(index(n->nodemap, bit)),
            pair_node(std::move(existing), he, value_type(std::move(key), std::move(value)), h,
                      shift + kBits, edit));
        n->nodemap |= bit;
        ++size_;
        return true;
      }
      if (n->nodemap & bit) {
        slot = &n->children[index(n->nodemap, bit)];
        shift += kBits;
        continue;
      }
      n->data.insert(n->data.begin() + static_cast<std::ptrdiff_t>(index(n->datamap, bit)),
                     value_type(std::move(key), std::move(value)));
      n->datamap |= bit;
      ++size_;
      return true;
    }
  }

  NodePtr root_;
  std::size_t size_ = 0;
};

}  // namespace collections
