#pragma once
// fmt support for the engine's small value types: they print their whole
// text at once, so width, fill and alignment requests are skipped.
#include <algorithm>
#include <string>

#include <fmt/format.h>

namespace mavo_common {

struct PlainFormatter {
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
};

}  // namespace mavo_common

// Declares fmt::formatter<T> printing T::to_string().
#define MAVO_PLAIN_FORMATTER(T)                                            \
  template <>                                                              \
  struct fmt::formatter<T> : ::mavo_common::PlainFormatter {               \
    template <class Ctx>                                                   \
    auto format(const T& v, Ctx& ctx) const {                              \
      const std::string s = v.to_string();                                 \
      return std::copy(s.begin(), s.end(), ctx.out());                     \
    }                                                                      \
  }
