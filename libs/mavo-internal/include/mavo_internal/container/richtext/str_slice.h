#pragma once
// UTF-8 text in an append-only buffer of its own; a decoded snapshot string
// is cut into the runs of its elements without copying.
#include <cstddef>
#include <string_view>
#include <utility>

#include "base/bytes.h"

namespace mavo_internal::container::richtext::str_slice {

class StrSlice {
 public:
  StrSlice() = default;
  explicit StrSlice(base::BytesSlice bytes) : bytes_(std::move(bytes)) {}

  // A new buffer holding the text.
  static StrSlice new_from_str(std::string_view text);

  // The first `pos` scalars and the rest, over the same buffer; with `pos` at
  // or past the end the right part is empty.
  std::pair<StrSlice, StrSlice> split_at_unicode_pos(std::size_t pos) const;

  const base::BytesSlice& bytes() const { return bytes_; }
  std::string_view as_str() const { return bytes_.as_string_view(); }
  bool empty() const { return bytes_.empty(); }

 private:
  base::BytesSlice bytes_;
};

}  // namespace mavo_internal::container::richtext::str_slice

namespace mavo_internal::container::richtext {
using str_slice::StrSlice;
}  // namespace mavo_internal::container::richtext
