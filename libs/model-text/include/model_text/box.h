#pragma once
// An owning pointer with value semantics: copies copy the pointee and
// equality compares it. Lets a variant hold a large or recursive type.
#include <memory>
#include <utility>

namespace model_text {

template <class T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T* get() { return p_.get(); }
  const T* get() const { return p_.get(); }

  bool operator==(const Box& o) const {
    if (!p_ || !o.p_) return p_ == o.p_;
    return *p_ == *o.p_;
  }

 private:
  std::unique_ptr<T> p_;  // null only after a move
};

}  // namespace model_text
