#pragma once
// Bounds shared by every decoder and handler of nested data.
#include <cstddef>

namespace base {

// Plain values nest at most this many levels, and containers at most this
// many levels below a root. Decoders refuse deeper input, handlers refuse to
// build deeper structures, so code may recurse safely below it.
inline constexpr std::size_t kMaxNestingDepth = 1000;

}  // namespace base
