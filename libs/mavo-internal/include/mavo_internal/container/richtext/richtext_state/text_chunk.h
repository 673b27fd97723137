#pragma once
// A run of text of the rich-text state: a view on arena bytes with its
// lengths and the full id of its first scalar value.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "base/result.h"
#include "mavo_common/id.h"

namespace mavo_internal::container::richtext::richtext_state::text_chunk {

struct TextChunk {
  base::BytesSlice bytes;
  std::int32_t unicode_len = 0;
  std::int32_t utf16_len = 0;
  // Scalar k of the run has lamport and counter of this id plus k.
  mavo_common::IdFull id;

  // Counts both lengths; the bytes must be valid UTF-8.
  static TextChunk new_(base::BytesSlice bytes, mavo_common::IdFull id);
  // Over a new empty buffer, with the id of no peer (all bits set).
  static TextChunk new_empty();

  std::string_view as_str() const { return bytes.as_string_view(); }
  std::size_t rle_len() const { return static_cast<std::size_t>(unicode_len); }

  // Scalar offset of a byte offset: Ok on a scalar boundary, Err(index of
  // the scalar holding it) inside one or beyond the run. An ASCII run maps
  // every offset to itself, unchecked.
  base::Result<std::size_t, std::size_t> utf8_offset_to_unicode(std::size_t offset) const;
  // The same for a UTF-16 offset; Err between the halves of a surrogate pair.
  base::Result<std::size_t, std::size_t> utf16_offset_to_unicode(std::size_t offset) const;

  // Removes scalars [pos, pos + len); the part after the removed range when it
  // lay strictly inside the run, and the count removed.
  std::pair<std::optional<TextChunk>, std::size_t> delete_by_entity_index(std::size_t pos,
                                                                         std::size_t len);

  // Keeps scalars [0, pos) and returns the rest with its id advanced by pos.
  TextChunk split(std::size_t pos);
  // Scalars [start, end) as a new run; the run is unchanged.
  TextChunk _slice(std::size_t start, std::size_t end) const;
  // Adjacent in one buffer, same peer, counter and lamport continuing.
  bool can_merge(const TextChunk& right) const;
  void merge_right(const TextChunk& right);
  void merge_left(const TextChunk& left);

  bool operator==(const TextChunk& o) const {
    return unicode_len == o.unicode_len && utf16_len == o.utf16_len && id == o.id &&
           bytes == o.bytes;
  }
  std::string debug() const;
};

}  // namespace mavo_internal::container::richtext::richtext_state::text_chunk

namespace mavo_internal::container::richtext::richtext_state {
using text_chunk::TextChunk;
}  // namespace mavo_internal::container::richtext::richtext_state
