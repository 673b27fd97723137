#pragma once
// Ordered position keys: byte strings compared byte by byte, for which a new
// key can always be made before or after a key, and usually between two.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace mavo_fractional_index {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t TERMINATOR = 0x80;

// Significant bytes (no terminator) of a key ordering before `bytes`; none
// when nothing can (an empty or all-zero key).
std::optional<Bytes> new_before(std::span<const std::uint8_t> bytes);
// Significant bytes of a key ordering after `bytes`; always exists.
Bytes new_after(std::span<const std::uint8_t> bytes);
// Significant bytes of a key strictly between `left` and `right`, reserving
// `extra_capacity` more bytes for what the caller appends.
std::optional<Bytes> new_between(std::span<const std::uint8_t> left,
                                 std::span<const std::uint8_t> right,
                                 std::size_t extra_capacity);

class FractionalIndex {
 public:
  // The shared key 80.
  FractionalIndex();
  static FractionalIndex default_() { return FractionalIndex(); }
  static FractionalIndex from_bytes(Bytes bytes);
  static FractionalIndex from_vec_unterminated(Bytes bytes);

  static std::optional<FractionalIndex> new_(const std::optional<FractionalIndex>& lower,
                                             const std::optional<FractionalIndex>& upper);
  static std::optional<std::vector<FractionalIndex>> generate_n_evenly(
      const std::optional<FractionalIndex>& lower, const std::optional<FractionalIndex>& upper,
      std::size_t n);

  // Rng: any callable giving a 32-bit word; each jitter byte is the low eight
  // bits of one draw.
  template <class Rng>
  static FractionalIndex jitter(Bytes bytes, Rng& rng, std::uint8_t j) {
    bytes.reserve(bytes.size() + 1 + j);
    bytes.push_back(TERMINATOR);
    for (std::uint8_t i = 0; i < j; ++i) bytes.push_back(static_cast<std::uint8_t>(rng() & 0xFF));
    return from_bytes(std::move(bytes));
  }

  template <class Rng>
  static std::optional<FractionalIndex> new_jitter(const std::optional<FractionalIndex>& lower,
                                                   const std::optional<FractionalIndex>& upper,
                                                   Rng& rng, std::uint8_t j) {
    auto bytes = jitter_base(lower, upper, j);
    if (!bytes) return std::nullopt;
    return jitter(std::move(*bytes), rng, j);
  }

  template <class Rng>
  static std::optional<std::vector<FractionalIndex>> generate_n_evenly_jitter(
      const std::optional<FractionalIndex>& lower, const std::optional<FractionalIndex>& upper,
      std::size_t n, Rng& rng, std::uint8_t j) {
    return generate_with(lower, upper, n, [&](const std::optional<FractionalIndex>& lo,
                                              const std::optional<FractionalIndex>& hi) {
      return new_jitter(lo, hi, rng, j);
    });
  }

  const Bytes& as_bytes() const { return *bytes_; }
  std::uint64_t hash_value() const;

  // Upper-case hex of every byte, no separators.
  std::string to_string() const;
  // FractionalIndex([127, 128])
  std::string debug_string() const;

  friend bool operator==(const FractionalIndex& a, const FractionalIndex& b) {
    return a.bytes_ == b.bytes_ || *a.bytes_ == *b.bytes_;
  }
  friend std::strong_ordering operator<=>(const FractionalIndex& a, const FractionalIndex& b);

 private:
  explicit FractionalIndex(std::shared_ptr<const Bytes> bytes) : bytes_(std::move(bytes)) {}

  // The bytes before the terminator of a jitter key, or none.
  static std::optional<Bytes> jitter_base(const std::optional<FractionalIndex>& lower,
                                          const std::optional<FractionalIndex>& upper,
                                          std::uint8_t j);

  template <class Make>
  static std::optional<std::vector<FractionalIndex>> generate_with(
      const std::optional<FractionalIndex>& lower, const std::optional<FractionalIndex>& upper,
      std::size_t n, Make&& make) {
    std::vector<FractionalIndex> out;
    if (n == 0) return out;
    if (lower && upper && !(*lower < *upper)) return std::nullopt;
    out.reserve(n);
    if (!generate_step(lower, upper, n, make, out)) return std::nullopt;
    return out;
  }

  // Halving keeps the depth near log2(n). A middle key that cannot be made
  // (only possible with foreign bytes after a terminator) fails the whole run.
  template <class Make>
  static bool generate_step(const std::optional<FractionalIndex>& lower,
                            const std::optional<FractionalIndex>& upper, std::size_t n, Make& make,
                            std::vector<FractionalIndex>& out) {
    std::optional<FractionalIndex> mid = make(lower, upper);
    if (!mid) return false;
    if (n == 1) {
      out.push_back(*mid);
      return true;
    }
    if (!generate_step(lower, mid, n / 2, make, out)) return false;
    out.push_back(*mid);
    const std::size_t rest = n - n / 2 - 1;
    return rest == 0 || generate_step(mid, upper, rest, make, out);
  }

  std::shared_ptr<const Bytes> bytes_;
};

}  // namespace mavo_fractional_index

template <>
struct fmt::formatter<mavo_fractional_index::FractionalIndex> : fmt::formatter<std::string> {
  template <class Ctx>
  auto format(const mavo_fractional_index::FractionalIndex& k, Ctx& ctx) const {
    return fmt::formatter<std::string>::format(k.to_string(), ctx);
  }
};
