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
#include <utility>

namespace base {

// "poisoned {kind}"
[[noreturn]] void panic_poisoned(std::string_view kind);

namespace detail {

// Poisons a flag when destroyed while an exception that was not yet in flight
// at construction is unwinding.
class UnwindWatch {
 public:
  UnwindWatch() noexcept : uncaught_(std::uncaught_exceptions()) {}
  bool unwinding() const noexcept { return std::uncaught_exceptions() > uncaught_; }

 private:
  int uncaught_;
};

}  // namespace detail

class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept
        : m_(std::exchange(o.m_, nullptr)), watch_(o.watch_), was_poisoned_(o.was_poisoned_) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release(false);
        m_ = std::exchange(o.m_, nullptr);
        watch_ = o.watch_;
        was_poisoned_ = o.was_poisoned_;
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(watch_.unwinding()); }

    // The mutex was already poisoned when this hold was taken.
    bool poisoned() const noexcept { return was_poisoned_; }
    bool owns_lock() const noexcept { return m_ != nullptr; }
    // Explicit early release; never poisons.
    void unlock() noexcept { release(false); }

   private:
    friend class PoisonMutex;
    Guard(PoisonMutex* m, bool was_poisoned) noexcept : m_(m), was_poisoned_(was_poisoned) {}
    void release(bool poison) noexcept {
      if (m_ == nullptr) return;
      if (poison) m_->poisoned_.store(true);
      m_->owner_.store(std::thread::id{});
      m_->m_.unlock();
      m_ = nullptr;
    }

    PoisonMutex* m_;
    detail::UnwindWatch watch_;
    bool was_poisoned_;
  };

  PoisonMutex() = default;
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Blocks; the guard reports whether the mutex was poisoned.
  Guard lock() {
    m_.lock();
    owner_.store(std::this_thread::get_id());
    return Guard(this, poisoned_.load());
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
  std::mutex m_;
  std::atomic<bool> poisoned_{false};
  // Lets the holder ask is_locked without re-locking a non-recursive mutex.
  std::atomic<std::thread::id> owner_{};
};

class PoisonSharedMutex {
 public:
  template <bool Shared>
  class BasicGuard {
   public:
    BasicGuard(BasicGuard&& o) noexcept
        : m_(std::exchange(o.m_, nullptr)), watch_(o.watch_), was_poisoned_(o.was_poisoned_) {}
    BasicGuard& operator=(BasicGuard&& o) noexcept {
      if (this != &o) {
        release(false);
        m_ = std::exchange(o.m_, nullptr);
        watch_ = o.watch_;
        was_poisoned_ = o.was_poisoned_;
      }
      return *this;
    }
    BasicGuard(const BasicGuard&) = delete;
    BasicGuard& operator=(const BasicGuard&) = delete;
    ~BasicGuard() { release(watch_.unwinding()); }

    bool poisoned() const noexcept { return was_poisoned_; }
    bool owns_lock() const noexcept { return m_ != nullptr; }
    void unlock() noexcept { release(false); }

   private:
    friend class PoisonSharedMutex;
    BasicGuard(PoisonSharedMutex* m, bool was_poisoned) noexcept
        : m_(m), was_poisoned_(was_poisoned) {}
    void release(bool poison) noexcept {
      if (m_ == nullptr) return;
      if (poison) m_->poisoned_.store(true);
      if constexpr (Shared) {
        m_->m_.unlock_shared();
      } else {
        m_->m_.unlock();
      }
      m_ = nullptr;
    }

    PoisonSharedMutex* m_;
    detail::UnwindWatch watch_;
    bool was_poisoned_;
  };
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
  std::shared_mutex m_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace base
