#pragma once
// The shell's task run time: worker threads for command tasks and a
// separate blocking pool for jobs that wait on the disk, a dialog or a
// conversion, so long jobs never hold up the commands behind them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"

namespace desktop_shell {

// How long a thread that waits for work or for a reply stays awake before
// it parks. A command's hand-off is a few microseconds of work on each side;
// a sleep and a wake costs more than that, an idle thread costs nothing after it.
inline constexpr std::chrono::microseconds kSpinBeforePark{25};

// A move-only job that keeps small captures inline, so posting one does
// not allocate.
class Job {
 public:
  static constexpr std::size_t kInline = 64;

  Job() = default;
  template <class F, class D = std::decay_t<F>, class = std::enable_if_t<!std::is_same_v<D, Job>>>
  Job(F&& f) {  // NOLINT: a job is made from any callable
    if constexpr (sizeof(D) <= kInline && alignof(D) <= alignof(std::max_align_t) &&
                  std::is_nothrow_move_constructible_v<D>) {
      ::new (static_cast<void*>(buf_)) D(std::forward<F>(f));
      ops_ = &kInlineOps<D>;
    } else {
      *reinterpret_cast<D**>(buf_) = new D(std::forward<F>(f));
      ops_ = &kHeapOps<D>;
    }
  }
  Job(Job&& o) noexcept { take(o); }
  Job& operator=(Job&& o) noexcept {
    if (this != &o) {
      reset();
      take(o);
    }
    return *this;
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job() { reset(); }

  explicit operator bool() const { return ops_ != nullptr; }
  void operator()() { ops_->call(buf_); }
  void reset() {
    if (ops_ != nullptr) ops_->destroy(buf_);
    ops_ = nullptr;
  }

 private:
  struct Ops {
    void (*call)(void*);
    void (*move)(void* from, void* to) noexcept;
    void (*destroy)(void*) noexcept;
  };
  template <class D>
  static constexpr Ops kInlineOps{
      [](void* p) { (*static_cast<D*>(p))(); },
      [](void* from, void* to) noexcept {
        ::new (to) D(std::move(*static_cast<D*>(from)));
        static_cast<D*>(from)->~D();
      },
      [](void* p) noexcept { static_cast<D*>(p)->~D(); }};
  template <class D>
  static constexpr Ops kHeapOps{
      [](void* p) { (**static_cast<D**>(p))(); },
      [](void* from, void* to) noexcept { *static_cast<D**>(to) = *static_cast<D**>(from); },
      [](void* p) noexcept { delete *static_cast<D**>(p); }};

  void take(Job& o) noexcept {
    if (o.ops_ == nullptr) return;
    o.ops_->move(o.buf_, buf_);
    ops_ = o.ops_;
    o.ops_ = nullptr;
  }

  alignas(std::max_align_t) unsigned char buf_[kInline];
  const Ops* ops_ = nullptr;
};

// One reply handed from the thread that makes it to the one that waits for
// it. The waiter spins briefly before it parks. It may live on the waiter's
// stack: once `wait` returns, `open` touches it no more.
class Handoff {
 public:
  // From the replying thread, once, after the reply is written.
  void open();
  // Until `open`; what was written before it is visible after.
  void wait();

 private:
  enum : std::uint32_t { kWaiting, kOpen, kParked };
  std::atomic<std::uint32_t> state_{kWaiting};
  std::mutex mutex_;
  std::condition_variable woken_;
  bool wake_ = false;
};

class Pool {
 public:
  explicit Pool(std::size_t threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // False once the pool is closed: the job is dropped unrun.
  bool submit(Job job);
  // Refuses new jobs and waits until the queued and running ones are done,
  // at most `limit`. True when all finished.
  bool close_and_drain(std::chrono::milliseconds limit);
  std::size_t busy() const;

 private:
  // A parked worker. The last one parked is woken first: its caches still
  // hold what the last jobs touched.
  struct Parked {
    std::condition_variable wake;
    bool woken = false;
  };

  void work(Parked& me);
  void push(Job job);
  Job pop();

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<std::unique_ptr<Parked>> slots_;
  std::vector<Parked*> parked_;
  // The queue, a ring that only grows, so a steady stream of jobs does not allocate.
  std::vector<Job> ring_;
  std::size_t head_ = 0;
  std::size_t queued_ = 0;
  // `queued_` for a worker that waits awake without the lock.
  std::atomic<std::size_t> pending_{0};
  std::vector<std::thread> threads_;
  std::size_t running_ = 0;
  std::size_t spinning_ = 0;
  bool closed_ = false;
  bool stopping_ = false;
};

// The text of an exception that ended a job.
std::string describe_exception(std::exception_ptr e);

class TaskRuntime {
 public:
  TaskRuntime(std::size_t workers = 4, std::size_t blocking = 8)
      : workers_(workers), blocking_(blocking) {}

  bool spawn(Job task) { return workers_.submit(std::move(task)); }

  // Runs `job` on the blocking pool and waits for it; a job that throws or
  // cannot start comes back as the text of that failure.
  template <class F, class T = std::invoke_result_t<F&>>
  base::Result<T, std::string> blocking(F job) {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Value> value;
    std::exception_ptr failed;
    Handoff done;
    bool queued = blocking_.submit([&value, &failed, &done, job = std::move(job)]() mutable {
      try {
        // The job's captures go before the reply is handed back.
        F run = std::move(job);
        if constexpr (std::is_void_v<T>) {
          run();
          value.emplace(true);
        } else {
          value.emplace(run());
        }
      } catch (...) {
        failed = std::current_exception();
      }
      done.open();
    });
    if (!queued) return base::Err(std::string("task cancelled: the application is closing"));
    done.wait();
    if (failed) return base::Err("task panicked: " + describe_exception(failed));
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*value);
    }
  }

  // No task starts after this; running ones get up to `limit` to finish.
  bool shutdown(std::chrono::milliseconds limit);

 private:
  Pool workers_;
  Pool blocking_;
};

}  // namespace desktop_shell
