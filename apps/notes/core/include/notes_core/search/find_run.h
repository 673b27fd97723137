#pragma once
// Linear-time search for a phrase over a word list (Knuth-Morris-Pratt on
// the exact words, then the last word's prefix test at each full match).
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace notes_core::search::detail {

// Calls `found(start)` for every run, in order, while it returns true.
template <class T, class Eq, class Last, class Found>
void for_each_run(std::span<const T> list, std::span<const T> pattern, Eq eq, Last last,
                  Found found) {
  const std::size_t m = pattern.size();
  if (m == 0) {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (last(list[i]) && !found(i)) return;
    return;
  }
  if (list.size() < m + 1) return;
  std::vector<std::size_t> fail(m, 0);
  for (std::size_t i = 1, k = 0; i < m; ++i) {
    while (k > 0 && !eq(pattern[i], pattern[k])) k = fail[k - 1];
    if (eq(pattern[i], pattern[k])) ++k;
    fail[i] = k;
  }
  std::size_t k = 0;
  for (std::size_t i = 0; i + 1 < list.size(); ++i) {
    while (k > 0 && !eq(list[i], pattern[k])) k = fail[k - 1];
    if (eq(list[i], pattern[k])) ++k;
    if (k == m) {
      if (last(list[i + 1]) && !found(i + 1 - m)) return;
      k = fail[k - 1];
    }
  }
}

// The start of the first run, or npos.
template <class T, class Eq, class Last>
std::size_t find_run(std::span<const T> list, std::span<const T> pattern, Eq eq, Last last) {
  std::size_t at = std::string_view::npos;
  for_each_run(list, pattern, eq, last, [&](std::size_t i) {
    at = i;
    return false;
  });
  return at;
}

}  // namespace notes_core::search::detail
