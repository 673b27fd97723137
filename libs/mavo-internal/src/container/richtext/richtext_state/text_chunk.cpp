/*
 * Edits text runs that are windows into a shared byte chunk, each with its Unicode and UTF-16
 * lengths and the id of its first scalar. Splits, slices and deletions move window ends instead of
 * copying text, and merges rejoin windows that touch in one chunk. Positions count Unicode scalars
 * and become byte offsets by a walk, which ASCII runs skip. Whatever changes the window must
 * change both lengths, and the id too when the front moves.
 */
#include "mavo_internal/container/richtext/richtext_state/text_chunk.h"

#include <memory>

#include <fmt/format.h>

#include "base/panic.h"
#include "base/utf8.h"
#include "mavo_internal/utils/utf16.h"

namespace mavo_internal::container::richtext::richtext_state::text_chunk {

namespace {

// Both measures come from one pass, so subtracting two prefixes gives the byte and UTF-16 size of
// the text between them.
struct Prefix {
  std::size_t bytes = 0;
  std::int32_t utf16 = 0;
};

// Byte length and UTF-16 units of the first `n` scalars of valid UTF-8.
Prefix walk(std::string_view s, std::size_t n) {
  Prefix p;
  for (std::size_t k = 0; k < n; ++k) {
    // Tested before the byte is read, so a count past the end panics instead of reading outside
    // the view.
    if (p.bytes >= s.size()) base::panicf("position {} is beyond the text run", n);
    const auto c = static_cast<unsigned char>(s[p.bytes]);
    const std::size_t len = base::utf8_scalar_width(c);
    p.bytes += len;
    // A four-byte scalar needs a surrogate pair in UTF-16. For "a", a four-byte scalar and "b", n
    // = 2 gives 5 bytes and 3 units.
    p.utf16 += len == 4 ? 2 : 1;
  }
  return p;
}

// An ASCII run (as many bytes as scalars) needs no walk.
Prefix prefix_of(const TextChunk& t, std::size_t n) {
  const std::string_view s = t.as_str();
  if (s.size() == t.rle_len()) {
    if (n > s.size()) base::panicf("position {} is beyond the text run", n);
    return Prefix{n, static_cast<std::int32_t>(n)};
  }
  return walk(s, n);
}

// Lamport and counter both grow by one per scalar, so a run starting at counter 10 that is split
// at 3 has a right part starting at 13.
mavo_common::IdFull advanced(const mavo_common::IdFull& id, std::size_t by) {
  return {id.peer, id.lamport + static_cast<mavo_common::Lamport>(by),
          id.counter + static_cast<mavo_common::Counter>(by)};
}

}  // namespace

TextChunk TextChunk::new_(base::BytesSlice bytes, mavo_common::IdFull id) {
  // Built around the given slice: a default slice would allocate a chunk
  // of its own only to drop it.
  TextChunk c{std::move(bytes), 0, 0, id};
  const std::string_view s = c.bytes.as_string_view();
  c.unicode_len = static_cast<std::int32_t>(utils::utf16::count_unicode_chars(s));
  // ASCII has as many UTF-16 units as scalars: no second pass.
  c.utf16_len = static_cast<std::size_t>(c.unicode_len) == s.size()
                    ? c.unicode_len
                    : static_cast<std::int32_t>(utils::utf16::count_utf16_len(s));
  return c;
}

TextChunk TextChunk::new_empty() {
  // Built in place: a default slice would make an empty buffer of its own
  // only to drop it.
  return TextChunk{base::BytesSlice(std::make_shared<const base::BytesChunk>(0), 0, 0), 0, 0,
                   mavo_common::IdFull(~std::uint64_t{0}, 0, 0)};
}

// An offset inside a scalar is an error carrying that scalar's index. For a two-byte scalar
// followed by "a", offset 2 gives 1, offset 1 gives Err(0), and offset 9, past the end, gives
// Err(2).
base::Result<std::size_t, std::size_t> TextChunk::utf8_offset_to_unicode(std::size_t offset) const {
  const std::string_view s = as_str();
  // This shortcut returns the offset without testing the upper bound; ByteQueryT compares it with
  // the byte size itself.
  if (s.size() == rle_len()) return offset;
  if (offset == 0) return std::size_t{0};
  std::size_t p = 0;
  std::size_t n = 0;
  while (p < s.size()) {
    if (offset == p) return n;
    p += base::utf8_scalar_width(static_cast<unsigned char>(s[p]));
    if (offset < p) return base::Err(n);
    ++n;
  }
  if (offset == s.size()) return n;
  return base::Err(n);
}

// Works like the byte version, with the middle of a surrogate pair as the error case. For "a" and
// a four-byte scalar, offset 1 gives 1, offset 2 gives Err(1) and offset 3 gives 2.
base::Result<std::size_t, std::size_t> TextChunk::utf16_offset_to_unicode(std::size_t offset) const {
  if (utf16_len == unicode_len) return offset;
  if (offset == 0) return std::size_t{0};
  const std::string_view s = as_str();
  std::size_t p = 0;
  std::size_t i = 0;
  std::size_t n = 0;
  while (p < s.size()) {
    const std::size_t w = base::utf8_scalar_width(static_cast<unsigned char>(s[p]));
    const std::size_t next = i + (w == 4 ? 2 : 1);
    if (offset == next) return n + 1;
    if (offset < next) return base::Err(n);
    i = next;
    ++n;
    p += w;
  }
  return base::Err(rle_len());
}

// Keeps the text before the hole in this run and returns the text after it as a new run. If
// nothing precedes the hole, this run becomes the remainder and no second run is returned.
std::pair<std::optional<TextChunk>, std::size_t> TextChunk::delete_by_entity_index(std::size_t pos,
                                                                                   std::size_t len) {
  if (pos + len > rle_len()) {
    base::panicf("deleting {}..{} beyond a text run of {}", pos, pos + len, unicode_len);
  }
  const std::string_view s = as_str();
  // Both ends are measured before the lengths change, because prefix_of compares the byte size
  // with unicode_len to recognise ASCII.
  const Prefix a = prefix_of(*this, pos);
  const Prefix b = prefix_of(*this, pos + len);
  const std::size_t byte_len = s.size();
  const std::int32_t old_unicode = unicode_len;
  const std::int32_t old_utf16 = utf16_len;
  unicode_len -= static_cast<std::int32_t>(len);
  utf16_len -= b.utf16 - a.utf16;
  if (a.bytes == 0 && b.bytes == byte_len) {
    // The lengths are already zero here; the fresh empty slice lets go of this run's hold on the
    // old chunk.
    bytes = base::BytesSlice(std::make_shared<const base::BytesChunk>(0), 0, 0);
    return {std::nullopt, len};
  }
  // The kept parts narrow the slice in place, keeping its handle.
  if (a.bytes == 0) {
    bytes.narrow(b.bytes, byte_len);
    // The first remaining scalar was at pos + len, so the id moves with the front of the window.
    id = advanced(id, pos + len);
    return {std::nullopt, len};
  }
  // Saved before narrowing, which moves the end of this window. Deleting 2..4 from "abcdef" leaves
  // "ab" here and returns "ef", whose id is advanced by 4.
  const std::uint32_t old_end = bytes.end();
  const std::uint32_t start = bytes.start();
  bytes.narrow(0, a.bytes);
  // Only the tail went, and the subtractions above have already set the right lengths.
  if (b.bytes == byte_len) return {std::nullopt, len};
  // The right part's lengths follow from the walk; no second scan. Built
  // whole: a default run would allocate an empty buffer only to drop it.
  TextChunk right{base::BytesSlice(bytes.chunk(), static_cast<std::uint32_t>(start + b.bytes), old_end),
                  old_unicode - static_cast<std::int32_t>(pos + len), old_utf16 - b.utf16,
                  advanced(id, pos + len)};
  unicode_len = static_cast<std::int32_t>(pos);
  utf16_len = a.utf16;
  return {std::move(right), len};
}

// Keeps the first pos scalars here and returns the rest. Position 0 leaves this run empty, and a
// position at the end returns an empty run.
TextChunk TextChunk::split(std::size_t pos) {
  if (pos > rle_len()) base::panicf("split at {} beyond a text run of {}", pos, unicode_len);
  const Prefix p = prefix_of(*this, pos);
  // Built whole, and the left part narrowed in place (see delete_by_entity_index).
  TextChunk right{base::BytesSlice(bytes.chunk(), static_cast<std::uint32_t>(bytes.start() + p.bytes), bytes.end()),
                  unicode_len - static_cast<std::int32_t>(pos), utf16_len - p.utf16, advanced(id, pos)};
  // Narrowing comes after the right part is built, since that part needs the old end and the old
  // lengths.
  bytes.narrow(0, p.bytes);
  unicode_len = static_cast<std::int32_t>(pos);
  utf16_len = p.utf16;
  return right;
}

TextChunk TextChunk::_slice(std::size_t start, std::size_t end) const {
  // An empty range is refused, unlike in split, which can produce empty runs.
  if (start >= end) base::panic("assertion failed: range.start < range.end");
  if (end > rle_len()) base::panicf("slice end {} beyond a text run of {}", end, unicode_len);
  if (start == 0 && end == rle_len()) return *this;
  const std::string_view s = as_str();
  TextChunk out;
  out.id = advanced(id, start);
  out.unicode_len = static_cast<std::int32_t>(end - start);
  if (s.size() == rle_len()) {
    out.bytes = base::BytesSlice(bytes.chunk(), static_cast<std::uint32_t>(bytes.start() + start),
                                 static_cast<std::uint32_t>(bytes.start() + end));
    out.utf16_len = out.unicode_len;
    return out;
  }
  const Prefix a = walk(s, start);
  const Prefix b = walk(s, end);
  out.bytes = base::BytesSlice(bytes.chunk(), static_cast<std::uint32_t>(bytes.start() + a.bytes),
                               static_cast<std::uint32_t>(bytes.start() + b.bytes));
  out.utf16_len = b.utf16 - a.utf16;
  return out;
}

// Touching bytes are not enough: the ids must continue as well. A run at counter 10 with 3 scalars
// accepts only a right neighbour at counter 13, from the same peer and with its lamport also 3
// higher.
bool TextChunk::can_merge(const TextChunk& right) const {
  return bytes.can_join(right.bytes) && id.peer == right.id.peer &&
         id.counter + unicode_len == right.id.counter &&
         id.lamport + static_cast<mavo_common::Lamport>(unicode_len) == right.id.lamport;
}

void TextChunk::merge_right(const TextChunk& right) {
  // Only the bytes are tested here. The caller must have established through can_merge that the
  // ids continue, or the joined run would give its later scalars wrong ids.
  if (!bytes.can_join(right.bytes)) base::panic("joining text runs that are not adjacent in one buffer");
  bytes = base::BytesSlice(bytes.chunk(), bytes.start(), right.bytes.end());
  unicode_len += right.unicode_len;
  utf16_len += right.utf16_len;
}

void TextChunk::merge_left(const TextChunk& left) {
  if (!left.bytes.can_join(bytes)) base::panic("joining text runs that are not adjacent in one buffer");
  bytes = base::BytesSlice(bytes.chunk(), left.bytes.start(), bytes.end());
  unicode_len += left.unicode_len;
  utf16_len += left.utf16_len;
  // The joined run starts where the left one did, so it takes the left id; merge_right keeps its
  // own for the same reason.
  id = left.id;
}

std::string TextChunk::debug() const {
  return fmt::format("TextChunk {{ bytes: {:?}, unicode_len: {}, utf16_len: {}, id: {} }}",
                     std::string(as_str()), unicode_len, utf16_len, id.debug_string());
}

}  // namespace mavo_internal::container::richtext::richtext_state::text_chunk
