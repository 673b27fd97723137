#pragma once
// The document's four main locks, and the transaction gate that lets one
// thread own the transaction slot across a multi-step operation (an undo or a
// redo) while it locks and unlocks the slot many times in between.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "mavo_internal/sync.h"

namespace mavo_internal::lock {

// Kinds of MavoMutex; only the transaction slot consults its gate.
inline constexpr std::uint8_t kTxnKind = 1;
inline constexpr std::uint8_t kOpLogKind = 2;
inline constexpr std::uint8_t kDocStateKind = 3;
inline constexpr std::uint8_t kDiffCalculatorKind = 4;

class TxnExclusiveGuard;

// The gate's own mutexes are plain ones: a thread that fails while owning the
// gate must not make it unusable.
class TxnGate {
 public:
  TxnGate() = default;
  TxnGate(const TxnGate&) = delete;
  TxnGate& operator=(const TxnGate&) = delete;

  // True when another thread owns the gate.
  bool must_wait() const {
    if (!active_.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> state(state_);
    return !(owner_ && owner_->owner == std::this_thread::get_id());
  }

  // Blocks until the owner has released its outermost guard. For threads
  // other than the owner, who release the hold at once.
  std::unique_lock<std::mutex> wait_exclusive() { return std::unique_lock<std::mutex>(exclusive_); }

  // Nesting depth of the owner's exclusive acquisitions; 0 when idle.
  std::uint64_t depth() const {
    std::lock_guard<std::mutex> state(state_);
    return owner_ ? owner_->count : 0;
  }
  bool is_active() const { return active_.load(std::memory_order_acquire); }

  // Makes the calling thread the owner, re-entrantly.
  TxnExclusiveGuard enter();

 private:
  friend class TxnExclusiveGuard;
  struct Owner {
    std::thread::id owner;
    std::uint64_t count;
  };

  std::mutex exclusive_;
  mutable std::mutex state_;
  std::optional<Owner> owner_;
  std::atomic<bool> active_{false};
};

// One level of exclusive ownership. Only the outermost guard holds
// `exclusive`; releasing it ends the ownership even while inner guards live.
class TxnExclusiveGuard {
 public:
  TxnExclusiveGuard(TxnExclusiveGuard&& o) noexcept
      : gate_(std::exchange(o.gate_, nullptr)), exclusive_(std::move(o.exclusive_)) {}
  TxnExclusiveGuard(const TxnExclusiveGuard&) = delete;
  TxnExclusiveGuard& operator=(const TxnExclusiveGuard&) = delete;
  TxnExclusiveGuard& operator=(TxnExclusiveGuard&&) = delete;
  ~TxnExclusiveGuard() { release(); }

  bool is_outermost() const { return exclusive_.has_value(); }

 private:
  friend class TxnGate;
  TxnExclusiveGuard(TxnGate* gate, std::optional<std::unique_lock<std::mutex>> exclusive)
      : gate_(gate), exclusive_(std::move(exclusive)) {}

  void release() noexcept {
    if (gate_ == nullptr) return;
    {
      std::lock_guard<std::mutex> state(gate_->state_);
      if (gate_->owner_ && gate_->owner_->count > 0) --gate_->owner_->count;
      if (exclusive_) {
        gate_->owner_.reset();
        gate_->active_.store(false, std::memory_order_release);
      }
    }
    exclusive_.reset();
    gate_ = nullptr;
  }

  TxnGate* gate_;
  std::optional<std::unique_lock<std::mutex>> exclusive_;
};

inline TxnExclusiveGuard TxnGate::enter() {
  const std::thread::id me = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> state(state_);
    if (owner_ && owner_->owner == me) {
      ++owner_->count;
      return TxnExclusiveGuard(this, std::nullopt);
    }
  }
  std::unique_lock<std::mutex> exclusive(exclusive_);
  {
    std::lock_guard<std::mutex> state(state_);
    owner_ = Owner{me, 1};
  }
  active_.store(true, std::memory_order_release);
  return TxnExclusiveGuard(this, std::move(exclusive));
}

template <class T>
class MavoMutex;

// Access to the value of a MavoMutex; releasing it releases the inner mutex.
template <class T>
class MavoMutexGuard {
 public:
  using Hold = typename sync::Mutex<T>::Hold;

  MavoMutexGuard(MavoMutex<T>& mutex, Hold hold) : mutex_(&mutex), hold_(std::move(hold)) {}
  T& operator*() const { return *hold_; }
  T* operator->() const { return hold_.get(); }
  MavoMutex<T>& mutex() const { return *mutex_; }

 private:
  MavoMutex<T>* mutex_;
  Hold hold_;
};

template <class T>
class MavoMutex {
 public:
  using Hold = typename sync::Mutex<T>::Hold;

  MavoMutex(T value, std::uint8_t kind) : inner_(std::move(value)), kind_(kind) {}
  MavoMutex(const MavoMutex&) = delete;
  MavoMutex& operator=(const MavoMutex&) = delete;

  MavoMutexGuard<T> lock() { return MavoMutexGuard<T>(*this, acquire()); }

  Hold acquire() {
    Hold hold = inner_.lock_with_kind("MavoMutex");
    if (kind_ == kTxnKind && gate_.must_wait()) return acquire_after_exclusive(std::move(hold));
    return hold;
  }

  // Given a hold just taken here, waits out another thread's ownership of
  // the gate and returns a hold taken while no other thread owns it.
  Hold acquire_after_exclusive(Hold hold) {
    while (gate_.must_wait()) {
      { Hold released = std::move(hold); }
      gate_.wait_exclusive();  // the hold is dropped at once
      hold = inner_.lock_with_kind("MavoMutex");
    }
    return hold;
  }

  // For the transaction slot: the calling thread owns the gate while the
  // guard lives. Does not lock the slot itself.
  TxnExclusiveGuard lock_exclusive() { return gate_.enter(); }

  TxnGate& gate() { return gate_; }
  std::uint8_t kind() const { return kind_; }
  // Never waits; see sync::Mutex::is_locked.
  bool is_locked() { return inner_.is_locked(); }
  bool is_poisoned() const { return inner_.is_poisoned(); }

 private:
  sync::Mutex<T> inner_;
  TxnGate gate_;
  std::uint8_t kind_;
};

}  // namespace mavo_internal::lock
