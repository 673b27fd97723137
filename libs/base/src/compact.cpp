/*
 * Writes and reads values in a compact binary form: wide integers as varints of seven bits per
 * byte, signed ones zigzagged first, doubles as eight little-endian bytes, and text behind its
 * length. The writer appends to the caller's vector. The reader moves a position over a borrowed
 * span and returns either a value, often a view into that span, or an Error.
 */
#include "base/compact.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace base::compact {

std::string Error::to_string() const {
  switch (kind_) {
    case Kind::UnexpectedEnd: return "unexpected end of input";
    case Kind::VarintOverflow: return "varint out of range for its type";
    case Kind::InvalidBool: return fmt::format("invalid bool byte {}", detail_);
    case Kind::InvalidOptionTag: return fmt::format("invalid option tag {}", detail_);
    case Kind::InvalidVariant: return fmt::format("invalid variant index {}", detail_);
    case Kind::InvalidUtf8: return "invalid UTF-8 text";
    case Kind::LengthTooLarge: return fmt::format("length {} exceeds the remaining bytes", detail_);
    case Kind::TooDeep:
      return fmt::format("nesting deeper than {} levels", kMaxNestingDepth);
    case Kind::InvalidValue: return fmt::format("invalid value: {}", detail_);
  }
  return {};
}

void Writer::write_u128_slow(uint128 v) {
  // The lowest seven bits go first, and a set high bit says that more follow: 300 becomes AC 02.
  // The loop tests at the end so that 0 still writes one byte.
  do {
    auto byte = static_cast<std::uint8_t>(v & 0x7f);
    v >>= 7;
    if (v != 0) byte |= 0x80;
    out_.push_back(byte);
  } while (v != 0);
}

void Writer::write_f64(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // Shifting fixes the byte order whatever the machine's own order is.
  for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

void Writer::write_bytes(std::span<const std::uint8_t> bytes) {
  write_len(bytes.size());
  write_raw(bytes);
}

void Writer::write_str(std::string_view text) {
  write_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

Error Reader::varint_error() const {
  // Truncation is told apart from an overlong or out-of-range varint.
  for (std::size_t p = pos_; p < in_.size(); ++p) {
    if ((in_[p] & 0x80) == 0) return Error(Error::Kind::VarintOverflow);
  }
  return Error(Error::Kind::UnexpectedEnd);
}

Result<std::uint8_t, Error> Reader::read_u8() {
  if (pos_ >= in_.size()) return Err(Error(Error::Kind::UnexpectedEnd));
  return in_[pos_++];
}

Result<std::int8_t, Error> Reader::read_i8() {
  return read_u8().map([](std::uint8_t b) { return static_cast<std::int8_t>(b); });
}

Result<bool, Error> Reader::read_bool() {
  BASE_TRY(b, read_u8());
  if (b > 1) return Err(Error(Error::Kind::InvalidBool, std::to_string(b)));
  return b == 1;
}

Result<std::int16_t, Error> Reader::read_i16() {
  BASE_TRY(u, read_u16());
  return static_cast<std::int16_t>(zigzag_decode(u));
}

Result<std::int32_t, Error> Reader::read_i32() {
  BASE_TRY(u, read_u32());
  return static_cast<std::int32_t>(zigzag_decode(u));
}

Result<std::int64_t, Error> Reader::read_i64() {
  BASE_TRY(u, read_u64());
  return zigzag_decode(u);
}

Result<uint128, Error> Reader::read_u128_slow() {
  uint128 result = 0;
  // Works on a copy of the position and stores it back only on success, so a failed read does not
  // move the reader.
  std::size_t p = pos_;
  for (unsigned i = 0; i < 19; ++i) {
    if (p >= in_.size()) return Err(Error(Error::Kind::UnexpectedEnd));
    const std::uint8_t byte = in_[p++];
    // 18 groups hold 126 bits; the 19th may add only two more.
    if (i == 18 && byte > 3) return Err(Error(Error::Kind::VarintOverflow));
    result |= static_cast<uint128>(byte & 0x7f) << (7 * i);
    if ((byte & 0x80) == 0) {
      pos_ = p;
      return result;
    }
  }
  return Err(Error(Error::Kind::VarintOverflow));
}

Result<double, Error> Reader::read_f64() {
  BASE_TRY(raw, read_raw(8));
  std::uint64_t bits = 0;
  // Goes from the last byte to the first to undo the little-endian order of write_f64.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | raw[i];
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

Result<std::span<const std::uint8_t>, Error> Reader::read_bytes() {
  BASE_TRY(n, read_len());
  return read_raw(n);
}

Result<std::string_view, Error> Reader::read_str() {
  BASE_TRY(bytes, read_bytes());
  const std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The position is already behind the text when this check fails.
  if (!is_valid_utf8(s)) return Err(Error(Error::Kind::InvalidUtf8));
  return s;
}

Result<std::size_t, Error> Reader::read_len(std::size_t min_item_bytes) {
  BASE_TRY(n, read_usize());
  const std::size_t rest = remaining();
  // Guards the division below against zero.
  if (min_item_bytes == 0) min_item_bytes = 1;
  // Dividing the rest avoids an overflow in n times the item size. With 10 bytes left and items of
  // at least 4, a length of 2 passes and 3 is refused, so a length cannot promise more items than
  // the input could hold.
  if (n > rest / min_item_bytes) {
    return Err(Error(Error::Kind::LengthTooLarge, std::to_string(n)));
  }
  return static_cast<std::size_t>(n);
}

Result<bool, Error> Reader::read_option_tag() {
  BASE_TRY(b, read_u8());
  if (b > 1) return Err(Error(Error::Kind::InvalidOptionTag, std::to_string(b)));
  return b == 1;
}

Result<std::span<const std::uint8_t>, Error> Reader::read_raw(std::size_t n) {
  if (n > remaining()) return Err(Error(Error::Kind::UnexpectedEnd));
  auto out = in_.subspan(pos_, n);
  pos_ += n;
  return out;
}

Result<DepthGuard, Error> Reader::nest() {
  // Checked before counting, so a refused call leaves the depth unchanged.
  if (depth_ >= kMaxNestingDepth) return Err(Error(Error::Kind::TooDeep));
  ++depth_;
  return DepthGuard(&depth_);
}

}  // namespace base::compact
