#pragma once
// Strings for names that recur many times (map keys, root names, style keys,
// origins). Up to 7 bytes live inline; longer texts are interned in one
// process-wide set so that equal texts share one counted block. Entries leave
// the set when the last outside holder lets go.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/compact.h"
#include "base/result.h"

#include "mavo_common/shared_block.h"

namespace mavo_common::internal_string {

namespace detail {
struct InternedText {
  std::string text;
};
}  // namespace detail

using InternedBlock = SharedBlock<detail::InternedText>;

// A new reference to the set's block for `text`, made and inserted when the set
// has none. A poisoned set is a fatal stop.
InternedBlock get_or_init_internalized_string(std::string_view text);

// The inline-or-interned pair. Its release step keeps the set small.
class InternalStringData {
 public:
  static constexpr std::size_t kMaxInline = 7;

  InternalStringData() noexcept = default;
  explicit InternalStringData(std::string_view text);
  InternalStringData(const InternalStringData& o) noexcept = default;
  InternalStringData(InternalStringData&& o) noexcept
      : form_(o.form_), word_(o.word_), block_(std::move(o.block_)) {
    o.form_ = kInline;
    o.word_ = kEmptyWord;
  }
  InternalStringData& operator=(const InternalStringData& o) noexcept {
    InternalStringData(o).swap(*this);
    return *this;
  }
  InternalStringData& operator=(InternalStringData&& o) noexcept {
    InternalStringData(std::move(o)).swap(*this);
    return *this;
  }
  ~InternalStringData() { release(); }

  void swap(InternalStringData& o) noexcept {
    std::swap(form_, o.form_);
    std::swap(word_, o.word_);
    block_.swap(o.block_);
  }

  std::string_view as_str() const noexcept;
  bool is_interned() const noexcept { return form_ == kInterned; }
  // The inline word: header byte (length * 16 + 1) then the text, little-endian.
  std::uint64_t inline_word() const noexcept { return word_; }
  const InternedBlock& block() const noexcept { return block_; }

 private:
  static constexpr std::uint64_t kInline = 0;
  static constexpr std::uint64_t kInterned = 1;
  static constexpr std::uint64_t kEmptyWord = 1;  // length 0, bit 0 set

  void release() noexcept;

  std::uint64_t form_ = kInline;
  std::uint64_t word_ = kEmptyWord;  // inline text; unused when interned
  InternedBlock block_;               // interned text; empty when inline
};

class InternalString {
 public:
  InternalString() noexcept = default;
  InternalString(std::string_view text) : data_(text) {}  // NOLINT: implicit like a string
  InternalString(const char* text) : data_(std::string_view(text)) {}  // NOLINT
  // The interned block keeps its own copy; the given buffer is released.
  InternalString(std::string text) : data_(std::string_view(text)) {}  // NOLINT

  std::string_view as_str() const noexcept { return data_.as_str(); }
  operator std::string_view() const noexcept { return as_str(); }  // NOLINT
  std::string to_string() const { return std::string(as_str()); }
  std::size_t size() const noexcept { return as_str().size(); }
  bool empty() const noexcept { return as_str().empty(); }
  bool is_interned() const noexcept { return data_.is_interned(); }
  const InternalStringData& data() const noexcept { return data_; }

  // Equal to the plain text's hash, so either can look the other up.
  std::uint64_t hash_value() const noexcept;

  // InternalString("...") with the usual escapes.
  std::string debug_string() const;

  // Compact record form: exactly that of a plain string. Reading fails with
  // UnexpectedEnd when fewer bytes remain than the length says, and with
  // InvalidUtf8 for bytes that are not UTF-8.
  void encode_compact(base::compact::Writer& w) const { w.write_str(as_str()); }
  static base::Result<InternalString, base::compact::Error> decode_compact(
      base::compact::Reader& r);

  friend bool operator==(const InternalString& a, const InternalString& b) noexcept {
    return a.as_str() == b.as_str();
  }
  friend bool operator==(const InternalString& a, std::string_view b) noexcept {
    return a.as_str() == b;
  }
  // Byte-wise lexicographic; a proper prefix orders first.
  friend std::strong_ordering operator<=>(const InternalString& a,
                                          const InternalString& b) noexcept {
    return compare_bytes(a.as_str(), b.as_str());
  }
  static std::strong_ordering compare_bytes(std::string_view a, std::string_view b) noexcept;

 private:
  InternalStringData data_;
};

// For tests and diagnostics: entries in the interning set, and whether it
// holds `text`.
std::size_t interned_set_len();
bool interned_set_contains(std::string_view text);

}  // namespace mavo_common::internal_string

namespace mavo_common {
using internal_string::InternalString;
}  // namespace mavo_common

template <>
struct fmt::formatter<mavo_common::internal_string::InternalString>
    : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const mavo_common::internal_string::InternalString& s, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(s.as_str(), ctx);
  }
};
