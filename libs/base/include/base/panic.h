#pragma once
// A fatal stop: a broken internal invariant. Thrown as Panic so that the
// boundary running one command can report it and carry on.
#include <stdexcept>
#include <string>

#include <fmt/format.h>

namespace base {

class Panic : public std::runtime_error {
 public:
  explicit Panic(std::string message) : std::runtime_error(std::move(message)) {}
};

[[noreturn]] void panic(std::string message);

template <class... Args>
[[noreturn]] void panicf(fmt::format_string<Args...> f, Args&&... args) {
  panic(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace base

// Invariant checks that stay on in release builds.
#define BASE_ASSERT(cond, msg)               \
  do {                                       \
    if (!(cond)) ::base::panic(msg);         \
  } while (0)
