#pragma once
// The raising code's location, for "{} at {}:{}:{}" texts. libc++ 13 has no
// <source_location>, so clang builds use the builtins it offers instead.
#include <cstdint>
#if !defined(__clang__)
#include <source_location>
#endif

namespace base {

struct Location {
  const char* file = "";
  std::uint32_t line = 0;
  std::uint32_t column = 0;

#if defined(__clang__)
  static constexpr Location current(const char* file = __builtin_FILE(),
                                    std::uint32_t line = __builtin_LINE(),
                                    std::uint32_t column = __builtin_COLUMN()) {
    return Location{file, line, column};
  }
#else
  static constexpr Location current(
      std::source_location loc = std::source_location::current()) {
    return Location{loc.file_name(), loc.line(), loc.column()};
  }
#endif
};

}  // namespace base

#define BASE_HERE() ::base::Location::current()
