#pragma once
// The kind of a container. Two numberings: the type code (byte forms,
// ContainerIdx) and the declaration index (compact record form).
#include <cstdint>
#include <string>
#include <string_view>

#include "base/compact.h"
#include "base/hash_map.h"
#include "base/result.h"
#include "mavo_common/fmt_plain.h"

namespace mavo_common {

namespace error {
class MavoError;
}

class ContainerType {
 public:
  // Declaration order.
  enum class Kind : std::uint8_t { Text, Map, List, MovableList, Tree, Counter, Unknown };

  static const ContainerType Text;
  static const ContainerType Map;
  static const ContainerType List;
  static const ContainerType MovableList;
  static const ContainerType Tree;
  static const ContainerType Counter;
  // A kind this engine does not know, kept by its type code. Codes 0 to 5
  // are the known kinds; use from_type_code to read a code.
  static constexpr ContainerType Unknown(std::uint8_t code) {
    return ContainerType(Kind::Unknown, code);
  }

  constexpr ContainerType() = default;  // Text
  constexpr explicit ContainerType(Kind kind) : kind_(kind) {}

  constexpr Kind kind() const { return kind_; }
  constexpr bool is_unknown() const { return kind_ == Kind::Unknown; }
  // Map 0, List 1, Text 2, Tree 3, MovableList 4, Counter 5, Unknown its code.
  constexpr std::uint8_t type_code() const {
    switch (kind_) {
      case Kind::Map: return 0;
      case Kind::List: return 1;
      case Kind::Text: return 2;
      case Kind::Tree: return 3;
      case Kind::MovableList: return 4;
      case Kind::Counter: return 5;
      case Kind::Unknown: break;
    }
    return unknown_code_;
  }
  constexpr std::uint8_t declaration_index() const { return static_cast<std::uint8_t>(kind_); }
  // 0..5 give the known kinds, anything else Unknown(code).
  static constexpr ContainerType from_type_code(std::uint8_t code) {
    switch (code) {
      case 0: return ContainerType(Kind::Map);
      case 1: return ContainerType(Kind::List);
      case 2: return ContainerType(Kind::Text);
      case 3: return ContainerType(Kind::Tree);
      case 4: return ContainerType(Kind::MovableList);
      case 5: return ContainerType(Kind::Counter);
      default: return Unknown(code);
    }
  }
  // The compact record byte: the declaration index for known kinds, the code
  // for Unknown. Below 6 gives the kind with that index, else Unknown(byte).
  constexpr std::uint8_t compact_byte() const {
    return kind_ == Kind::Unknown ? unknown_code_ : declaration_index();
  }
  static constexpr ContainerType from_compact_byte(std::uint8_t b) {
    return b < 6 ? ContainerType(static_cast<Kind>(b)) : Unknown(b);
  }

  // Compact record: the compact byte, raw.
  void encode_compact(base::compact::Writer& w) const { w.write_u8(compact_byte()); }
  static base::Result<ContainerType, base::compact::Error> decode_compact(
      base::compact::Reader& r) {
    return r.read_u8().map(from_compact_byte);
  }

  // Display name: "Text", "Map", ..., "Unknown(7)". The debug form is the same.
  std::string to_string() const;
  std::string debug_string() const { return to_string(); }
  static base::Result<ContainerType, error::MavoError> try_from_str(std::string_view text);

  friend constexpr bool operator==(const ContainerType& a, const ContainerType& b) {
    return a.kind_ == b.kind_ && (a.kind_ != Kind::Unknown || a.unknown_code_ == b.unknown_code_);
  }

  std::uint64_t hash_value() const {
    std::uint64_t h = base::mix64(declaration_index());
    return kind_ == Kind::Unknown ? base::hash_combine(h, unknown_code_) : h;
  }

 private:
  constexpr ContainerType(Kind kind, std::uint8_t code) : kind_(kind), unknown_code_(code) {}

  Kind kind_ = Kind::Text;
  std::uint8_t unknown_code_ = 0;
};

inline constexpr ContainerType ContainerType::Text{ContainerType::Kind::Text};
inline constexpr ContainerType ContainerType::Map{ContainerType::Kind::Map};
inline constexpr ContainerType ContainerType::List{ContainerType::Kind::List};
inline constexpr ContainerType ContainerType::MovableList{ContainerType::Kind::MovableList};
inline constexpr ContainerType ContainerType::Tree{ContainerType::Kind::Tree};
inline constexpr ContainerType ContainerType::Counter{ContainerType::Kind::Counter};

}  // namespace mavo_common

MAVO_PLAIN_FORMATTER(mavo_common::ContainerType);
