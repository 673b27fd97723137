/*
 * Decodes little-endian numbers, GUIDs and the compact id forms from a byte span. The reads go
 * through Cursor::bytes, which alone checks the bounds and moves the position forward; once it
 * fails, later reads yield zeros, so a caller can read several fields and check ok() once. The
 * compact forms peek at the first byte to learn their width before consuming anything. Guid::parse
 * puts text GUIDs into the same byte order, so they compare equal to ones read from a file.
 */
#include "onenote_reader/cursor.h"

#include <cstring>

namespace onenote_reader {

namespace {

std::uint64_t le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  // Goes from the last byte to the first: 34 12 gives 0x12, then 0x1234.
  for (std::size_t i = n; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::span<const std::uint8_t> Cursor::bytes(std::uint64_t n) {
  // Compares with what remains instead of adding to the position, so a huge `n` cannot overflow.
  if (!ok_ || n > remaining()) {
    fail();
    return {};
  }
  auto out = bytes_.subspan(pos_, static_cast<std::size_t>(n));
  pos_ += static_cast<std::size_t>(n);
  return out;
}

std::uint8_t Cursor::u8() {
  auto b = bytes(1);
  return b.empty() ? 0 : b[0];
}
std::uint16_t Cursor::u16() {
  auto b = bytes(2);
  return b.empty() ? 0 : static_cast<std::uint16_t>(le(b.data(), 2));
}
std::uint32_t Cursor::u24() {
  auto b = bytes(3);
  return b.empty() ? 0 : static_cast<std::uint32_t>(le(b.data(), 3));
}
std::uint32_t Cursor::u32() {
  auto b = bytes(4);
  return b.empty() ? 0 : static_cast<std::uint32_t>(le(b.data(), 4));
}
std::uint64_t Cursor::u64() {
  auto b = bytes(8);
  return b.empty() ? 0 : le(b.data(), 8);
}
float Cursor::f32() {
  std::uint32_t v = u32();
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

Guid Cursor::guid() {
  Guid g;
  auto b = bytes(16);
  if (!b.empty()) std::memcpy(g.bytes.data(), b.data(), 16);
  return g;
}

ExGuid Cursor::ex_guid() {
  ExGuid e;
  e.guid = guid();
  e.n = u32();
  return e;
}

CompactId Cursor::compact_id() {
  std::uint32_t v = u32();
  // The low byte is `n` and the upper 24 bits the index: 0x00000203 gives n 3, index 2.
  return {static_cast<std::uint8_t>(v & 0xFF), v >> 8};
}

std::uint64_t Cursor::compact_u64() {
  std::uint8_t first = peek_u8();
  // peek_u8 also gives 0 at the end, so this test must come before a zero byte is taken as the
  // value 0.
  if (!ok_ || at_end()) {
    fail();
    return 0;
  }
  if (first == 0) {
    skip(1);
    return 0;
  }
  if (first == 0x80) {
    skip(1);
    return u64();
  }
  // The count of low zero bits before the first one bit gives the width.
  std::size_t width = 1;
  while (width < 8 && !(first & (1u << (width - 1)))) ++width;
  if (width > 7) {
    fail();
    return 0;
  }
  auto b = bytes(width);
  if (b.empty()) return 0;
  // The marker bits are shifted out, leaving 7 value bits per byte. Bytes 02 01 have width 2:
  // 0x0102 >> 2 is 64.
  return le(b.data(), width) >> width;
}

ExGuid Cursor::compact_ex_guid() {
  ExGuid e;
  std::uint8_t first = peek_u8();
  if (!ok_ || at_end()) {
    fail();
    return e;
  }
  if (first == 0) {
    skip(1);
  } else if ((first & 0x07) == 0x04) {
    // The lowest set bit selects the form, and the bits above it are `n`: 5 bits here, 10 and 17
    // in the next two. 0x2C gives n 5.
    e.n = u8() >> 3;
    e.guid = guid();
  } else if ((first & 0x3F) == 0x20) {
    e.n = u16() >> 6;
    e.guid = guid();
  } else if ((first & 0x7F) == 0x40) {
    e.n = u24() >> 7;
    e.guid = guid();
  } else if (first == 0x80) {
    skip(1);
    // In this widest form the GUID comes before `n`, unlike the forms above.
    e.guid = guid();
    e.n = u32();
  } else {
    fail();
  }
  return e;
}

CellId Cursor::cell_id() {
  CellId c;
  c.context = compact_ex_guid();
  c.space = compact_ex_guid();
  return c;
}

Guid Guid::parse(const char* text) {
  // Registry form; the first three groups are stored little-endian.
  Guid g;
  std::uint8_t raw[16] = {};
  std::size_t k = 0;
  for (const char* p = text; *p && k < 32; ++p) {
    int h = hex(*p);
    if (h < 0) continue;
    // Two digits fill one byte, high half first. Braces and dashes are skipped without advancing
    // `k`, and missing digits leave zeros.
    raw[k / 2] = static_cast<std::uint8_t>((raw[k / 2] << 4) | h);
    ++k;
  }
  // Reverses the first three groups: a text starting 12345678 is stored as 78 56 34 12. The last
  // eight bytes keep their order.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) g.bytes[i] = raw[order[i]];
  return g;
}

bool Guid::is_zero() const {
  for (auto b : bytes)
    if (b) return false;
  return true;
}

}  // namespace onenote_reader
