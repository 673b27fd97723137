#pragma once
// The rope's balanced tree: an implicit treap whose nodes cache the item count
// and the `Len` sum of their subtree, so positions are found and ranges cut
// in logarithmic time. Range edits take the items out as a short vector and
// put the edited items back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/panic.h"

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
};

// Item must offer `Len cache_len() const`.
template <class Item>
class Tree {
  struct Node {
    explicit Node(Item it, std::uint32_t p) : item(std::move(it)), prio(p) { refresh(); }
    Item item;
    Len own;  // the item's own length, kept so that pulls do not revisit it
    Len sum;
    std::size_t count = 1;
    std::uint32_t prio;
    std::unique_ptr<Node> left, right;

    void refresh() {
      own = item.cache_len();
      pull();
    }
    void pull() {
      sum = own;
      count = 1;
      if (left) {
        sum += left->sum;
        count += left->count;
      }
      if (right) {
        sum += right->sum;
        count += right->count;
      }
    }
  };
  using NodePtr = std::unique_ptr<Node>;

 public:
  Tree() = default;
  Tree(const Tree& o) : root_(clone(o.root_.get())), seed_(o.seed_) {}
  ~Tree() = default;
  Tree& operator=(const Tree& o) {
    if (this != &o) {
      root_ = clone(o.root_.get());
      seed_ = o.seed_;
    }
    return *this;
  }
  Tree(Tree&&) noexcept = default;
  Tree& operator=(Tree&&) noexcept = default;

  bool empty() const { return !root_; }
  std::size_t size() const { return root_ ? root_->count : 0; }
  Len total() const { return root_ ? root_->sum : Len{}; }

  const Item& get(std::size_t k) const {
    if (k >= size()) base::panicf("leaf {} out of range of {}", k, size());
    const Node* t = root_.get();
    for (;;) {
      std::size_t lc = t->left ? t->left->count : 0;
      if (k < lc) {
        t = t->left.get();
      } else if (k == lc) {
        return t->item;
      } else {
        k -= lc + 1;
        t = t->right.get();
      }
    }
  }
  const Item& last() const { return get(size() - 1); }

  // Runs `f` on the last item and refreshes the caches above it. The item
  // must not become removable.
  template <class F>
  bool update_last(F&& f) {
    if (!root_) return false;
    return update_last_rec(root_.get(), f);
  }

  void push_back(Item item) { root_ = merge(std::move(root_), make(std::move(item))); }
  void pop_back() { take(size() - 1, size()); }

  // The first leaf whose data span reaches past `pos`; items of data length 0
  // are passed over. A position at or past the end lands in the last leaf.
  std::optional<LeafPos> locate(std::size_t pos) const {
    if (!root_) return std::nullopt;
    const Node* t = root_.get();
    std::size_t base_index = 0;
    std::int64_t p = static_cast<std::int64_t>(pos);
    for (;;) {
      std::int64_t ld = t->left ? t->left->sum.data_len : 0;
      if (t->left && p < ld) {
        t = t->left.get();
        continue;
      }
      p -= ld;
      std::size_t here = base_index + (t->left ? t->left->count : 0);
      std::int64_t own = t->own.data_len;
      if (p < own || !t->right) {
        return LeafPos{here, static_cast<std::size_t>(p)};
      }
      p -= own;
      base_index = here + 1;
      t = t->right.get();
    }
  }

  // Removes the items [from, to) and returns them in order.
  std::vector<Item> take(std::size_t from, std::size_t to) {
    NodePtr a, b, c;
    split(std::move(root_), to, b, c);
    split(std::move(b), from, a, b);
    std::vector<Item> out;
    out.reserve(b ? b->count : 0);
    drain(std::move(b), out);
    root_ = merge(std::move(a), std::move(c));
    return out;
  }

  // Inserts `items` in order before the item now at `at`.
  void put(std::size_t at, std::vector<Item> items) {
    if (items.empty()) return;
    NodePtr a, c;
    split(std::move(root_), at, a, c);
    NodePtr mid;
    for (Item& it : items) mid = merge(std::move(mid), make(std::move(it)));
    root_ = merge(merge(std::move(a), std::move(mid)), std::move(c));
  }

  template <class F>
  void for_each(F&& f) const {
    std::vector<const Node*> stack;
    const Node* t = root_.get();
    while (t || !stack.empty()) {
      while (t) {
        stack.push_back(t);
        t = t->left.get();
      }
      t = stack.back();
      stack.pop_back();
      f(t->item);
      t = t->right.get();
    }
  }

 private:
  NodePtr make(Item item) {
    if (spare_.empty()) return std::make_unique<Node>(std::move(item), next_prio());
    NodePtr n = std::move(spare_.back());
    spare_.pop_back();
    n->item = std::move(item);
    n->prio = next_prio();
    n->refresh();
    return n;
  }

  // A fixed seed keeps the shape, and so the work done, the same on every run.
  std::uint32_t next_prio() {
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 7;
    seed_ ^= seed_ << 17;
    return static_cast<std::uint32_t>(seed_ >> 32);
  }

  template <class F>
  static bool update_last_rec(Node* t, F& f) {
    if (!t->right) {
      bool r = f(t->item);
      t->refresh();
      return r;
    }
    bool r = update_last_rec(t->right.get(), f);
    t->pull();
    return r;
  }

  static NodePtr clone(const Node* t) {
    if (!t) return nullptr;
    auto n = std::make_unique<Node>(t->item, t->prio);
    n->own = t->own;
    n->left = clone(t->left.get());
    n->right = clone(t->right.get());
    n->pull();
    return n;
  }

  static void split(NodePtr t, std::size_t k, NodePtr& a, NodePtr& b) {
    if (!t) {
      a.reset();
      b.reset();
      return;
    }
    std::size_t lc = t->left ? t->left->count : 0;
    if (k <= lc) {
      NodePtr l = std::move(t->left);
      split(std::move(l), k, a, t->left);
      t->pull();
      b = std::move(t);
    } else {
      NodePtr r = std::move(t->right);
      split(std::move(r), k - lc - 1, t->right, b);
      t->pull();
      a = std::move(t);
    }
  }

  static NodePtr merge(NodePtr a, NodePtr b) {
    if (!a) return b;
    if (!b) return a;
    if (a->prio > b->prio) {
      a->right = merge(std::move(a->right), std::move(b));
      a->pull();
      return a;
    }
    b->left = merge(std::move(a), std::move(b->left));
    b->pull();
    return b;
  }

  // Moves the items out in order and keeps a few emptied nodes for reuse.
  void drain(NodePtr t, std::vector<Item>& out) {
    if (!t) return;
    drain(std::move(t->left), out);
    out.push_back(std::move(t->item));
    drain(std::move(t->right), out);
    if (spare_.size() < kMaxSpare) spare_.push_back(std::move(t));
  }

  static constexpr std::size_t kMaxSpare = 16;

  NodePtr root_;
  std::vector<NodePtr> spare_;
  std::uint64_t seed_ = 0x9E3779B97F4A7C15ull;
};

}  // namespace mavo_delta::delta_rope::rle_tree
