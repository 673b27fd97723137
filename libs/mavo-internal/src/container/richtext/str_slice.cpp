/*
 * Wraps text bytes in a slice that can be split at a Unicode scalar position.
 */
#include "mavo_internal/container/richtext/str_slice.h"

#include "base/utf8.h"

namespace mavo_internal::container::richtext::str_slice {

StrSlice StrSlice::new_from_str(std::string_view text) {
  return StrSlice(base::BytesSlice::from_string(text));
}

std::pair<StrSlice, StrSlice> StrSlice::split_at_unicode_pos(std::size_t pos) const {
  const std::string_view s = as_str();
  // When no byte offset is found for pos, the left half keeps the whole text and the right is
  // empty.
  std::size_t at = s.size();
  if (auto off = base::utf8_scalar_offset(s, pos)) at = *off;
  return {StrSlice(bytes_.slice(0, at)), StrSlice(bytes_.slice(at, s.size()))};
}

}  // namespace mavo_internal::container::richtext::str_slice
