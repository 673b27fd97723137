#pragma once
// Column readers for sections that follow one another without length
// prefixes: each reads exactly the values asked for and hands back the bytes
// after them. Lazy readers step through run-length groups in place, so a
// long run never has to be expanded into memory.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/columnar.h"
#include "base/compact.h"

namespace mavo_internal::encoding::columns {

using base::columnar::ColumnarError;
using base::columnar::ColumnResult;

template <class T>
struct Taken {
  std::vector<T> values;
  std::span<const std::uint8_t> rest;
};

// Steps through a run-length column one value at a time.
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
      auto h = base::columnar::detail::read_rle_header(r_, rows_, max_rows_);
      if (!h) return base::Err(std::move(h).error());
      run_ = h->first;
      left_ = h->second;
      rows_ += static_cast<std::size_t>(left_);
      if (run_) {
        auto v = base::compact::read<T>(r_);
        if (!v) return base::Err(base::columnar::detail::rle_error(v.error()));
        value_ = *v;
      }
    }
    --left_;
    if (run_) return std::optional<T>(value_);
    auto v = base::compact::read<T>(r_);
    if (!v) return base::Err(base::columnar::detail::rle_error(v.error()));
    return std::optional<T>(*v);
  }
  // The bytes after the last group read; only meaningful between groups.
  std::span<const std::uint8_t> rest() const { return r_.rest(); }
  bool between_groups() const { return left_ == 0; }

 private:
  base::compact::Reader r_;
  std::size_t max_rows_;
  std::size_t rows_ = 0;
  std::uint64_t left_ = 0;
  bool run_ = false;
  T value_{};
};

// Running sums of a delta run-length column, checked against T's range.
template <class T>
class DeltaRleReader {
 public:
  explicit DeltaRleReader(std::span<const std::uint8_t> bytes, std::size_t max_rows)
      : rle_(bytes, max_rows) {}
  ColumnResult<std::optional<T>> next() {
    auto d = rle_.next();
    if (!d) return base::Err(std::move(d).error());
    if (!*d) return std::optional<T>();
    sum_ = base::columnar::detail::sat_add(sum_, **d);
    if (sum_ < static_cast<base::int128>(std::numeric_limits<T>::min()) ||
        sum_ > static_cast<base::int128>(std::numeric_limits<T>::max())) {
      return base::Err(ColumnarError::ColumnarDecodeError(
          int128_to_string(sum_) + " cannot be safely converted from i128"));
    }
    return std::optional<T>(static_cast<T>(sum_));
  }

  static std::string int128_to_string(base::int128 v);

 private:
  RleReader<base::int128> rle_;
  base::int128 sum_ = 0;
};

template <class T>
std::string DeltaRleReader<T>::int128_to_string(base::int128 v) {
  if (v == 0) return "0";
  const bool neg = v < 0;
  base::uint128 u = neg ? static_cast<base::uint128>(0) - static_cast<base::uint128>(v)
                        : static_cast<base::uint128>(v);
  std::string s;
  while (u > 0) {
    s.push_back(static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  if (neg) s.push_back('-');
  return std::string(s.rbegin(), s.rend());
}

// Exactly n values of a run-length column; a group reaching past them is a
// fault.
template <class T>
ColumnResult<Taken<T>> take_rle(std::span<const std::uint8_t> bytes, std::size_t n) {
  RleReader<T> r(bytes, n);
  Taken<T> out;
  out.values.reserve(std::min<std::size_t>(n, bytes.size() * 2 + 1));
  while (out.values.size() < n) {
    auto v = r.next();
    if (!v) return base::Err(std::move(v).error());
    if (!*v) return base::Err(ColumnarError::RleDecodeError("column ended early"));
    out.values.push_back(**v);
  }
  if (!r.between_groups()) return base::Err(ColumnarError::RleDecodeError("group overruns column"));
  out.rest = r.rest();
  return out;
}

// Exactly n values of a boolean run-length column.
ColumnResult<Taken<bool>> take_bool_rle(std::span<const std::uint8_t> bytes, std::size_t n);

// Exactly n values of a delta-of-delta column; the next section starts at
// the byte after the last bit used.
ColumnResult<Taken<std::int64_t>> take_delta_of_delta_i64(std::span<const std::uint8_t> bytes,
                                                          std::size_t n);
ColumnResult<Taken<std::uint32_t>> take_delta_of_delta_u32(std::span<const std::uint8_t> bytes,
                                                           std::size_t n);

}  // namespace mavo_internal::encoding::columns
