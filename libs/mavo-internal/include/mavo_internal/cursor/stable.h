#pragma once
// Stable text positions as bytes, and where they point now. A cursor names
// the character it stands before; when that character is deleted the cursor
// stands where the character stood.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_internal/cursor.h"
#include "mavo_internal/mavo_doc.h"

namespace mavo_internal::cursor {

// Version 1: the version byte, the container id (length-prefixed bytes),
// an optional character id (peer, counter), the side and the position it
// was made at; compact record coding.
std::vector<std::uint8_t> encode(const Cursor& c);
// DecodeError for anything but exactly one whole record.
base::Result<Cursor, mavo_common::error::MavoError> decode(std::span<const std::uint8_t> bytes);

struct Resolved {
  // Unicode scalar position in the text.
  std::size_t pos = 0;
  // A cursor for the same place, set when the character it named is gone.
  std::optional<Cursor> update;
};

// None when the document has no such text or the text was deleted.
std::optional<Resolved> resolve(MavoDoc& doc, const Cursor& c);

}  // namespace mavo_internal::cursor
