#pragma once
// The document's four main locks, and the transaction gate that lets one
// thread own the transaction slot across a multi-step operation (an undo or a
// redo) while it locks and unlocks the slot many times in between.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "mavo_internal/sync.h"

// The lock-order check runs in debug builds only; a violation is a
// programming error, never a consequence of outside input.
#if !defined(NDEBUG) && !defined(MAVO_LOCK_ORDER_CHECK)
#define MAVO_LOCK_ORDER_CHECK 1
#endif

namespace mavo_internal::lock {

// Kinds of MavoMutex; only the transaction slot consults its gate. A thread
// takes the locks of one document in rising kind order.
inline constexpr std::uint8_t kTxnKind = 1;
inline constexpr std::uint8_t kOpLogKind = 2;
inline constexpr std::uint8_t kDocStateKind = 3;
inline constexpr std::uint8_t kDiffCalculatorKind = 4;

// The table shared by the four locks of one document: per thread, which of
// them the thread holds. The per-thread part lives in thread-local slots
// keyed by the table's address, so locking allocates nothing. Taking a kind
// at or below one already held stops the program (debug builds only; in
// release builds nothing is recorded).
class LockInfo {
 public:
  LockInfo() = default;
  LockInfo(const LockInfo&) = delete;
  LockInfo& operator=(const LockInfo&) = delete;

  // Bit (kind - 1) is set for each kind the calling thread holds; always 0
  // when the check is compiled out.
  std::uint8_t held_by_this_thread() const noexcept;
  bool holds(std::uint8_t kind) const noexcept {
    return kind >= 1 && kind <= 8 && (held_by_this_thread() >> (kind - 1) & 1u) != 0;
  }

#if MAVO_LOCK_ORDER_CHECK
  // Called before blocking on a lock of `kind`, so that a wrong order stops
  // with a message instead of a deadlock.
  void check_order(std::uint8_t kind) const noexcept;
  void mark_held(std::uint8_t kind) const noexcept;
  void mark_released(std::uint8_t kind) const noexcept;
#endif
};

// Records one held kind in a table while alive. Its layout is the same
// with and without the check, so objects built either way agree; without
// the check its fields are never read, and it writes none of them (each
// hold of an engine lock would pay the stores).
class HeldMark {
 public:
#if MAVO_LOCK_ORDER_CHECK
  HeldMark() = default;
  HeldMark(const LockInfo* info, std::uint8_t kind) noexcept : info_(info), kind_(kind) {
    if (info_ != nullptr) info_->mark_held(kind_);
  }
  HeldMark(HeldMark&& o) noexcept : info_(std::exchange(o.info_, nullptr)), kind_(o.kind_) {}
  HeldMark& operator=(HeldMark&& o) noexcept {
    if (this != &o) {
      release();
      info_ = std::exchange(o.info_, nullptr);
      kind_ = o.kind_;
    }
    return *this;
  }
  ~HeldMark() { release(); }
#else
  HeldMark() noexcept {}
  HeldMark(const LockInfo*, std::uint8_t) noexcept {}
  HeldMark(HeldMark&&) noexcept {}
  HeldMark& operator=(HeldMark&&) noexcept { return *this; }
#endif
  HeldMark(const HeldMark&) = delete;
  HeldMark& operator=(const HeldMark&) = delete;

 private:
#if MAVO_LOCK_ORDER_CHECK
  void release() noexcept {
    if (info_ != nullptr) info_->mark_released(kind_);
    info_ = nullptr;
  }
  const LockInfo* info_ = nullptr;
  std::uint8_t kind_ = 0;
#else
  [[maybe_unused]] const LockInfo* info_;
  [[maybe_unused]] std::uint8_t kind_;
#endif
};

#if !MAVO_LOCK_ORDER_CHECK
inline std::uint8_t LockInfo::held_by_this_thread() const noexcept { return 0; }
#endif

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

// A plain hold of a MavoMutex's inner mutex, with its entry in the
// document's lock table.
template <class T>
class MavoHold {
 public:
  using Inner = typename sync::Mutex<T>::Hold;

  MavoHold(Inner inner, HeldMark mark) : inner_(std::move(inner)), mark_(std::move(mark)) {}
  // Locks `mutex` into place, then records the kind.
  MavoHold(sync::Mutex<T>& mutex, base::UnwindWatch watch, const LockInfo* info, std::uint8_t kind)
      : inner_(mutex.lock_with_kind("MavoMutex", watch)), mark_(info, kind) {}
  T& operator*() const { return *inner_; }
  T* operator->() const { return inner_.get(); }
  T* get() const { return inner_.get(); }
  // Releases now, in the destructor's order, never poisoning.
  void unlock() noexcept {
    mark_ = HeldMark();
    inner_.unlock();
  }

 private:
  Inner inner_;
  HeldMark mark_;  // destroyed first: the entry goes just before the unlock
};

// Access to the value of a MavoMutex; releasing it releases the inner mutex.
template <class T>
class MavoMutexGuard {
 public:
  using Hold = MavoHold<T>;

  MavoMutexGuard(MavoMutex<T>& mutex, Hold hold) : mutex_(&mutex), hold_(std::move(hold)) {}
  // Locks `mutex` straight into the guard.
  MavoMutexGuard(MavoMutex<T>& mutex, base::UnwindWatch watch) : mutex_(&mutex), hold_(mutex.acquire(watch)) {}
  T& operator*() const { return *hold_; }
  T* operator->() const { return hold_.get(); }
  MavoMutex<T>& mutex() const { return *mutex_; }
  // Releases now, never poisoning: for the end of a path that did not
  // unwind, where it saves the destructor's unwinding check.
  void unlock() noexcept { hold_.unlock(); }

 private:
  MavoMutex<T>* mutex_;
  Hold hold_;
};

template <class T>
class MavoMutex {
 public:
  using Hold = MavoHold<T>;

  // `info` is the table shared by the document's four locks; a lock without
  // one is not order-checked.
  MavoMutex(T value, std::uint8_t kind, std::shared_ptr<const LockInfo> info = nullptr)
      : inner_(std::move(value)), kind_(kind), info_(std::move(info)) {}
  MavoMutex(const MavoMutex&) = delete;
  MavoMutex& operator=(const MavoMutex&) = delete;

  MavoMutexGuard<T> lock() { return MavoMutexGuard<T>(*this, base::UnwindWatch()); }
  // With the caller's watch (see base::PoisonMutex::lock).
  MavoMutexGuard<T> lock(base::UnwindWatch watch) { return MavoMutexGuard<T>(*this, watch); }

  Hold acquire() { return acquire(base::UnwindWatch()); }
  // One hold, built where the caller keeps it: each move of a hold would
  // leave one more to check on release.
  Hold acquire(base::UnwindWatch watch) {
#if MAVO_LOCK_ORDER_CHECK
    if (info_) info_->check_order(kind_);
#endif
    Hold hold(inner_, watch, info_.get(), kind_);
    // The gate's own lock is taken only while some thread owns it.
    if (kind_ == kTxnKind && gate_.is_active()) [[unlikely]] wait_out_exclusive(hold, watch);
    return hold;
  }

  // Given a hold just taken here, waits out another thread's ownership of
  // the gate and returns a hold taken while no other thread owns it.
  Hold acquire_after_exclusive(Hold hold, base::UnwindWatch watch) {
    wait_out_exclusive(hold, watch);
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
  const std::shared_ptr<const LockInfo>& lock_info() const { return info_; }

 private:
  // Replaces `hold` until it was taken while no other thread owns the gate.
  // Out of line: it is rare, and inlined its frame costs every acquisition.
  [[gnu::noinline]] void wait_out_exclusive(Hold& hold, base::UnwindWatch watch) {
    while (gate_.must_wait()) {
      { Hold released = std::move(hold); }
      gate_.wait_exclusive();  // the hold is dropped at once
      hold = Hold(inner_, watch, info_.get(), kind_);
    }
  }

  sync::Mutex<T> inner_;
  TxnGate gate_;
  std::uint8_t kind_;
  std::shared_ptr<const LockInfo> info_;
};

}  // namespace mavo_internal::lock
