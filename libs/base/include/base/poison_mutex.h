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

#if defined(__GLIBCXX__) && !defined(__EMSCRIPTEN__)
// The calling thread's count of exceptions in flight, as
// std::uncaught_exceptions reads it, without its calls: the runtime's record
// of the thread (the C++ ABI's __cxa_eh_globals, whose first two fields the
// ABI fixes) is looked up once per thread and then read in place.
struct EhGlobals {
  void* caught_exceptions;
  unsigned int uncaught_exceptions;
};
inline thread_local const EhGlobals* eh_globals = nullptr;
[[gnu::noinline, gnu::cold]] const EhGlobals* find_eh_globals() noexcept;
inline int uncaught_exceptions() noexcept {
  const EhGlobals* g = eh_globals;
  if (g == nullptr) g = find_eh_globals();
  return static_cast<int>(g->uncaught_exceptions);
}
#else
inline int uncaught_exceptions() noexcept { return std::uncaught_exceptions(); }
#endif

// Tells whether an exception that was not yet in flight when the watch was
// made is unwinding. The count of exceptions in flight is the same at every
// point a function reaches without unwinding, and in the functions it calls,
// so one watch serves every hold its frame takes.
class UnwindWatch {
 public:
  UnwindWatch() noexcept : uncaught_(uncaught_exceptions()) {}
  bool unwinding() const noexcept { return uncaught_exceptions() > uncaught_; }

 private:
  int uncaught_;
};

#if !defined(__EMSCRIPTEN__)
// An exclusive lock in one atomic word: taking a free lock and releasing one
// nobody waits for are one atomic instruction each, where std::mutex goes
// through pthread's checks of its kind on both (a commit takes several).
// 0 free, 1 held, 2 held and maybe waited for.
class WordMutex {
 public:
  WordMutex() = default;
  WordMutex(const WordMutex&) = delete;
  WordMutex& operator=(const WordMutex&) = delete;

  // In line, both: each is one atomic instruction and a test.
  [[gnu::always_inline]] void lock() noexcept {
    int seen = 0;
    if (!state_.compare_exchange_strong(seen, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      lock_contended(seen);
    }
  }
  bool try_lock() noexcept {
    int seen = 0;
    return state_.compare_exchange_strong(seen, 1, std::memory_order_acquire, std::memory_order_relaxed);
  }
  [[gnu::always_inline]] void unlock() noexcept {
    if (state_.exchange(0) == 2) wake_one();
  }

 private:
  [[gnu::noinline]] void lock_contended(int seen) noexcept;
  [[gnu::noinline]] void wake_one() noexcept;

  std::atomic<int> state_{0};
};
using PlainMutex = WordMutex;
#else
// Built without threads: nothing ever waits, and the plain one is small.
using PlainMutex = std::mutex;
#endif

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
  // A moved-from or released hold skips the unwinding check: it releases
  // nothing, and the test stays inline where the release is out of line.
  ~PoisonGuard() {
    if (m_ != nullptr) release_unwinding();
  }

  // The lock was already poisoned when this hold was taken.
  bool poisoned() const noexcept { return was_poisoned_; }
  bool owns_lock() const noexcept { return m_ != nullptr; }
  // Explicit release; never poisons. Reached only without unwinding, so it
  // skips the unwinding check that the destructor makes. In line: the
  // release is a few stores, less than the call.
  [[gnu::always_inline]] void unlock() noexcept { release(false); }

 private:
  friend M;
  PoisonGuard(M* m, bool was_poisoned) noexcept : m_(m), was_poisoned_(was_poisoned) {}
  PoisonGuard(M* m, bool was_poisoned, UnwindWatch watch) noexcept
      : m_(m), watch_(watch), was_poisoned_(was_poisoned) {}
  [[gnu::always_inline]] void release(bool poison) noexcept {
    if (m_ == nullptr) return;
    M::release_hold(*m_, poison, std::bool_constant<Shared>{});
    m_ = nullptr;
  }
  [[gnu::noinline]] void release_unwinding() noexcept { release(watch_.unwinding()); }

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
    note_owner();
    return Guard(this, poisoned_.load());
  }
  // The same with a watch the caller made in its own frame, before this call
  // and without unwinding in between.
  Guard lock(UnwindWatch watch) {
    m_.lock();
    note_owner();
    return Guard(this, poisoned_.load(), watch);
  }

  std::optional<Guard> try_lock() {
    if (!m_.try_lock()) return std::nullopt;
    note_owner();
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
#if defined(__EMSCRIPTEN__)
    if (owner_.load() == std::this_thread::get_id()) return true;
#endif
    if (!m_.try_lock()) return true;
    const bool p = poisoned_.load();
    m_.unlock();
    return p;
  }

 private:
  friend Guard;
  // Inline: an explicit unlock folds the poisoning away, and the rest is two
  // atomic exchanges, less than the call.
  [[gnu::always_inline]] static void release_hold(PoisonMutex& m, bool poison, std::false_type) noexcept {
    if (poison) m.poisoned_.store(true);
#if defined(__EMSCRIPTEN__)
    m.owner_.store(std::thread::id{});
#endif
    m.m_.unlock();
  }

#if defined(__EMSCRIPTEN__)
  void note_owner() noexcept { owner_.store(std::this_thread::get_id()); }
#else
  // The word lock's try_lock simply fails for its holder too, so is_locked
  // needs no owner, and a hold pays no thread-id look-up.
  void note_owner() noexcept {}
#endif

  detail::PlainMutex m_;
  std::atomic<bool> poisoned_{false};
#if defined(__EMSCRIPTEN__)
  // Lets the holder ask is_locked without re-locking a non-recursive mutex.
  std::atomic<std::thread::id> owner_{};
#endif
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
