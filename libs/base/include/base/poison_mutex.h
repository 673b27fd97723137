#pragma once
// Mutexes that remember a failure: when an exception unwinds through a guard,
// the lock is marked poisoned for good, and every later lock attempt sees the
// mark. The guarded data may be half-changed, so callers treat a poisoned lock
// as fatal ("poisoned {}" with their kind); recovery is reloading the document.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace base {

// "poisoned {kind}"
[[noreturn]] void panic_poisoned(std::string_view kind);

namespace detail {

// Tells whether an exception that was not yet in flight when the watch was
// made is unwinding. The count of exceptions in flight is the same at every
// point a function reaches without unwinding, and in the functions it calls,
// so one watch serves every hold its frame takes (each query is a
// thread-local look-up in the C++ runtime).
class UnwindWatch {
 public:
  UnwindWatch() noexcept : uncaught_(std::uncaught_exceptions()) {}
  bool unwinding() const noexcept { return std::uncaught_exceptions() > uncaught_; }

 private:
  int uncaught_;
};

// A movable hold on a poisoning lock of kind M, which befriends it and
// releases a hold through `M::release_hold(m, poison, std::bool_constant<Shared>{})`.
// An exception that unwinds through the hold poisons the lock.
template <class M, bool Shared>
class PoisonGuard {
 public:
  PoisonGuard(PoisonGuard&& o) noexcept
      : m_(std::exchange(o.m_, nullptr)), watch_(o.watch_), was_poisoned_(o.was_poisoned_) {}
  PoisonGuard& operator=(PoisonGuard&& o) noexcept {
    if (this != &o) {
      release(false);
      m_ = std::exchange(o.m_, nullptr);
      watch_ = o.watch_;
      was_poisoned_ = o.was_poisoned_;
    }
    return *this;
  }
  PoisonGuard(const PoisonGuard&) = delete;
  PoisonGuard& operator=(const PoisonGuard&) = delete;
  // A moved-from hold skips the unwinding check: it releases nothing.
  ~PoisonGuard() {
    if (m_ != nullptr) release(watch_.unwinding());
  }

  // The lock was already poisoned when this hold was taken.
  bool poisoned() const noexcept { return was_poisoned_; }
  bool owns_lock() const noexcept { return m_ != nullptr; }
  // Explicit release; never poisons. Reached only without unwinding, so it
  // skips the unwinding check that the destructor makes.
  void unlock() noexcept { release(false); }

 private:
  friend M;
  PoisonGuard(M* m, bool was_poisoned) noexcept : m_(m), was_poisoned_(was_poisoned) {}
  PoisonGuard(M* m, bool was_poisoned, UnwindWatch watch) noexcept
      : m_(m), watch_(watch), was_poisoned_(was_poisoned) {}
  void release(bool poison) noexcept {
    if (m_ == nullptr) return;
    M::release_hold(*m_, poison, std::bool_constant<Shared>{});
    m_ = nullptr;
  }

  M* m_;
  UnwindWatch watch_;
  bool was_poisoned_;
};

}  // namespace detail

using UnwindWatch = detail::UnwindWatch;

class PoisonMutex {
 public:
  using Guard = detail::PoisonGuard<PoisonMutex, false>;

  PoisonMutex() = default;
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Blocks; the guard reports whether the mutex was poisoned.
  Guard lock() {
    m_.lock();
    owner_.store(std::this_thread::get_id());
    return Guard(this, poisoned_.load());
  }
  // The same with a watch the caller made in its own frame, before this call
  // and without unwinding in between.
  Guard lock(UnwindWatch watch) {
    m_.lock();
    owner_.store(std::this_thread::get_id());
    return Guard(this, poisoned_.load(), watch);
  }

  std::optional<Guard> try_lock() {
    if (!m_.try_lock()) return std::nullopt;
    owner_.store(std::this_thread::get_id());
    return Guard(this, poisoned_.load());
  }

  // Blocks; a poisoned mutex is a fatal stop "poisoned {kind}" (the hold is
  // released while that unwinds).
  Guard lock_or_panic(std::string_view kind) {
    Guard g = lock();
    if (g.poisoned()) panic_poisoned(kind);
    return g;
  }

  bool is_poisoned() const noexcept { return poisoned_.load(); }

  // True when anybody holds it (the caller included) or when it is free but
  // poisoned. Never waits.
  bool is_locked() {
    if (owner_.load() == std::this_thread::get_id()) return true;
    if (!m_.try_lock()) return true;
    const bool p = poisoned_.load();
    m_.unlock();
    return p;
  }

 private:
  friend Guard;
  static void release_hold(PoisonMutex& m, bool poison, std::false_type) noexcept {
    if (poison) m.poisoned_.store(true);
    m.owner_.store(std::thread::id{});
    m.m_.unlock();
  }

  std::mutex m_;
  std::atomic<bool> poisoned_{false};
  // Lets the holder ask is_locked without re-locking a non-recursive mutex.
  std::atomic<std::thread::id> owner_{};
};

class PoisonSharedMutex {
 public:
  template <bool Shared>
  using BasicGuard = detail::PoisonGuard<PoisonSharedMutex, Shared>;
  using ReadGuard = BasicGuard<true>;
  using WriteGuard = BasicGuard<false>;

  PoisonSharedMutex() = default;
  PoisonSharedMutex(const PoisonSharedMutex&) = delete;
  PoisonSharedMutex& operator=(const PoisonSharedMutex&) = delete;

  ReadGuard read() {
    m_.lock_shared();
    return ReadGuard(this, poisoned_.load());
  }
  WriteGuard write() {
    m_.lock();
    return WriteGuard(this, poisoned_.load());
  }
  ReadGuard read_or_panic(std::string_view kind) {
    ReadGuard g = read();
    if (g.poisoned()) panic_poisoned(kind);
    return g;
  }
  WriteGuard write_or_panic(std::string_view kind) {
    WriteGuard g = write();
    if (g.poisoned()) panic_poisoned(kind);
    return g;
  }

  bool is_poisoned() const noexcept { return poisoned_.load(); }

 private:
  template <class, bool>
  friend class detail::PoisonGuard;
  template <bool Shared>
  static void release_hold(PoisonSharedMutex& m, bool poison, std::bool_constant<Shared>) noexcept {
    if (poison) m.poisoned_.store(true);
    if constexpr (Shared) {
      m.m_.unlock_shared();
    } else {
      m.m_.unlock();
    }
  }

  std::shared_mutex m_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace base
