/*
 * Stores the text of rich-text ops as one run of character indices and returns the u32 range each
 * push took. push_from drops leading characters and then goes through push, so both grow the same
 * chunk list and length. Long multi-byte text is cut into pieces, which keeps the
 * character-to-byte walk in byte_offset short.
 */
#include "mavo_internal/diff_calc/tracker_texts.h"

#include "base/utf8.h"

namespace mavo_internal::diff_calc::tracker_texts {

using mavo_common::MavoError;

std::size_t TrackerTexts::byte_offset(const Entry& e, std::uint32_t chars, std::uint32_t k) {
  if (e.bytes.size() == chars) return k;
  const std::uint8_t* p = e.bytes.data();
  std::size_t off = 0;
  for (std::uint32_t c = 0; c < k && off < e.bytes.size(); ++c) off += base::utf8_scalar_width(p[off]);
  return std::min(off, e.bytes.size());
}

base::Result<TrackerTexts::Range, MavoError> TrackerTexts::push(const base::BytesSlice& bytes, std::uint32_t n) {
  const std::uint64_t s = len_;
  const std::uint64_t e = s + n;
  if (e > kMaxLen) return base::Err(MavoError::Unknown("rich-text tracker text exceeds the u32 index space"));
  if (n == 0) return Range{len_, len_};
  // Text with one byte per character needs no walk in byte_offset, so it stays whole at any
  // length.
  if (bytes.size() <= kPieceBytes || bytes.size() == n) {
    chunks_.push_back({len_, bytes});
  } else {
    const std::uint8_t* p = bytes.data();
    const std::size_t size = bytes.size();
    std::vector<Entry> pieces;
    std::size_t piece_start = 0;
    std::uint32_t piece_char = len_;
    std::uint64_t chars = 0;
    std::size_t off = 0;
    while (off < size) {
      off += base::utf8_scalar_width(p[off]);
      ++chars;
      // A piece closes at the first character end at or past kPieceBytes: with a limit of 4 and
      // 3-byte characters, after 6 bytes. The off < size test keeps the last piece from being
      // empty.
      if (off - piece_start >= kPieceBytes && off < size) {
        pieces.push_back({piece_char, bytes.slice(piece_start, std::min(off, size))});
        piece_start = off;
        piece_char = static_cast<std::uint32_t>(s + chars);
      }
    }
    // off passes size when the last character is cut short. pieces is still local, so a failure
    // leaves chunks_ and len_ untouched.
    if (chars != n || off != size) return base::Err(MavoError::DecodeError("op unicode_len does not match its text"));
    pieces.push_back({piece_char, bytes.slice(piece_start, size)});
    chunks_.insert(chunks_.end(), pieces.begin(), pieces.end());
  }
  len_ = static_cast<std::uint32_t>(e);
  return Range{static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(e)};
}

base::Result<TrackerTexts::Range, MavoError> TrackerTexts::push_from(const base::BytesSlice& bytes, std::uint32_t n,
                                                                    std::size_t skip) {
  if (skip == 0) return push(bytes, n);
  if (skip > n) return base::Err(MavoError::DecodeError("skip is within the op text"));
  std::size_t off = 0;
  if (bytes.size() == n) {
    off = skip;
  } else {
    const std::uint8_t* p = bytes.data();
    for (std::size_t c = 0; c < skip; ++c) {
      if (off >= bytes.size()) return base::Err(MavoError::DecodeError("skip is within the op text"));
      off += base::utf8_scalar_width(p[off]);
    }
    if (off > bytes.size()) return base::Err(MavoError::DecodeError("skip is within the op text"));
  }
  // For a 4-byte text of 3 characters whose first takes 2 bytes, skip 1 gives off 2 and pushes 2
  // bytes as 2 characters.
  return push(bytes.slice(off, bytes.size()), n - static_cast<std::uint32_t>(skip));
}

}  // namespace mavo_internal::diff_calc::tracker_texts
