/*
 * Encodes columns of values as compact bytes and decodes them: booleans as alternating run
 * lengths, integers as bit-packed deltas of deltas, and tables as a count followed by
 * length-prefixed columns. The encoders gather state over their push calls, and their output is
 * complete only once finish has written the open run or the last partial byte. The take functions
 * read an exact number of values and give back the bytes behind them, while the decode functions
 * read to the end of the input under a row limit. Both ways share one reader for each encoding,
 * and failures come back as a ColumnarError.
 */
#include "base/columnar.h"

#include <algorithm>

#include <fmt/format.h>

namespace base::columnar {

std::string ColumnarError::to_string() const {
  switch (kind_) {
    case Kind::SerializeError: return fmt::format("compact record serialiser error: {}", text_);
    case Kind::ColumnarEncodeError: return fmt::format("`{}` during columnar encoding", text_);
    case Kind::ColumnarDecodeError: return fmt::format("`{}` during columnar decoding", text_);
    case Kind::RleEncodeError: return fmt::format("`{}` during rle encoding", text_);
    case Kind::RleDecodeError: return fmt::format("`{}` during rle decoding", text_);
    case Kind::InvalidStrategy: return fmt::format("invalid strategy code `{}`", code_);
    case Kind::IOError: return fmt::format("io error: {}", text_);
    case Kind::OverflowError: return "overflow error";
    case Kind::Unknown: return "unknown data store error";
  }
  return {};
}

namespace detail {

ColumnarError rle_error(const compact::Error& e) {
  return ColumnarError::RleDecodeError(e.to_string());
}

ColumnarError column_error(const compact::Error& e) {
  return ColumnarError::ColumnarDecodeError(e.to_string());
}

ColumnarError group_too_large(std::uint64_t n) {
  return ColumnarError::RleDecodeError(fmt::format("decode Rle count is too large : {}", n));
}

ColumnarError too_many_rows(std::uint64_t n, std::size_t max_rows) {
  return ColumnarError::RleDecodeError(
      fmt::format("column holds {} rows, more than the {} expected", n, max_rows));
}

// The sign of the header tells the kind of group and its magnitude the number of rows: 5 gives
// {true, 5} and -3 gives {false, 3}. Only the header is consumed; the group's values are left to
// the caller.
ColumnResult<std::pair<bool, std::uint64_t>> read_rle_header(compact::Reader& r,
                                                             std::size_t rows_so_far,
                                                             std::size_t max_rows) {
  auto h = r.read_i64();
  if (!h) return Err(rle_error(h.error()));
  const std::int64_t header = *h;
  // Zero has no sign to tell the kind of group and would add no rows.
  if (header == 0) return Err(ColumnarError::RleDecodeError("Invalid count"));
  const bool run = header > 0;
  // Magnitude without negating i64::MIN.
  const std::uint64_t n = run ? static_cast<std::uint64_t>(header)
                              : static_cast<std::uint64_t>(-(header + 1)) + 1;
  if (n > kMaxRleGroup) return Err(group_too_large(n));
  // The min keeps the subtraction from wrapping when rows_so_far is already past max_rows; the
  // room left is then 0 and the group is refused. With 8 of 10 rows read, n = 3 fails as 11 rows.
  if (n > max_rows - std::min<std::size_t>(rows_so_far, max_rows)) {
    return Err(too_many_rows(rows_so_far + n, max_rows));
  }
  return std::make_pair(run, n);
}

std::string int128_to_string(int128 v) {
  if (v == 0) return "0";
  const bool neg = v < 0;
  // Subtracting in unsigned arithmetic gives the right magnitude even for the lowest int128, whose
  // negation does not fit the signed type.
  uint128 u = neg ? static_cast<uint128>(0) - static_cast<uint128>(v) : static_cast<uint128>(v);
  std::string s;
  // Digits come out lowest first and the sign last, so the text is built backwards and reversed on
  // return: -42 is gathered as "24-".
  while (u > 0) {
    s.push_back(static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  if (neg) s.push_back('-');
  return std::string(s.rbegin(), s.rend());
}

void write_rle_header(std::vector<std::uint8_t>& out, bool run, std::uint64_t n) {
  // The counterpart of read_rle_header, so n must be at least 1 and fit in an int64. Zigzag keeps
  // small counts short for both signs: a run of 3 is stored as 6, a group of -3 as 5.
  const std::int64_t h = run ? static_cast<std::int64_t>(n) : -static_cast<std::int64_t>(n);
  write_uleb128(out, zigzag_encode(h));
}

}  // namespace detail

// ---- Boolean run-length ----

void BoolRleEncoder::push(bool v) {
  // Only run lengths are stored, with the values taken to alternate from false. A first value of
  // true therefore writes a zero count: true, true, false becomes 0, 2, 1.
  if (v != current_) {
    write_uleb128(out_, count_);
    current_ = v;
    count_ = 0;
  }
  ++count_;
  any_ = true;
}

std::vector<std::uint8_t> BoolRleEncoder::finish() {
  std::vector<std::uint8_t> out;
  finish_into(out);
  return out;
}

// The last run is still in count_ and is written here. any_ tells an empty column, which gets no
// bytes, from one with an open run. The resets make the encoder ready for another column, which
// must start from false again.
void BoolRleEncoder::finish_into(std::vector<std::uint8_t>& dst) {
  dst.insert(dst.end(), out_.begin(), out_.end());
  if (any_) write_uleb128(dst, count_);
  out_.clear();
  current_ = false;
  count_ = 0;
  any_ = false;
}

std::vector<std::uint8_t> encode_bool_rle(const std::vector<bool>& values) {
  BoolRleEncoder e;
  for (bool v : values) e.push(v);
  return e.finish();
}

namespace {

// Runs up to `limit` values: exactly that many when `counted`, else to the
// end of the bytes.
// Into `values`, which starts empty; gives the bytes after the runs.
ColumnResult<std::span<const std::uint8_t>> read_bool_runs(std::span<const std::uint8_t> bytes,
                                                           std::size_t limit, bool counted,
                                                           std::vector<bool>& values) {
  compact::Reader r(bytes);
  bool value = false;
  // A counted read stops as soon as limit values are there and leaves whatever follows for the
  // caller; with limit 0 it reads nothing.
  while (counted ? values.size() < limit : !r.at_end()) {
    auto n = r.read_usize();
    if (!n) return Err(detail::rle_error(n.error()));
    if (*n > kMaxRleGroup) return Err(detail::group_too_large(*n));
    // Earlier runs passed this same check, so values.size() is at most limit and the subtraction
    // cannot wrap. Checking before the insert keeps a huge count from allocating.
    if (*n > limit - values.size()) {
      return Err(detail::too_many_rows(values.size() + *n, limit));
    }
    values.insert(values.end(), static_cast<std::size_t>(*n), value);
    // A zero count adds nothing but still flips the value, which is how a column beginning with
    // true is read: 0, 2, 1 gives true, true, false.
    value = !value;
  }
  return r.rest();
}

}  // namespace

ColumnResult<Taken<bool>> take_bool_rle(std::span<const std::uint8_t> bytes, std::size_t n) {
  Taken<bool> out;
  auto rest = read_bool_runs(bytes, n, true, out.values);
  if (!rest) return Err(std::move(rest).error());
  out.rest = *rest;
  return out;
}

// Clearing keeps the vector's storage, so a caller that passes the same one again can avoid
// allocations. On error it may hold the values decoded so far.
ColumnResult<std::span<const std::uint8_t>> take_bool_rle_into(std::span<const std::uint8_t> bytes,
                                                               std::size_t n, std::vector<bool>& out) {
  out.clear();
  return read_bool_runs(bytes, n, true, out);
}

ColumnResult<std::vector<bool>> decode_bool_rle(std::span<const std::uint8_t> bytes,
                                                std::size_t max_rows) {
  std::vector<bool> values;
  // The number of rows follows from the data here; max_rows is only a ceiling, and a shorter
  // column is accepted.
  auto r = read_bool_runs(bytes, max_rows, false, values);
  if (!r) return Err(std::move(r).error());
  return values;
}

// ---- Delta-of-delta ----

void DeltaOfDeltaEncoder::write_bits(std::uint64_t bits, unsigned count) {
  // Wider writes are split, high part first to keep the bit order, so that the shift by count
  // below is at most 32.
  if (count > 32) {
    write_bits(bits >> 32, count - 32);
    write_bits(bits & 0xffffffffu, 32);
    return;
  }
  total_bits_ += count;
  // Fewer than 8 bits wait in acc_, so 32 more always fit.
  acc_ = (acc_ << count) | (bits & ((std::uint64_t{1} << count) - 1));
  acc_bits_ += count;
  // Whole bytes leave from the top of the pending bits. With 3 bits waiting, a 9-bit write makes
  // 12: one byte goes out and 4 bits stay. Bits already written linger higher up in acc_, and the
  // cast to a byte cuts them off.
  while (acc_bits_ >= 8) {
    acc_bits_ -= 8;
    data_.push_back(static_cast<std::uint8_t>(acc_ >> acc_bits_));
  }
}

ColumnResult<void> DeltaOfDeltaEncoder::push(std::int64_t v) {
  // The first value is kept whole for the header and adds no bits to the stream; it is the base
  // for the next delta.
  if (!has_first_) {
    has_first_ = true;
    first_ = v;
    prev_ = v;
    return {};
  }
  std::int64_t delta;
  if (__builtin_sub_overflow(v, prev_, &delta)) {
    return Err(ColumnarError::ColumnarEncodeError("delta overflow 64 bits"));
  }
  std::int64_t dod;
  if (__builtin_sub_overflow(delta, prev_delta_, &dod)) {
    return Err(ColumnarError::ColumnarEncodeError("delta of delta overflow 64 bits"));
  }
  // Updated only after both overflow checks, so a refused value leaves the encoder as it was.
  prev_ = v;
  prev_delta_ = delta;
  const auto u = [](std::int64_t x) { return static_cast<std::uint64_t>(x); };
  // Prefix and payload go in one write where they fit in 32 bits.
  if (dod == 0) {
    // A value that keeps the previous step costs a single bit.
    write_bits(0, 1);
  } else if (dod >= -63 && dod <= 64) {
    // The bias moves -63..64 to 0..127, which fits 7 bits. After 100 and 110 the second value has
    // delta 10 and dod 10, written as the prefix 10 and the payload 73, nine bits in all.
    write_bits((0b10u << 7) | u(dod + 63), 9);
  } else if (dod >= -255 && dod <= 256) {
    write_bits((0b110u << 9) | u(dod + 255), 12);
  } else if (dod >= -2047 && dod <= 2048) {
    write_bits((0b1110u << 12) | u(dod + 2047), 16);
  } else if (dod >= -1048575 && dod <= 1048576) {
    write_bits((0b11110u << 21) | u(dod + 1048575), 26);
  } else {
    // The widest form has no bias. Prefix and payload need 69 bits together, more than one call
    // can carry, so they are written apart.
    write_bits(0b11111, 5);
    write_bits(u(dod), 64);
  }
  return {};
}

std::vector<std::uint8_t> DeltaOfDeltaEncoder::finish() {
  std::vector<std::uint8_t> out;
  out.reserve(data_.size() + 12);
  finish_into(out);
  return out;
}

// Appends the option tag, the first value if there is one, the count of bits used in the last data
// byte, and then the data. The order must match read_dod_into.
void DeltaOfDeltaEncoder::finish_into(std::vector<std::uint8_t>& dst) {
  compact::Writer w(dst);
  w.write_option_tag(has_first_);
  if (has_first_) w.write_i64(first_);
  // A full last byte counts as 8, so that 0 is left to mean no data at all. A stream of 20 bits
  // fills two bytes and part of a third, and stores 4 here.
  w.write_u8(total_bits_ == 0 ? 0 : static_cast<std::uint8_t>(acc_bits_ == 0 ? 8 : acc_bits_));
  w.write_raw(data_);
  // The remaining bits are moved to the top of the byte, where a reader that goes from the most
  // significant bit expects them; the low bits become zero.
  if (acc_bits_ > 0) w.write_u8(static_cast<std::uint8_t>(acc_ << (8 - acc_bits_)));
  // Assigning a fresh encoder would drop the storage of data_, so the buffer is taken out, emptied
  // and put back for the next column to reuse.
  std::vector<std::uint8_t> kept = std::move(data_);
  kept.clear();
  *this = DeltaOfDeltaEncoder();
  data_ = std::move(kept);
}

ColumnResult<std::vector<std::uint8_t>> encode_delta_of_delta(
    std::span<const std::int64_t> values) {
  DeltaOfDeltaEncoder e;
  for (auto v : values) {
    auto r = e.push(v);
    if (!r) return Err(std::move(r).error());
  }
  return e.finish();
}

ColumnResult<std::vector<std::uint8_t>> encode_delta_of_delta(
    std::span<const std::uint32_t> values) {
  DeltaOfDeltaEncoder e;
  for (auto v : values) {
    // Widened first, so differences between 32-bit values cannot overflow and may be negative.
    auto r = e.push(static_cast<std::int64_t>(v));
    if (!r) return Err(std::move(r).error());
  }
  return e.finish();
}

// True for an empty span. narrow_u32 relies on this check before it casts.
bool all_fit_u32(std::span<const std::int64_t> values) {
  return std::all_of(values.begin(), values.end(), [](std::int64_t v) {
    return v >= 0 && v <= static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max());
  });
}

namespace {

ColumnarError dod_invalid() {
  return ColumnarError::ColumnarDecodeError("Invalid DeltaOfDelta input");
}

// Reads bits most significant first through a 64-bit window.
class BitReader {
 public:
  BitReader(std::span<const std::uint8_t> data, std::uint64_t total_bits)
      : data_(data), total_(total_bits), left_(total_bits) {}

  bool at_end() const { return left_ == 0; }
  std::uint64_t used() const { return total_ - left_; }
  // None when fewer than `count` (at most 64) bits remain.
  std::optional<std::uint64_t> read(unsigned count) {
    // A read that comes up short consumes nothing.
    if (left_ < count) return std::nullopt;
    if (count > 32) {
      const std::uint64_t hi = take(count - 32);
      return (hi << 32) | take(32);
    }
    return take(count);
  }

 private:
  // count <= 32 and at least count bits remain.
  std::uint64_t take(unsigned count) {
    // A byte is loaded only while fewer than 32 bits are in the window, so the shift is at least
    // 25 and the new byte lands right below the valid bits.
    while (window_bits_ < count) {
      window_ |= static_cast<std::uint64_t>(data_[next_++]) << (56 - window_bits_);
      window_bits_ += 8;
    }
    // A count of 0 would shift by 64, which is undefined; the reads in this file ask for at least
    // one bit.
    const std::uint64_t v = window_ >> (64 - count);
    window_ <<= count;
    window_bits_ -= count;
    left_ -= count;
    return v;
  }

  std::span<const std::uint8_t> data_;
  std::size_t next_ = 0;
  std::uint64_t window_ = 0;  // valid bits at the top
  unsigned window_bits_ = 0;
  std::uint64_t total_;
  std::uint64_t left_;
};

// One reader for both ways: `counted` takes exactly `limit` values and
// leaves the bytes after the last bit used; otherwise the column runs to the
// end of the bytes, with at most `limit` values. Into `values`, which starts
// empty.
ColumnResult<std::span<const std::uint8_t>> read_dod_into(std::span<const std::uint8_t> bytes,
                                                          std::size_t limit, bool counted,
                                                          std::vector<std::int64_t>& values) {
  compact::Reader r(bytes);
  auto tag = r.read_option_tag();
  if (!tag) return Err(detail::column_error(tag.error()));
  std::int64_t prev = 0;
  if (*tag) {
    auto first = r.read_i64();
    if (!first) return Err(detail::column_error(first.error()));
    prev = *first;
  }
  auto valid = r.read_u8();
  if (!valid) return Err(dod_invalid());
  const auto data = r.rest();
  if (*valid > 8) return Err(dod_invalid());
  if (!*tag) {
    // An empty column has no data bits.
    if (*valid != 0 || (counted && limit != 0)) return Err(dod_invalid());
    return data;
  }
  // The tag announced a first value, so a limit of 0 cannot be met.
  if (limit == 0) {
    if (counted) return Err(dod_invalid());
    return Err(detail::too_many_rows(1, limit));
  }
  // The first value comes from the header, not the bit stream, but it counts towards the limit.
  values.push_back(prev);
  std::uint64_t total;
  if (counted) {
    // Every value after the first takes at least one bit.
    if (limit - 1 > data.size() * 8) return Err(dod_invalid());
    // The end of a counted column is not known yet, so all remaining bits are offered and the
    // valid-bits byte is compared after the last value.
    total = static_cast<std::uint64_t>(data.size()) * 8;
  } else {
    // Here the data ends with the column, so the byte must be 0 exactly when there is no data.
    // Otherwise three bytes with 4 valid bits give a total of 20.
    if ((*valid == 0) != data.empty()) return Err(dod_invalid());
    total = data.empty() ? 0 : (static_cast<std::uint64_t>(data.size()) - 1) * 8 + *valid;
  }
  BitReader bits(data, total);
  // A hint only: one value per input byte, within the owner's bound.
  values.reserve(std::min<std::size_t>(limit, data.size() + 1));
  std::int64_t prev_delta = 0;
  struct Width { unsigned bits; std::int64_t bias; };
  // Indexed by the number of ones in the prefix less 1. Widths and biases must stay equal to those
  // in DeltaOfDeltaEncoder::push.
  static constexpr Width kWidths[] = {{7, 63}, {9, 255}, {12, 2047}, {21, 1048575}};
  while (counted ? values.size() < limit : !bits.at_end()) {
    if (values.size() >= limit) return Err(detail::too_many_rows(values.size() + 1, limit));
    unsigned ones = 0;
    // A zero ends the prefix, except that five ones end it by themselves. The bits 10 give ones =
    // 1, so 7 bits follow, and a payload of 73 less the bias 63 is a dod of 10.
    while (ones < 5) {
      auto b = bits.read(1);
      if (!b) return Err(dod_invalid());
      if (*b == 0) break;
      ++ones;
    }
    std::int64_t dod = 0;
    if (ones == 5) {
      auto p = bits.read(64);
      if (!p) return Err(dod_invalid());
      dod = static_cast<std::int64_t>(*p);
    } else if (ones > 0) {
      const auto& w = kWidths[ones - 1];
      auto p = bits.read(w.bits);
      if (!p) return Err(dod_invalid());
      dod = static_cast<std::int64_t>(*p) - w.bias;
    }
    std::int64_t delta;
    std::int64_t value;
    // Input bytes can hold any 64-bit dod, so both sums are checked before the value is stored.
    if (__builtin_add_overflow(prev_delta, dod, &delta) ||
        __builtin_add_overflow(prev, delta, &value)) {
      return Err(ColumnarError::OverflowError());
    }
    values.push_back(value);
    prev = value;
    prev_delta = delta;
  }
  const std::uint64_t used = bits.used();
  if (counted) {
    // The valid-bits byte tells how much of the last data byte is used: no
    // more values than it allows.
    const std::uint64_t in_last = used == 0 ? 0 : ((used - 1) % 8) + 1;
    // This matches how finish_into counts: 20 bits used give 4, and 16 give 8 rather than 0.
    if (in_last != *valid) return Err(dod_invalid());
  }
  // The next column starts on a whole byte, so a partly used one is skipped in full: 20 bits used
  // move on by 3 bytes.
  return data.subspan(static_cast<std::size_t>((used + 7) / 8));
}

ColumnResult<Taken<std::int64_t>> read_dod(std::span<const std::uint8_t> bytes, std::size_t limit,
                                           bool counted) {
  Taken<std::int64_t> out;
  auto rest = read_dod_into(bytes, limit, counted, out.values);
  if (!rest) return Err(std::move(rest).error());
  out.rest = *rest;
  return out;
}

// Takes the result itself so that an error from the wide decode passes straight through.
ColumnResult<Taken<std::uint32_t>> narrow_u32(ColumnResult<Taken<std::int64_t>> wide) {
  if (!wide) return Err(std::move(wide).error());
  // The whole column is checked before narrowing, so -1 or 4294967296 gives an overflow error
  // instead of a wrapped number.
  if (!all_fit_u32(wide->values)) return Err(ColumnarError::OverflowError());
  Taken<std::uint32_t> out;
  out.values.reserve(wide->values.size());
  for (auto v : wide->values) out.values.push_back(static_cast<std::uint32_t>(v));
  out.rest = wide->rest;
  return out;
}

}  // namespace

ColumnResult<Taken<std::int64_t>> take_delta_of_delta_i64(std::span<const std::uint8_t> bytes,
                                                          std::size_t n) {
  return read_dod(bytes, n, true);
}

// Replaces the contents of out and reuses its storage; after an error it may hold part of the
// column.
ColumnResult<std::span<const std::uint8_t>> take_delta_of_delta_i64_into(
    std::span<const std::uint8_t> bytes, std::size_t n, std::vector<std::int64_t>& out) {
  out.clear();
  return read_dod_into(bytes, n, true, out);
}

ColumnResult<Taken<std::uint32_t>> take_delta_of_delta_u32(std::span<const std::uint8_t> bytes,
                                                           std::size_t n) {
  return narrow_u32(read_dod(bytes, n, true));
}

ColumnResult<std::vector<std::int64_t>> decode_delta_of_delta_i64(
    std::span<const std::uint8_t> bytes, std::size_t max_rows) {
  auto r = read_dod(bytes, max_rows, false);
  if (!r) return Err(std::move(r).error());
  return std::move(r->values);
}

ColumnResult<std::vector<std::uint32_t>> decode_delta_of_delta_u32(
    std::span<const std::uint8_t> bytes, std::size_t max_rows) {
  auto r = narrow_u32(read_dod(bytes, max_rows, false));
  if (!r) return Err(std::move(r).error());
  return std::move(r->values);
}

// ---- Row tables ----

void write_row_table(compact::Writer& w, std::span<const std::vector<std::uint8_t>> columns) {
  // The count comes first and each column carries its own length, which lets a reader step over
  // columns it does not need.
  w.write_len(columns.size());
  for (const auto& c : columns) w.write_bytes(c);
}

std::vector<std::uint8_t> encode_row_table(std::span<const std::vector<std::uint8_t>> columns) {
  std::vector<std::uint8_t> out;
  compact::Writer w(out);
  write_row_table(w, columns);
  return out;
}

namespace {

// Hands the first `needed` columns to `put(i, column)` and skips the rest.
template <class Put>
ColumnResult<void> read_row_table_with(compact::Reader& r, std::size_t needed, Put&& put) {
  auto n = r.read_len();
  if (!n) return Err(detail::column_error(n.error()));
  // Extra columns are accepted, missing ones are not.
  if (*n < needed) {
    return Err(ColumnarError::ColumnarDecodeError(
        fmt::format("row table has {} columns, {} needed", *n, needed)));
  }
  // Runs over every column, not just the needed ones, so that the reader ends behind the table and
  // the next read starts in the right place.
  for (std::size_t i = 0; i < *n; ++i) {
    auto col = r.read_bytes();
    if (!col) return Err(detail::column_error(col.error()));
    if (i < needed) put(i, *col);
  }
  return {};
}

}  // namespace

// The spans view the reader's input and last only as long as those bytes.
ColumnResult<std::vector<std::span<const std::uint8_t>>> read_row_table(compact::Reader& r,
                                                                        std::size_t needed) {
  std::vector<std::span<const std::uint8_t>> out;
  out.reserve(needed);
  auto ok = read_row_table_with(r, needed, [&](std::size_t, std::span<const std::uint8_t> c) { out.push_back(c); });
  if (!ok) return Err(std::move(ok).error());
  return out;
}

// Returns the count actually stored, which may be above needed, so a caller can tell that more
// fields follow.
ColumnResult<std::size_t> read_record_header(compact::Reader& r, std::size_t needed) {
  auto n = r.read_usize();
  if (!n) return Err(detail::column_error(n.error()));
  if (*n < needed) {
    return Err(ColumnarError::ColumnarDecodeError(
        fmt::format("record has {} fields, {} needed", *n, needed)));
  }
  return static_cast<std::size_t>(*n);
}

std::vector<std::uint8_t> encode_table_record(std::span<const std::vector<std::uint8_t>> columns) {
  std::vector<std::uint8_t> out;
  compact::Writer w(out);
  // The table is the record's single field; read_table_record asks for at least that one.
  write_record_header(w, 1);
  write_row_table(w, columns);
  return out;
}

ColumnResult<std::vector<std::span<const std::uint8_t>>> read_table_record(compact::Reader& r,
                                                                           std::size_t needed) {
  auto fields = read_record_header(r, 1);
  if (!fields) return base::Err(std::move(fields).error());
  return read_row_table(r, needed);
}

// The size of out sets how many columns are needed. Slots are filled as columns are read, so an
// error midway leaves the earlier ones overwritten.
ColumnResult<void> read_table_record_into(compact::Reader& r,
                                          std::span<std::span<const std::uint8_t>> out) {
  auto fields = read_record_header(r, 1);
  if (!fields) return base::Err(std::move(fields).error());
  return read_row_table_with(r, out.size(), [&](std::size_t i, std::span<const std::uint8_t> c) { out[i] = c; });
}

ColumnResult<void> check_equal_rows(std::initializer_list<std::size_t> column_sizes) {
  // For an empty list the loop does not run, so the pointer is not read and the check passes.
  const std::size_t* first = column_sizes.begin();
  for (auto s : column_sizes) {
    if (s != *first) {
      return Err(ColumnarError::ColumnarDecodeError("columns hold different numbers of rows"));
    }
  }
  return {};
}

}  // namespace base::columnar
