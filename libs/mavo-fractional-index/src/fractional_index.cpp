/*
 * Makes byte-string keys that sort strictly between two given keys. new_before, new_after and
 * new_between return bytes still lacking their closing TERMINATOR (0x80); FractionalIndex::new_
 * picks one of them by which bounds exist, and from_vec_unterminated appends the terminator. A
 * builder's result may be out of order until that append. nullopt from a builder means no key was
 * made, and new_ passes it on.
 */
#include "mavo_fractional_index/fractional_index.h"

#include <algorithm>

#include "base/hash_map.h"

namespace mavo_fractional_index {

namespace {

// len must not exceed b.size(). extra only reserves room, so a caller can append a tail and
// terminator without a second allocation.
Bytes prefix(std::span<const std::uint8_t> b, std::size_t len, std::size_t extra = 0) {
  Bytes out;
  out.reserve(len + extra);
  out.insert(out.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(len));
  return out;
}

const std::shared_ptr<const Bytes>& default_bytes() {
  static const std::shared_ptr<const Bytes> k = std::make_shared<const Bytes>(Bytes{TERMINATOR});
  return k;
}

}  // namespace

// Steps past leading zeros, then acts on the first other byte. {0x80} gives 7F, later 7F80; {0x81,
// 0x80} gives no bytes, later just 80.
std::optional<Bytes> new_before(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t b = bytes[i];
    // A terminator in place of b is already smaller, so b and the rest can be dropped.
    if (b > TERMINATOR) return prefix(bytes, i);
    if (b != 0) {
      Bytes out = prefix(bytes, i + 1);
      out.back() = static_cast<std::uint8_t>(b - 1);
      return out;
    }
  }
  // Empty or all zero: every other key is greater.
  return std::nullopt;
}

// Mirror of new_before: {0x80} gives 81, later 8180, while {0x10} gives no bytes, since 80 alone
// is already greater.
Bytes new_after(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t b = bytes[i];
    if (b < TERMINATOR) return prefix(bytes, i);
    if (b != 0xFF) {
      Bytes out = prefix(bytes, i + 1);
      out.back() = static_cast<std::uint8_t>(b + 1);
      return out;
    }
  }
  // Empty or all 0xFF: the key itself followed by the terminator sorts after.
  return prefix(bytes, bytes.size());
}

// Returns nullopt for equal or descending bounds, and also for some ascending pairs such as 8005
// and 8009.
std::optional<Bytes> new_between(std::span<const std::uint8_t> left,
                                 std::span<const std::uint8_t> right, std::size_t extra_capacity) {
  const std::size_t n = std::min(left.size(), right.size());
  // Written as i + 1 < n so that it cannot wrap when n is 0. The last shared byte is left to the
  // length cases below.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const int d = static_cast<int>(right[i]) - static_cast<int>(left[i]);
    if (d > 1) {
      Bytes out = prefix(left, i + 1, extra_capacity);
      // For 7F80 and 8180, d is 2 and the middle byte is 7F + 1 = 80.
      out.back() = static_cast<std::uint8_t>(left[i] + d / 2);
      return out;
    }
    if (d == 1) {
      // No byte fits between the two, so keep left's byte and go above the rest of left: 8080 and
      // 8180 give 80 81, later 808180.
      Bytes tail = new_after(left.subspan(i + 1));
      Bytes out = prefix(left, i + 1, tail.size() + extra_capacity);
      out.insert(out.end(), tail.begin(), tail.end());
      return out;
    }
    if (d < 0) return std::nullopt;
  }
  if (left.size() == right.size()) return std::nullopt;
  if (left.size() > right.size()) {
    // Nothing sorts below an empty key. The byte at the shorter length must
    // also be below the right one, or the left key is not the lower one
    // (possible with bytes after a terminator).
    if (n == 0) return std::nullopt;
    const std::uint8_t a = left[n - 1];
    if (a >= TERMINATOR || a >= right[n - 1]) return std::nullopt;
    // The first n bytes of left are now below right, so only the rest of left must be exceeded:
    // 7F80 and 80 give 7F 81, later 7F8180.
    Bytes tail = new_after(left.subspan(n));
    Bytes out = prefix(left, n, tail.size() + extra_capacity);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  }
  // Right longer. An empty left key is below every other key.
  if (n > 0) {
    const std::uint8_t b = right[n - 1];
    if (b < TERMINATOR || b < left[n - 1]) return std::nullopt;
  }
  auto tail = new_before(right.subspan(n));
  if (!tail) return std::nullopt;
  // Right's first n bytes keep the key at or above left, and the tail keeps it below right: 80 and
  // 8280 give 82 7F, later 827F80.
  Bytes out = prefix(right, n, tail->size() + extra_capacity);
  out.insert(out.end(), tail->begin(), tail->end());
  return out;
}

FractionalIndex::FractionalIndex() : bytes_(default_bytes()) {}

FractionalIndex FractionalIndex::from_bytes(Bytes bytes) {
  return FractionalIndex(std::make_shared<const Bytes>(std::move(bytes)));
}

FractionalIndex FractionalIndex::from_vec_unterminated(Bytes bytes) {
  bytes.push_back(TERMINATOR);
  return from_bytes(std::move(bytes));
}

std::optional<FractionalIndex> FractionalIndex::new_(const std::optional<FractionalIndex>& lower,
                                                     const std::optional<FractionalIndex>& upper) {
  std::optional<Bytes> bytes;
  if (!lower && !upper) return FractionalIndex();
  if (!lower) {
    bytes = new_before(upper->as_bytes());
  } else if (!upper) {
    bytes = new_after(lower->as_bytes());
  } else {
    bytes = new_between(lower->as_bytes(), upper->as_bytes(), 1);
  }
  if (!bytes) return std::nullopt;
  return from_vec_unterminated(std::move(*bytes));
}

std::optional<std::vector<FractionalIndex>> FractionalIndex::generate_n_evenly(
    const std::optional<FractionalIndex>& lower, const std::optional<FractionalIndex>& upper,
    std::size_t n) {
  return generate_with(lower, upper, n, &FractionalIndex::new_);
}

std::optional<Bytes> FractionalIndex::jitter_base(const std::optional<FractionalIndex>& lower,
                                                  const std::optional<FractionalIndex>& upper,
                                                  std::uint8_t j) {
  // Empty rather than the default key, because like the other results this one still lacks its
  // terminator.
  if (!lower && !upper) return Bytes{};
  if (!lower) return new_before(upper->as_bytes());
  if (!upper) return new_after(lower->as_bytes());
  return new_between(lower->as_bytes(), upper->as_bytes(), static_cast<std::size_t>(j) + 1);
}

// Hashes the contents, not the pointer, so equal keys in separate buffers hash alike.
std::uint64_t FractionalIndex::hash_value() const {
  return base::hash_bytes(bytes_->data(), bytes_->size());
}

std::string FractionalIndex::to_string() const {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes_->size() * 2);
  for (std::uint8_t b : *bytes_) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::string FractionalIndex::debug_string() const {
  std::string out = "FractionalIndex([";
  for (std::size_t i = 0; i < bytes_->size(); ++i) {
    if (i) out += ", ";
    out += std::to_string((*bytes_)[i]);
  }
  out += "])";
  return out;
}

// Unsigned bytewise order in which a proper prefix is the lesser key.
std::strong_ordering operator<=>(const FractionalIndex& a, const FractionalIndex& b) {
  const Bytes& x = *a.bytes_;
  const Bytes& y = *b.bytes_;
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return x.size() <=> y.size();
}

}  // namespace mavo_fractional_index
