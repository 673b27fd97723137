#pragma once
// Operations that can fail return Result<T, E>; E is the layer's error type.
#include <tl/expected.hpp>
#include <utility>

namespace base {

template <class T, class E>
using Result = tl::expected<T, E>;

template <class E>
using Unexpected = tl::unexpected<E>;

template <class E>
[[nodiscard]] auto Err(E&& e) {
  return tl::unexpected<std::decay_t<E>>(std::forward<E>(e));
}

// Propagates the error of a Result expression, else yields its value.
#define BASE_TRY(var, expr)                                  \
  auto var##_result_ = (expr);                               \
  if (!var##_result_) return ::base::Err(std::move(var##_result_).error()); \
  auto var = std::move(*var##_result_)

#define BASE_TRY_VOID(expr)                                  \
  do {                                                       \
    auto try_result_ = (expr);                               \
    if (!try_result_) return ::base::Err(std::move(try_result_).error()); \
  } while (0)

}  // namespace base
