#pragma once
// A little-endian reader over bytes that never reads past its end: a read
// that does not fit fails the cursor, yields zeros and leaves the position at
// the end, and the caller checks `ok()` before trusting what it read.
#include <cstddef>
#include <cstdint>
#include <span>

#include "onenote_reader/ids.h"

namespace onenote_reader {

struct CompactId {
  std::uint8_t n = 0;
  std::uint32_t guid_index = 0;
  // The zero CompactID: a nil reference, naming no object.
  bool is_nil() const { return n == 0 && guid_index == 0; }
};

class Cursor {
 public:
  Cursor() = default;
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  void fail() { ok_ = false; pos_ = bytes_.size(); }
  std::size_t pos() const { return pos_; }
  std::size_t size() const { return bytes_.size(); }
  std::size_t remaining() const { return bytes_.size() - pos_; }
  bool at_end() const { return pos_ >= bytes_.size(); }
  // True when `count` items of `width` bytes fit in what remains.
  bool fits(std::uint64_t count, std::uint64_t width) const {
    return width == 0 || count <= remaining() / width;
  }

  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u24();
  std::uint32_t u32();
  std::uint64_t u64();
  float f32();
  std::span<const std::uint8_t> bytes(std::uint64_t n);
  void skip(std::uint64_t n) { (void)bytes(n); }
  std::uint8_t peek_u8() const { return pos_ < bytes_.size() ? bytes_[pos_] : 0; }

  Guid guid();
  // Revision-store forms.
  ExGuid ex_guid();
  CompactId compact_id();
  // Binary cell storage forms.
  std::uint64_t compact_u64();
  ExGuid compact_ex_guid();
  CellId cell_id();

  std::span<const std::uint8_t> rest() const { return bytes_.subspan(pos_); }
  std::span<const std::uint8_t> whole() const { return bytes_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace onenote_reader
