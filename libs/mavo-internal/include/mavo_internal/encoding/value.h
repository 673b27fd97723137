#pragma once
// Op values of a change block: the kind byte in the op's row and the
// content bytes in the block's value stream, with nested dynamic values.
// Values are kept in their owned form; readers copy out of the block.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_common/id.h"
#include "mavo_common/internal_string.h"
#include "mavo_common/value.h"
#include "mavo_internal/encoding/owned_value.h"
#include "mavo_internal/encoding/value_register.h"

namespace mavo_internal::encoding::value {

using mavo_common::InternalString;
using mavo_common::MavoValue;
using mavo_common::error::MavoError;

enum class ValueKind : std::uint8_t {
  Null = 0,
  True = 1,
  False = 2,
  I64 = 3,
  F64 = 4,
  Str = 5,
  Binary = 6,
  ContainerIdx = 7,
  DeleteOnce = 8,
  DeleteSeq = 9,
  DeltaInt = 10,
  MavoValue = 11,
  MarkStart = 12,
  TreeMove = 13,
  ListMove = 14,
  ListSet = 15,
  Future = 16,
  RawTreeMove = 17,
};

// A kind with the raw tag a Future value keeps.
struct ValueKindTag {
  ValueKind kind = ValueKind::Null;
  std::uint8_t raw = 0;
  // Low 7 bits: 0..15 that kind, 16 RawTreeMove, above Future(raw).
  static ValueKindTag from_u8(std::uint8_t byte);
  // The byte an op row stores.
  std::uint8_t to_u8() const;
  friend bool operator==(ValueKindTag, ValueKindTag) = default;
};

using Value = OwnedValue;

ValueKindTag kind_of(const OwnedValue& v);

// Appends the content bytes; keys of marks and nested maps are registered.
ValueKindTag encode(const OwnedValue& v, std::vector<std::uint8_t>& out,
                    ValueRegister<InternalString>& keys);

// Reads values out of a value stream.
class ValueReader {
 public:
  explicit ValueReader(std::span<const std::uint8_t> in) : in_(in) {}
  std::size_t remaining() const { return in_.size() - pos_; }
  bool at_end() const { return pos_ == in_.size(); }

  base::Result<std::uint64_t, MavoError> read_usize();
  base::Result<std::int64_t, MavoError> read_i64();  // signed LEB128
  base::Result<std::uint8_t, MavoError> read_u8();
  base::Result<double, MavoError> read_f64();  // big-endian bits
  base::Result<std::span<const std::uint8_t>, MavoError> read_bytes(std::size_t n);
  // A ULEB128 length and that many bytes.
  base::Result<std::span<const std::uint8_t>, MavoError> read_len_bytes();
  // The same for a string, whose bytes must be UTF-8. A short ASCII string
  // (a typed character) is read in line; any other takes the general read.
  [[gnu::always_inline]] base::Result<std::string_view, MavoError> read_str() {
    if (pos_ < in_.size()) {
      const std::size_t n = in_[pos_];
      if (n <= kInlineStr && n < in_.size() - pos_) {
        const std::uint8_t* p = in_.data() + pos_ + 1;
        std::uint8_t high = 0;
        for (std::size_t i = 0; i < n; ++i) high |= p[i];
        if (high < 0x80) {
          pos_ += n + 1;
          return std::string_view(reinterpret_cast<const char*>(p), n);
        }
      }
    }
    return read_str_general();
  }

  // A nested value: type byte and content. A container value stands for the
  // child the op `op_id` creates.
  base::Result<MavoValue, MavoError> read_value_type_and_content(
      const std::vector<InternalString>& keys, mavo_common::ID op_id);

 private:
  static constexpr std::size_t kInlineStr = 16;
  base::Result<std::string_view, MavoError> read_str_general();

  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
};

// Appends type byte and content of a nested value; returns the bytes added.
std::size_t write_value_type_and_content(std::vector<std::uint8_t>& out, const MavoValue& v,
                                         ValueRegister<InternalString>& keys);

void write_sleb128(std::vector<std::uint8_t>& out, std::int64_t v);

// What value decoding may look up in the block.
class ValueDecodedArenasTrait {
 public:
  virtual ~ValueDecodedArenasTrait() = default;
  virtual const std::vector<InternalString>& keys() const = 0;
  virtual const std::vector<std::uint64_t>& peers() const = 0;
};

base::Result<OwnedValue, MavoError> decode(ValueKindTag kind, ValueReader& reader,
                                           const ValueDecodedArenasTrait& arenas,
                                           mavo_common::ID op_id);

// Lists and maps nested deeper than this in one value are refused.
inline constexpr std::uint64_t kMaxCollectionLen = 268435456;

}  // namespace mavo_internal::encoding::value
