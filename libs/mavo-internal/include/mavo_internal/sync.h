#pragma once
// The engine's plain lock wrappers. A lock whose holder failed while holding
// it is poisoned, and every later attempt stops the caller too ("poisoned
// {kind}"): the guarded record may be half-changed.
#include <string_view>
#include <utility>

#include "base/poison_mutex.h"

namespace mavo_internal::sync {

// Exclusive access to the value of a Mutex or RwLock while alive.
template <class Hold, class T>
class Guard {
 public:
  Guard(Hold hold, T* value) : hold_(std::move(hold)), value_(value) {}
  // The hold `lock()` returns, built in place: no moved-from holds to
  // release. A poisoned one stops the caller as expect_not_poisoned does.
  template <class Lock>
  Guard(Lock&& lock, T* value, std::string_view kind) : hold_(lock()), value_(value) {
    if (hold_.poisoned()) base::panic_poisoned(kind);
  }
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }
  T* get() const { return value_; }
  // Releases now, never poisoning: see PoisonGuard::unlock.
  void unlock() noexcept {
    hold_.unlock();
    value_ = nullptr;
  }

 private:
  Hold hold_;
  T* value_;
};

// A healthy hold is handed back; a poisoned one stops the caller, and the
// hold is released as that unwinds (the lock stays poisoned).
inline base::PoisonMutex::Guard expect_not_poisoned(base::PoisonMutex::Guard hold,
                                                    std::string_view kind) {
  if (hold.poisoned()) base::panic_poisoned(kind);
  return hold;
}
inline base::PoisonSharedMutex::ReadGuard expect_not_poisoned(
    base::PoisonSharedMutex::ReadGuard hold, std::string_view kind) {
  if (hold.poisoned()) base::panic_poisoned(kind);
  return hold;
}
inline base::PoisonSharedMutex::WriteGuard expect_not_poisoned(
    base::PoisonSharedMutex::WriteGuard hold, std::string_view kind) {
  if (hold.poisoned()) base::panic_poisoned(kind);
  return hold;
}

template <class T>
class Mutex {
 public:
  using Hold = Guard<base::PoisonMutex::Guard, T>;

  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  Hold lock_with_kind(std::string_view kind) {
    return Hold([this] { return mutex_.lock(); }, &value_, kind);
  }
  Hold lock_with_kind(std::string_view kind, base::UnwindWatch watch) {
    return Hold([this, watch] { return mutex_.lock(watch); }, &value_, kind);
  }
  Hold lock() { return lock_with_kind("mutex"); }

  // Never waits: true when held by anybody (the caller included) or free but
  // poisoned.
  bool is_locked() { return mutex_.is_locked(); }
  bool is_poisoned() const { return mutex_.is_poisoned(); }

 private:
  base::PoisonMutex mutex_;
  T value_{};
};

template <class T>
class RwLock {
 public:
  using ReadHold = Guard<base::PoisonSharedMutex::ReadGuard, const T>;
  using WriteHold = Guard<base::PoisonSharedMutex::WriteGuard, T>;

  RwLock() = default;
  explicit RwLock(T value) : value_(std::move(value)) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  ReadHold read() { return ReadHold(expect_not_poisoned(mutex_.read(), "rwlock"), &value_); }
  WriteHold write() { return WriteHold(expect_not_poisoned(mutex_.write(), "rwlock"), &value_); }
  bool is_poisoned() const { return mutex_.is_poisoned(); }

 private:
  base::PoisonSharedMutex mutex_;
  T value_{};
};

}  // namespace mavo_internal::sync
