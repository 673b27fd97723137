/*
 * Decodes single columns of known length from the front of a byte span. Each function returns the
 * n values together with the bytes it did not use, so that a caller can read columns laid end to
 * end. The count comes from the caller, and input that ends early or disagrees with it is an
 * error. The u32 reader is the i64 one with a range check on top.
 */
#include "mavo_internal/encoding/columns.h"

#include <limits>

namespace mavo_internal::encoding::columns {

namespace {

ColumnarError invalid_dod() {
  return ColumnarError::ColumnarDecodeError("Invalid DeltaOfDelta input");
}

// Most significant bit first, never past the span.
class Bits {
 public:
  explicit Bits(std::span<const std::uint8_t> data) : data_(data) {}
  std::optional<std::uint64_t> read(unsigned count) {
    // A read that would pass the end takes nothing, so the position never exceeds the span and
    // this subtraction cannot wrap.
    if (count > (data_.size() * 8) - pos_) return std::nullopt;
    std::uint64_t v = 0;
    for (unsigned i = 0; i < count; ++i) {
      const std::size_t byte = pos_ >> 3;
      const unsigned bit = 7 - static_cast<unsigned>(pos_ & 7);
      v = (v << 1) | ((data_[byte] >> bit) & 1u);
      ++pos_;
    }
    return v;
  }
  // Rounds up to whole bytes: 9 bits read count as 2 bytes.
  std::size_t bytes_used() const { return (pos_ + 7) / 8; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

}  // namespace

ColumnResult<Taken<bool>> take_bool_rle(std::span<const std::uint8_t> bytes, std::size_t n) {
  base::compact::Reader r(bytes);
  Taken<bool> out;
  // Runs alternate, starting with false, so a column that starts with true needs a zero-length
  // first run. For n = 5 the runs 2, 3 give false, false, true, true, true.
  bool value = false;
  while (out.values.size() < n) {
    auto c = r.read_usize();
    if (!c) return base::Err(base::columnar::detail::rle_error(c.error()));
    if (*c > n - out.values.size()) {
      return base::Err(ColumnarError::RleDecodeError("run overruns column"));
    }
    out.values.insert(out.values.end(), static_cast<std::size_t>(*c), value);
    value = !value;
  }
  out.rest = r.rest();
  return out;
}

ColumnResult<Taken<std::int64_t>> take_delta_of_delta_i64(std::span<const std::uint8_t> bytes,
                                                          std::size_t n) {
  base::compact::Reader r(bytes);
  auto tag = r.read_option_tag();
  if (!tag) return base::Err(base::columnar::detail::column_error(tag.error()));
  Taken<std::int64_t> out;
  std::int64_t prev = 0;
  if (*tag) {
    auto first = r.read_i64();
    if (!first) return base::Err(base::columnar::detail::column_error(first.error()));
    prev = *first;
  }
  // This byte has to be present, but n decides where the bit stream ends.
  auto valid = r.read_u8();
  if (!valid) return base::Err(invalid_dod());
  if (*tag != (n > 0)) return base::Err(invalid_dod());
  if (n == 0) {
    out.rest = r.rest();
    return out;
  }
  const auto data = r.rest();
  // Every value after the first takes at least one bit.
  if (n - 1 > data.size() * 8) return base::Err(invalid_dod());
  // Reserving only after the check above keeps the allocation in proportion to the input.
  out.values.reserve(n);
  out.values.push_back(prev);
  Bits bits(data);
  std::int64_t prev_delta = 0;
  struct Width {
    unsigned bits;
    std::int64_t bias;
  };
  // Indexed by the number of leading ones less one. Prefix 10 takes 7 bits, so -63 to 64; five
  // ones take a raw 64-bit value, and a lone 0 repeats the last delta. After a first value of 10,
  // the bits 10 1000010 hold 66, less 63 is 3, so the next value is 13; a following 0 gives 16.
  static constexpr Width kWidths[] = {{7, 63}, {9, 255}, {12, 2047}, {21, 1048575}};
  while (out.values.size() < n) {
    unsigned ones = 0;
    while (ones < 5) {
      auto b = bits.read(1);
      if (!b) return base::Err(invalid_dod());
      if (*b == 0) break;
      ++ones;
    }
    std::int64_t dod = 0;
    if (ones == 5) {
      auto p = bits.read(64);
      if (!p) return base::Err(invalid_dod());
      dod = static_cast<std::int64_t>(*p);
    } else if (ones > 0) {
      const auto& w = kWidths[ones - 1];
      auto p = bits.read(w.bits);
      if (!p) return base::Err(invalid_dod());
      dod = static_cast<std::int64_t>(*p) - w.bias;
    }
    std::int64_t delta;
    std::int64_t value;
    if (__builtin_add_overflow(prev_delta, dod, &delta) ||
        __builtin_add_overflow(prev, delta, &value)) {
      return base::Err(ColumnarError::OverflowError());
    }
    out.values.push_back(value);
    prev = value;
    prev_delta = delta;
  }
  // The rest starts at the next whole byte; padding bits in the last one used are dropped.
  out.rest = data.subspan(bits.bytes_used());
  return out;
}

ColumnResult<Taken<std::uint32_t>> take_delta_of_delta_u32(std::span<const std::uint8_t> bytes,
                                                           std::size_t n) {
  auto wide = take_delta_of_delta_i64(bytes, n);
  if (!wide) return base::Err(std::move(wide).error());
  Taken<std::uint32_t> out;
  out.values.reserve(wide->values.size());
  for (auto v : wide->values) {
    // Checked on the decoded values, not the deltas, which may be negative in a valid column.
    if (v < 0 || v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
      return base::Err(ColumnarError::OverflowError());
    }
    out.values.push_back(static_cast<std::uint32_t>(v));
  }
  out.rest = wide->rest;
  return out;
}

}  // namespace mavo_internal::encoding::columns
