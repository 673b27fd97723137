#include "desktop_shell/runtime.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace desktop_shell {

namespace {

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// Spins until `ready` or kSpinBeforePark has passed; true when ready.
template <class Ready>
bool spin_for(Ready ready) {
  auto until = std::chrono::steady_clock::now() + kSpinBeforePark;
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      if (ready()) return true;
      relax();
    }
    if (std::chrono::steady_clock::now() >= until) return ready();
  }
}

}  // namespace

void Handoff::open() {
  if (state_.exchange(kOpen, std::memory_order_acq_rel) != kParked) return;
  // The waiter leaves only after seeing `wake_` under the lock, so this is
  // the last touch.
  std::lock_guard<std::mutex> lock(mutex_);
  wake_ = true;
  woken_.notify_one();
}

void Handoff::wait() {
  if (spin_for([this] { return state_.load(std::memory_order_acquire) == kOpen; })) return;
  std::uint32_t expected = kWaiting;
  if (!state_.compare_exchange_strong(expected, kParked, std::memory_order_acq_rel)) return;  // opened meanwhile
  std::unique_lock<std::mutex> lock(mutex_);
  woken_.wait(lock, [this] { return wake_; });
}

Pool::Pool(std::size_t threads) {
  ring_.resize(16);
  parked_.reserve(threads);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    slots_.push_back(std::make_unique<Parked>());
    threads_.emplace_back([this, me = slots_.back().get()] { work(*me); });
  }
}

Pool::~Pool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    stopping_ = true;
    for (auto& slot : slots_) slot->wake.notify_one();
  }
  for (auto& t : threads_) t.join();
}

void Pool::push(Job job) {
  if (queued_ == ring_.size()) {
    std::vector<Job> grown(ring_.size() * 2);
    for (std::size_t i = 0; i < queued_; ++i) grown[i] = std::move(ring_[(head_ + i) % ring_.size()]);
    ring_ = std::move(grown);
    head_ = 0;
  }
  ring_[(head_ + queued_) % ring_.size()] = std::move(job);
  ++queued_;
  pending_.store(queued_, std::memory_order_release);
}

Job Pool::pop() {
  Job job = std::move(ring_[head_]);
  head_ = (head_ + 1) % ring_.size();
  --queued_;
  pending_.store(queued_, std::memory_order_release);
  return job;
}

bool Pool::submit(Job job) {
  Parked* wake = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    push(std::move(job));
    // A worker waiting awake takes one job; the rest need a parked one.
    if (queued_ > spinning_ && !parked_.empty()) {
      wake = parked_.back();
      parked_.pop_back();
      wake->woken = true;
    }
  }
  // The slots live as long as the pool, so this may follow the unlock.
  if (wake != nullptr) wake->wake.notify_one();
  return true;
}

bool Pool::close_and_drain(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  closed_ = true;
  return idle_.wait_for(lock, limit, [this] { return queued_ == 0 && running_ == 0; });
}

std::size_t Pool::busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_ + queued_;
}

void Pool::work(Parked& me) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (queued_ == 0 && !stopping_) {
      // One worker at a time waits awake for the next job, and only briefly.
      if (spinning_ == 0) {
        ++spinning_;
        lock.unlock();
        spin_for([this] { return pending_.load(std::memory_order_acquire) != 0; });
        lock.lock();
        --spinning_;
      }
      if (queued_ == 0 && !stopping_) {
        me.woken = false;
        parked_.push_back(&me);
        me.wake.wait(lock, [&] { return me.woken || stopping_; });
        if (!me.woken) parked_.erase(std::find(parked_.begin(), parked_.end(), &me));
      }
      // Woken for a job another worker took first: wait again.
      if (queued_ == 0 && !stopping_) continue;
    }
    if (queued_ == 0) return;
    Job job = pop();
    ++running_;
    lock.unlock();
    try {
      if (job) job();
    } catch (...) {
      // Jobs answer their own failures; one that throws past that is dropped.
    }
    job.reset();
    lock.lock();
    --running_;
    if (queued_ == 0 && running_ == 0) idle_.notify_all();
  }
}

std::string describe_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown exception";
  }
}

bool TaskRuntime::shutdown(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool done = workers_.close_and_drain(limit);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() < 0) left = std::chrono::milliseconds(0);
  return blocking_.close_and_drain(left) && done;
}

}  // namespace desktop_shell
