#pragma once
// A success of any Result<void, E>, for hot returns: g++ builds `return {}`
// by clearing the whole storage, the error's room included, where a copy of
// a kept success writes little more than its flag.
#include <tl/expected.hpp>

namespace base {

namespace detail {
template <class E>
inline const tl::expected<void, E> kSuccess{};
}  // namespace detail

struct Success {
  template <class E>
  operator tl::expected<void, E>() const {  // NOLINT
    return detail::kSuccess<E>;
  }
};

[[nodiscard]] inline Success Ok() { return {}; }

}  // namespace base
