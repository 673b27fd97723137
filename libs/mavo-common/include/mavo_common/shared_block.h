#pragma once
// A small intrusive reference-counted handle. Used instead of std::shared_ptr
// where the count must be read reliably (copy on write, the interning set's
// "only the set and me" test): use_count() is an acquire load here.
#include <atomic>
#include <cstddef>
#include <utility>

namespace mavo_common {

template <class T>
class SharedBlock {
 public:
  SharedBlock() noexcept = default;

  template <class... Args>
  static SharedBlock make(Args&&... args) {
    return SharedBlock(new Node{std::atomic<std::size_t>{1}, T(std::forward<Args>(args)...)});
  }

  SharedBlock(const SharedBlock& o) noexcept : node_(o.node_) { retain(); }
  SharedBlock(SharedBlock&& o) noexcept : node_(std::exchange(o.node_, nullptr)) {}
  SharedBlock& operator=(const SharedBlock& o) noexcept {
    SharedBlock(o).swap(*this);
    return *this;
  }
  SharedBlock& operator=(SharedBlock&& o) noexcept {
    SharedBlock(std::move(o)).swap(*this);
    return *this;
  }
  ~SharedBlock() { reset(); }

  void swap(SharedBlock& o) noexcept { std::swap(node_, o.node_); }

  // Releases this reference; frees the block when it was the last one.
  void reset() noexcept {
    Node* n = std::exchange(node_, nullptr);
    if (n != nullptr && n->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete n;
  }

  explicit operator bool() const noexcept { return node_ != nullptr; }
  const T& operator*() const noexcept { return node_->value; }
  const T* operator->() const noexcept { return &node_->value; }
  const T* get() const noexcept { return node_ ? &node_->value : nullptr; }
  // Mutable access for the holder that has checked it is the only one.
  T& unique_mut() noexcept { return node_->value; }

  std::size_t use_count() const noexcept {
    return node_ ? node_->refs.load(std::memory_order_acquire) : 0;
  }
  bool unique() const noexcept { return use_count() == 1; }
  bool same_block(const SharedBlock& o) const noexcept { return node_ == o.node_; }

 private:
  struct Node {
    std::atomic<std::size_t> refs;
    T value;
  };
  explicit SharedBlock(Node* n) noexcept : node_(n) {}
  void retain() noexcept {
    if (node_ != nullptr) node_->refs.fetch_add(1, std::memory_order_relaxed);
  }

  Node* node_ = nullptr;
};

}  // namespace mavo_common
