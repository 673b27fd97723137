#include "base/poison_mutex.h"

#include <string>

#if defined(__GLIBCXX__) && !defined(__EMSCRIPTEN__)
#include <cxxabi.h>
#endif

#include "base/panic.h"

namespace base {

void panic_poisoned(std::string_view kind) {
  std::string msg = "poisoned ";
  msg.append(kind);
  panic(std::move(msg));
}

namespace detail {

#if !defined(__EMSCRIPTEN__)
void WordMutex::lock_contended(int seen) noexcept {
  // Marked as waited for before each sleep, so that the release wakes one;
  // the mark stays after the wait, as other waiters may still sleep.
  if (seen != 2) seen = state_.exchange(2, std::memory_order_acquire);
  while (seen != 0) {
    state_.wait(2, std::memory_order_relaxed);
    seen = state_.exchange(2, std::memory_order_acquire);
  }
}

void WordMutex::wake_one() noexcept { state_.notify_one(); }
#endif

#if defined(__GLIBCXX__) && !defined(__EMSCRIPTEN__)

const EhGlobals* find_eh_globals() noexcept {
  eh_globals = reinterpret_cast<const EhGlobals*>(abi::__cxa_get_globals());
  return eh_globals;
}
#endif

}  // namespace detail

}  // namespace base
