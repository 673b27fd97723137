#pragma once
// The shell's task run time: worker threads for command tasks and a
// separate blocking pool for jobs that wait on the disk, a dialog or a
// conversion, so long jobs never hold up the commands behind them.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/result.h"

namespace desktop_shell {

class Pool {
 public:
  explicit Pool(std::size_t threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // False once the pool is closed: the job is dropped unrun.
  bool submit(std::function<void()> job);
  // Refuses new jobs and waits until the queued and running ones are done,
  // at most `limit`. True when all finished.
  bool close_and_drain(std::chrono::milliseconds limit);
  std::size_t busy() const;

 private:
  void work();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t running_ = 0;
  bool closed_ = false;
  bool stopping_ = false;
};

// The text of an exception that ended a job.
std::string describe_exception(std::exception_ptr e);

class TaskRuntime {
 public:
  TaskRuntime(std::size_t workers = 4, std::size_t blocking = 8)
      : workers_(workers), blocking_(blocking) {}

  bool spawn(std::function<void()> task) { return workers_.submit(std::move(task)); }

  // Runs `job` on the blocking pool and waits for it; a job that throws or
  // cannot start comes back as the text of that failure.
  template <class F, class T = std::invoke_result_t<F&>>
  base::Result<T, std::string> blocking(F job) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    bool queued = blocking_.submit([promise, job = std::move(job)]() mutable {
      try {
        if constexpr (std::is_void_v<T>) {
          job();
          promise->set_value();
        } else {
          promise->set_value(job());
        }
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    if (!queued) return base::Err(std::string("task cancelled: the application is closing"));
    try {
      if constexpr (std::is_void_v<T>) {
        future.get();
        return {};
      } else {
        return future.get();
      }
    } catch (...) {
      return base::Err("task panicked: " + describe_exception(std::current_exception()));
    }
  }

  // No task starts after this; running ones get up to `limit` to finish.
  bool shutdown(std::chrono::milliseconds limit);

 private:
  Pool workers_;
  Pool blocking_;
};

}  // namespace desktop_shell
