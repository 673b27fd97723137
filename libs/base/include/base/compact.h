#pragma once
// The compact record coding: unsigned integers as LEB128, signed ones as
// zigzag LEB128, 8-bit values as one raw byte, doubles as 8 little-endian
// bytes, sequences as a count then the elements, variants as an index then
// their fields. Every engine record is written with it.
//
// Types of our own take part by providing
//   void encode_compact(base::compact::Writer&) const;
//   static base::Result<T, base::compact::Error> decode_compact(base::compact::Reader&);
// or by specialising base::compact::Codec<T>.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/leb128.h"
#include "base/limits.h"
#include "base/result.h"

namespace base {

__extension__ typedef __int128 int128;
__extension__ typedef unsigned __int128 uint128;

constexpr uint128 zigzag_encode128(int128 v) {
  return (static_cast<uint128>(v) << 1) ^ static_cast<uint128>(v >> 127);
}
constexpr int128 zigzag_decode128(uint128 v) {
  return static_cast<int128>(v >> 1) ^ -static_cast<int128>(v & 1);
}

}  // namespace base

namespace base::compact {

class Error {
 public:
  enum class Kind : std::uint8_t {
    UnexpectedEnd,     // the input ended early
    VarintOverflow,    // a varint too long for its type
    InvalidBool,       // a bool byte other than 0 and 1
    InvalidOptionTag,  // an option tag other than 0 and 1
    InvalidVariant,    // a variant index the type does not have
    InvalidUtf8,       // a text that is not UTF-8
    LengthTooLarge,    // a count or length beyond the remaining bytes
    TooDeep,           // nesting beyond kMaxNestingDepth
    InvalidValue,      // a value its type refuses (the detail says which)
  };

  explicit Error(Kind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Kind kind_;
  std::string detail_;
};

class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

  std::vector<std::uint8_t>& buffer() { return out_; }

  void write_u8(std::uint8_t v) { out_.push_back(v); }
  void write_i8(std::int8_t v) { out_.push_back(static_cast<std::uint8_t>(v)); }
  void write_bool(bool v) { out_.push_back(v ? 1 : 0); }
  void write_u16(std::uint16_t v) { write_uleb128(out_, v); }
  void write_u32(std::uint32_t v) { write_uleb128(out_, v); }
  void write_u64(std::uint64_t v) { write_uleb128(out_, v); }
  void write_usize(std::uint64_t v) { write_uleb128(out_, v); }
  void write_i16(std::int16_t v) { write_uleb128(out_, zigzag_encode(v)); }
  // Zigzag over 32 bits equals zigzag over 64 bits for values in range.
  void write_i32(std::int32_t v) { write_uleb128(out_, zigzag_encode(v)); }
  void write_i64(std::int64_t v) { write_uleb128(out_, zigzag_encode(v)); }
  void write_u128(uint128 v) {
    if (v < 0x80) {
      out_.push_back(static_cast<std::uint8_t>(v));
    } else {
      write_u128_slow(v);
    }
  }
  void write_i128(int128 v) { write_u128(zigzag_encode128(v)); }
  void write_f64(double v);
  // Length, then the bytes.
  void write_bytes(std::span<const std::uint8_t> bytes);
  void write_str(std::string_view text);
  // The element count of a sequence or map.
  void write_len(std::size_t n) { write_uleb128(out_, n); }
  void write_variant(std::uint32_t index) { write_uleb128(out_, index); }
  // 0 for absent; 1 then the value for present.
  void write_option_tag(bool present) { out_.push_back(present ? 1 : 0); }
  void write_raw(std::span<const std::uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }

 private:
  void write_u128_slow(uint128 v);

  std::vector<std::uint8_t>& out_;
};

class Reader;

// Counts one level of nesting while alive.
class DepthGuard {
 public:
  DepthGuard(DepthGuard&& o) noexcept : depth_(o.depth_) { o.depth_ = nullptr; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  DepthGuard& operator=(DepthGuard&&) = delete;
  ~DepthGuard() {
    if (depth_) --*depth_;
  }

 private:
  friend class Reader;
  explicit DepthGuard(std::size_t* depth) : depth_(depth) {}
  std::size_t* depth_;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return in_.size() - pos_; }
  bool at_end() const { return pos_ == in_.size(); }
  std::span<const std::uint8_t> rest() const { return in_.subspan(pos_); }

  Result<std::uint8_t, Error> read_u8();
  Result<std::int8_t, Error> read_i8();
  Result<bool, Error> read_bool();
  Result<std::uint16_t, Error> read_u16() { return read_unsigned<std::uint16_t>(); }
  Result<std::uint32_t, Error> read_u32() { return read_unsigned<std::uint32_t>(); }
  Result<std::uint64_t, Error> read_u64() { return read_unsigned<std::uint64_t>(); }
  Result<std::uint64_t, Error> read_usize() { return read_unsigned<std::uint64_t>(); }
  Result<std::int16_t, Error> read_i16();
  Result<std::int32_t, Error> read_i32();
  Result<std::int64_t, Error> read_i64();
  Result<uint128, Error> read_u128() {
    // Most values of a column fit in one byte.
    if (pos_ < in_.size() && in_[pos_] < 0x80) return static_cast<uint128>(in_[pos_++]);
    return read_u128_slow();
  }
  Result<int128, Error> read_i128() {
    auto u = read_u128();
    if (!u) return Err(std::move(u).error());
    return zigzag_decode128(*u);
  }
  Result<double, Error> read_f64();
  // Length-prefixed bytes, viewed in place.
  Result<std::span<const std::uint8_t>, Error> read_bytes();
  // Length-prefixed UTF-8, viewed in place.
  Result<std::string_view, Error> read_str();
  // A count of items that take at least `min_item_bytes` each, refused when
  // the remaining bytes cannot hold them; safe to reserve afterwards.
  Result<std::size_t, Error> read_len(std::size_t min_item_bytes = 1);
  Result<std::uint32_t, Error> read_variant() { return read_unsigned<std::uint32_t>(); }
  Result<bool, Error> read_option_tag();
  Result<std::span<const std::uint8_t>, Error> read_raw(std::size_t n);

  // One more level of nesting; refused past kMaxNestingDepth.
  Result<DepthGuard, Error> nest();
  std::size_t depth() const { return depth_; }

 private:
  template <class U>
  Result<U, Error> read_unsigned() {
    constexpr unsigned bits = std::numeric_limits<U>::digits;
    auto v = read_uleb128(in_, pos_, bits);
    if (!v) return Err(varint_error());
    return static_cast<U>(*v);
  }
  Result<uint128, Error> read_u128_slow();
  // Why the varint at the current position was refused.
  Error varint_error() const;

  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
};

// ---- Codec: how each type is written ----

template <class T, class = void>
struct Codec {
  static void write(Writer& w, const T& v) { v.encode_compact(w); }
  static Result<T, Error> read(Reader& r) { return T::decode_compact(r); }
};

template <>
struct Codec<bool> {
  static void write(Writer& w, bool v) { w.write_bool(v); }
  static Result<bool, Error> read(Reader& r) { return r.read_bool(); }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static void write(Writer& w, T v) {
    if constexpr (sizeof(T) == 1) {
      w.write_u8(static_cast<std::uint8_t>(v));
    } else if constexpr (std::is_unsigned_v<T>) {
      w.write_u64(v);
    } else {
      w.write_i64(v);
    }
  }
  static Result<T, Error> read(Reader& r) {
    if constexpr (sizeof(T) == 1) {
      return r.read_u8().map([](std::uint8_t b) { return static_cast<T>(b); });
    } else if constexpr (std::is_unsigned_v<T>) {
      auto v = read_uleb128_for(r);
      return v;
    } else {
      using U = std::make_unsigned_t<T>;
      auto v = Codec<U>::read(r);
      if (!v) return Err(std::move(v).error());
      const auto u = static_cast<std::uint64_t>(*v);
      return static_cast<T>(zigzag_decode(u));
    }
  }

 private:
  static Result<T, Error> read_uleb128_for(Reader& r) {
    if constexpr (sizeof(T) == 2) {
      return r.read_u16();
    } else if constexpr (sizeof(T) == 4) {
      return r.read_u32().map([](std::uint32_t x) { return static_cast<T>(x); });
    } else {
      return r.read_u64().map([](std::uint64_t x) { return static_cast<T>(x); });
    }
  }
};

template <>
struct Codec<int128> {
  static void write(Writer& w, int128 v) { w.write_i128(v); }
  static Result<int128, Error> read(Reader& r) { return r.read_i128(); }
};

template <>
struct Codec<double> {
  static void write(Writer& w, double v) { w.write_f64(v); }
  static Result<double, Error> read(Reader& r) { return r.read_f64(); }
};

template <>
struct Codec<std::string> {
  static void write(Writer& w, const std::string& v) { w.write_str(v); }
  static Result<std::string, Error> read(Reader& r) {
    return r.read_str().map([](std::string_view s) { return std::string(s); });
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static void write(Writer& w, const std::optional<T>& v) {
    w.write_option_tag(v.has_value());
    if (v) Codec<T>::write(w, *v);
  }
  static Result<std::optional<T>, Error> read(Reader& r) {
    auto tag = r.read_option_tag();
    if (!tag) return Err(std::move(tag).error());
    if (!*tag) return std::optional<T>();
    auto v = Codec<T>::read(r);
    if (!v) return Err(std::move(v).error());
    return std::optional<T>(std::move(*v));
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static void write(Writer& w, const std::vector<T>& v) {
    w.write_len(v.size());
    for (const auto& x : v) Codec<T>::write(w, x);
  }
  static Result<std::vector<T>, Error> read(Reader& r) {
    auto n = r.read_len();
    if (!n) return Err(std::move(n).error());
    std::vector<T> out;
    out.reserve(*n);
    for (std::size_t i = 0; i < *n; ++i) {
      auto x = Codec<T>::read(r);
      if (!x) return Err(std::move(x).error());
      out.push_back(std::move(*x));
    }
    return out;
  }
};

template <class T>
void write(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

template <class T>
Result<T, Error> read(Reader& r) {
  return Codec<T>::read(r);
}

template <class T>
std::vector<std::uint8_t> to_bytes(const T& v) {
  std::vector<std::uint8_t> out;
  Writer w(out);
  Codec<T>::write(w, v);
  return out;
}

// Reads one T from the front of `bytes`; bytes after it are left unread.
template <class T>
Result<T, Error> from_bytes(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  return Codec<T>::read(r);
}

}  // namespace base::compact
