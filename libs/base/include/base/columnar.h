#pragma once
// The columnar coding: a list of rows written column by column, each column
// compressed with one of five strategies (plain, run-length, delta
// run-length, boolean run-length, delta-of-delta), inside columnar records
// that start with their field count.
//
// Two ways to read a column, both through one reader per strategy:
// - counted (`take_*`, `RleReader`, `DeltaRleReader`): for sections that
//   follow one another without length prefixes, each reads exactly the
//   values asked for and hands back the bytes after them;
// - whole (`decode_*`): the column is its whole byte string, read to its end.
// Whole decoders take `max_rows`, the number of rows their owner expects at
// most: a run-length group may stand for many values, so the bytes that
// remain do not bound it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/compact.h"
#include "base/result.h"

namespace base::columnar {

class ColumnarError {
 public:
  enum class Kind : std::uint8_t {
    SerializeError,
    ColumnarEncodeError,
    ColumnarDecodeError,
    RleEncodeError,
    RleDecodeError,
    InvalidStrategy,
    IOError,
    OverflowError,
    Unknown,
  };

  static ColumnarError SerializeError(compact::Error e) {
    return ColumnarError(Kind::SerializeError, e.to_string());
  }
  static ColumnarError ColumnarEncodeError(std::string text) {
    return ColumnarError(Kind::ColumnarEncodeError, std::move(text));
  }
  static ColumnarError ColumnarDecodeError(std::string text) {
    return ColumnarError(Kind::ColumnarDecodeError, std::move(text));
  }
  static ColumnarError RleEncodeError(std::string text) {
    return ColumnarError(Kind::RleEncodeError, std::move(text));
  }
  static ColumnarError RleDecodeError(std::string text) {
    return ColumnarError(Kind::RleDecodeError, std::move(text));
  }
  static ColumnarError InvalidStrategy(std::uint8_t code) {
    ColumnarError e(Kind::InvalidStrategy, {});
    e.code_ = code;
    return e;
  }
  static ColumnarError IOError(std::string text) {
    return ColumnarError(Kind::IOError, std::move(text));
  }
  static ColumnarError OverflowError() { return ColumnarError(Kind::OverflowError, {}); }
  static ColumnarError Unknown() { return ColumnarError(Kind::Unknown, {}); }

  Kind kind() const { return kind_; }
  // The carried text (for SerializeError the serialiser's message).
  const std::string& text() const { return text_; }
  std::uint8_t strategy_code() const { return code_; }
  std::string to_string() const;

  friend bool operator==(const ColumnarError&, const ColumnarError&) = default;

 private:
  ColumnarError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::uint8_t code_ = 0;
};

template <class T>
using ColumnResult = Result<T, ColumnarError>;

// The largest group a run-length reader accepts.
inline constexpr std::uint64_t kMaxRleGroup = 1000000000;

namespace detail {
ColumnarError rle_error(const compact::Error& e);
ColumnarError column_error(const compact::Error& e);
ColumnarError group_too_large(std::uint64_t n);
ColumnarError too_many_rows(std::uint64_t n, std::size_t max_rows);
// Reads a run-length group header; (is_run, count) with count checked.
ColumnResult<std::pair<bool, std::uint64_t>> read_rle_header(compact::Reader& r,
                                                             std::size_t rows_so_far,
                                                             std::size_t max_rows);
void write_rle_header(std::vector<std::uint8_t>& out, bool run, std::uint64_t n);
std::string int128_to_string(int128 v);
}  // namespace detail

// The values a counted reader took and the bytes after them.
template <class T>
struct Taken {
  std::vector<T> values;
  std::span<const std::uint8_t> rest;
};

// ---- Plain: a compact-record list ----

template <class T>
std::vector<std::uint8_t> encode_plain(std::span<const T> values) {
  std::vector<std::uint8_t> out;
  compact::Writer w(out);
  w.write_len(values.size());
  for (const auto& v : values) compact::write(w, v);
  return out;
}

template <class T>
ColumnResult<std::vector<T>> decode_plain(std::span<const std::uint8_t> bytes,
                                          std::size_t max_rows) {
  compact::Reader r(bytes);
  auto n = r.read_len();
  if (!n) return Err(detail::column_error(n.error()));
  if (*n > max_rows) return Err(detail::too_many_rows(*n, max_rows));
  std::vector<T> out;
  out.reserve(*n);
  for (std::size_t i = 0; i < *n; ++i) {
    auto v = compact::read<T>(r);
    if (!v) return Err(detail::column_error(v.error()));
    out.push_back(std::move(*v));
  }
  return out;
}

// ---- Run-length ----

// Streams values into run-length groups: runs of at least two equal values,
// literal groups for the rest.
template <class T>
class RleEncoder {
 public:
  void push(const T& v) {
    switch (state_) {
      case State::Empty:
        pending_.push_back(v);
        state_ = State::Single;
        break;
      case State::Single:
        if (v == pending_[0]) {
          run_len_ = 2;
          state_ = State::Run;
        } else {
          pending_.push_back(v);
          state_ = State::Literal;
        }
        break;
      case State::Run:
        if (v == pending_[0]) {
          ++run_len_;
        } else {
          flush_run();
          pending_.push_back(v);
          state_ = State::Single;
        }
        break;
      case State::Literal:
        if (v == pending_.back()) {
          pending_.pop_back();
          flush_literal();
          pending_.push_back(v);
          run_len_ = 2;
          state_ = State::Run;
        } else {
          pending_.push_back(v);
        }
        break;
    }
  }

  std::vector<std::uint8_t> finish() {
    close();
    return std::move(out_);
  }
  // Appends the column to `dst` and starts over, keeping the buffers.
  void finish_into(std::vector<std::uint8_t>& dst) {
    close();
    dst.insert(dst.end(), out_.begin(), out_.end());
    out_.clear();
  }

 private:
  enum class State { Empty, Single, Run, Literal };

  void close() {
    switch (state_) {
      case State::Empty: break;
      case State::Run: flush_run(); break;
      case State::Single:
      case State::Literal: flush_literal(); break;
    }
    state_ = State::Empty;
  }
  void flush_run() {
    detail::write_rle_header(out_, true, run_len_);
    compact::Writer w(out_);
    compact::write(w, pending_[0]);
    pending_.clear();
  }
  void flush_literal() {
    detail::write_rle_header(out_, false, pending_.size());
    compact::Writer w(out_);
    for (const auto& x : pending_) compact::write(w, x);
    pending_.clear();
  }

  State state_ = State::Empty;
  std::vector<T> pending_;  // the run's value, or the literal group
  std::uint64_t run_len_ = 0;
  std::vector<std::uint8_t> out_;
};

template <class T>
std::vector<std::uint8_t> encode_rle(std::span<const T> values) {
  RleEncoder<T> e;
  for (const auto& v : values) e.push(v);
  return e.finish();
}

// Steps through a run-length column one value at a time, in place, so a
// long run is never expanded into memory.
template <class T>
class RleReader {
 public:
  explicit RleReader(std::span<const std::uint8_t> bytes, std::size_t max_rows)
      : r_(bytes), max_rows_(max_rows) {}

  bool at_end() const { return left_ == 0 && r_.at_end(); }
  // None at the end of the bytes.
  ColumnResult<std::optional<T>> next() {
    if (left_ == 0) {
      if (r_.at_end()) return std::optional<T>();
      auto h = detail::read_rle_header(r_, rows_, max_rows_);
      if (!h) return Err(std::move(h).error());
      run_ = h->first;
      left_ = h->second;
      rows_ += static_cast<std::size_t>(left_);
      if (run_) {
        auto v = compact::read<T>(r_);
        if (!v) return Err(detail::rle_error(v.error()));
        value_ = *v;
      }
    }
    --left_;
    if (run_) return std::optional<T>(value_);
    auto v = compact::read<T>(r_);
    if (!v) return Err(detail::rle_error(v.error()));
    return std::optional<T>(*v);
  }
  // The bytes after the last group read; only meaningful between groups.
  std::span<const std::uint8_t> rest() const { return r_.rest(); }
  bool between_groups() const { return left_ == 0; }

 private:
  compact::Reader r_;
  std::size_t max_rows_;
  std::size_t rows_ = 0;
  std::uint64_t left_ = 0;
  bool run_ = false;
  T value_{};
};

// Exactly n values of a run-length column; a group reaching past them is a
// fault.
template <class T>
ColumnResult<Taken<T>> take_rle(std::span<const std::uint8_t> bytes, std::size_t n) {
  RleReader<T> r(bytes, n);
  Taken<T> out;
  out.values.reserve(std::min<std::size_t>(n, bytes.size() * 2 + 1));
  while (out.values.size() < n) {
    auto v = r.next();
    if (!v) return Err(std::move(v).error());
    if (!*v) return Err(ColumnarError::RleDecodeError("column ended early"));
    out.values.push_back(**v);
  }
  if (!r.between_groups()) return Err(ColumnarError::RleDecodeError("group overruns column"));
  out.rest = r.rest();
  return out;
}

// The same into `out`, cleared first, so that a caller reading many small
// sections keeps one buffer; gives the bytes after the values.
template <class T>
ColumnResult<std::span<const std::uint8_t>> take_rle_into(std::span<const std::uint8_t> bytes,
                                                          std::size_t n, std::vector<T>& out) {
  RleReader<T> r(bytes, n);
  out.clear();
  while (out.size() < n) {
    auto v = r.next();
    if (!v) return Err(std::move(v).error());
    if (!*v) return Err(ColumnarError::RleDecodeError("column ended early"));
    out.push_back(**v);
  }
  if (!r.between_groups()) return Err(ColumnarError::RleDecodeError("group overruns column"));
  return r.rest();
}

template <class T>
ColumnResult<std::vector<T>> decode_rle(std::span<const std::uint8_t> bytes,
                                        std::size_t max_rows) {
  RleReader<T> r(bytes, max_rows);
  std::vector<T> out;
  // A hint only: one value per input byte, within the owner's bound.
  out.reserve(std::min(max_rows, bytes.size()));
  for (;;) {
    auto v = r.next();
    if (!v) return Err(std::move(v).error());
    if (!*v) return out;
    out.push_back(std::move(**v));
  }
}

// ---- Delta run-length (integers) ----

namespace detail {
constexpr int128 kI128Max = static_cast<int128>(~static_cast<uint128>(0) >> 1);
constexpr int128 kI128Min = -kI128Max - 1;
inline int128 sat_sub(int128 a, int128 b) {
  int128 r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kI128Max : kI128Min;
  return r;
}
inline int128 sat_add(int128 a, int128 b) {
  int128 r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kI128Max : kI128Min;
  return r;
}
}  // namespace detail

template <class T>
class DeltaRleEncoder {
  static_assert(std::is_integral_v<T> || std::is_same_v<T, int128>);

 public:
  void push(T v) {
    const auto wide = static_cast<int128>(v);
    rle_.push(detail::sat_sub(wide, last_));
    last_ = wide;
  }
  std::vector<std::uint8_t> finish() { return rle_.finish(); }
  void finish_into(std::vector<std::uint8_t>& dst) {
    last_ = 0;
    rle_.finish_into(dst);
  }

 private:
  RleEncoder<int128> rle_;
  int128 last_ = 0;
};

template <class T>
std::vector<std::uint8_t> encode_delta_rle(std::span<const T> values) {
  DeltaRleEncoder<T> e;
  for (auto v : values) e.push(v);
  return e.finish();
}

// Running sums of a delta run-length column, checked against T's range.
template <class T>
class DeltaRleReader {
 public:
  explicit DeltaRleReader(std::span<const std::uint8_t> bytes, std::size_t max_rows)
      : rle_(bytes, max_rows) {}
  ColumnResult<std::optional<T>> next() {
    auto d = rle_.next();
    if (!d) return Err(std::move(d).error());
    if (!*d) return std::optional<T>();
    sum_ = detail::sat_add(sum_, **d);
    if constexpr (!std::is_same_v<T, int128>) {
      if (sum_ < static_cast<int128>(std::numeric_limits<T>::min()) ||
          sum_ > static_cast<int128>(std::numeric_limits<T>::max())) {
        return Err(ColumnarError::ColumnarDecodeError(detail::int128_to_string(sum_) +
                                                      " cannot be safely converted from i128"));
      }
    }
    return std::optional<T>(static_cast<T>(sum_));
  }

 private:
  RleReader<int128> rle_;
  int128 sum_ = 0;
};

template <class T>
ColumnResult<std::vector<T>> decode_delta_rle(std::span<const std::uint8_t> bytes,
                                              std::size_t max_rows) {
  DeltaRleReader<T> r(bytes, max_rows);
  std::vector<T> out;
  out.reserve(std::min(max_rows, bytes.size()));
  for (;;) {
    auto v = r.next();
    if (!v) return Err(std::move(v).error());
    if (!*v) return out;
    out.push_back(**v);
  }
}

// ---- Boolean run-length ----

// Lengths of alternating runs, the first counting false values.
class BoolRleEncoder {
 public:
  void push(bool v);
  std::vector<std::uint8_t> finish();
  // Appends the column to `dst` and starts over, keeping the buffer.
  void finish_into(std::vector<std::uint8_t>& dst);

 private:
  bool current_ = false;
  std::uint64_t count_ = 0;
  bool any_ = false;
  std::vector<std::uint8_t> out_;
};

std::vector<std::uint8_t> encode_bool_rle(const std::vector<bool>& values);
// Exactly n values.
ColumnResult<Taken<bool>> take_bool_rle(std::span<const std::uint8_t> bytes, std::size_t n);
ColumnResult<std::vector<bool>> decode_bool_rle(std::span<const std::uint8_t> bytes,
                                                std::size_t max_rows);
// Exactly n values into `out`, cleared first; gives the bytes after them.
ColumnResult<std::span<const std::uint8_t>> take_bool_rle_into(std::span<const std::uint8_t> bytes,
                                                               std::size_t n, std::vector<bool>& out);

// ---- Delta-of-delta (signed 64-bit and unsigned 32-bit) ----

class DeltaOfDeltaEncoder {
 public:
  // A delta or delta of delta beyond signed 64 bits is refused.
  ColumnResult<void> push(std::int64_t v);
  std::vector<std::uint8_t> finish();
  // Appends the column to `dst` and starts over, keeping the buffer.
  void finish_into(std::vector<std::uint8_t>& dst);

 private:
  void write_bits(std::uint64_t bits, unsigned count);

  bool has_first_ = false;
  std::int64_t first_ = 0;
  std::int64_t prev_ = 0;
  std::int64_t prev_delta_ = 0;
  std::vector<std::uint8_t> data_;  // whole bytes written so far
  std::uint64_t acc_ = 0;           // the low acc_bits_ bits are pending
  unsigned acc_bits_ = 0;
  std::uint64_t total_bits_ = 0;
};

ColumnResult<std::vector<std::uint8_t>> encode_delta_of_delta(std::span<const std::int64_t> values);
ColumnResult<std::vector<std::uint8_t>> encode_delta_of_delta(std::span<const std::uint32_t> values);
// Exactly n values; the next section starts at the byte after the last bit
// used, which the valid-bits byte must agree with.
ColumnResult<Taken<std::int64_t>> take_delta_of_delta_i64(std::span<const std::uint8_t> bytes,
                                                          std::size_t n);
ColumnResult<Taken<std::uint32_t>> take_delta_of_delta_u32(std::span<const std::uint8_t> bytes,
                                                           std::size_t n);
// Whether every value fits a u32: what the u32 readers check.
bool all_fit_u32(std::span<const std::int64_t> values);
// Exactly n values into `out`, cleared first; gives the bytes after them.
ColumnResult<std::span<const std::uint8_t>> take_delta_of_delta_i64_into(
    std::span<const std::uint8_t> bytes, std::size_t n, std::vector<std::int64_t>& out);
ColumnResult<std::vector<std::int64_t>> decode_delta_of_delta_i64(std::span<const std::uint8_t> bytes,
                                                                  std::size_t max_rows);
ColumnResult<std::vector<std::uint32_t>> decode_delta_of_delta_u32(
    std::span<const std::uint8_t> bytes, std::size_t max_rows);

// ---- Row tables and columnar records ----

// Column count, then each column's byte length and bytes, in field order.
void write_row_table(compact::Writer& w, std::span<const std::vector<std::uint8_t>> columns);
std::vector<std::uint8_t> encode_row_table(std::span<const std::vector<std::uint8_t>> columns);

// Reads a row table's columns (viewed in place), refusing fewer than
// `needed`; columns beyond the first `needed` are skipped unread.
ColumnResult<std::vector<std::span<const std::uint8_t>>> read_row_table(compact::Reader& r,
                                                                        std::size_t needed);

// A columnar record's field count.
inline void write_record_header(compact::Writer& w, std::size_t field_count) {
  w.write_len(field_count);
}
// Reads the field count and refuses one below `needed`; fields beyond the
// ones the reader knows are left unread.
ColumnResult<std::size_t> read_record_header(compact::Reader& r, std::size_t needed);

// A record whose one field is a row table: the form every stored table takes.
std::vector<std::uint8_t> encode_table_record(std::span<const std::vector<std::uint8_t>> columns);
ColumnResult<std::vector<std::span<const std::uint8_t>>> read_table_record(compact::Reader& r,
                                                                           std::size_t needed);
// The same with `out.size()` columns needed, viewed into `out` without
// allocating; the same faults.
ColumnResult<void> read_table_record_into(compact::Reader& r,
                                          std::span<std::span<const std::uint8_t>> out);

// Every column of a table must give the same number of rows.
ColumnResult<void> check_equal_rows(std::initializer_list<std::size_t> column_sizes);

}  // namespace base::columnar
