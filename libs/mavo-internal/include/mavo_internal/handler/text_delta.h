#pragma once
// One item of a text delta as handlers take and give it: keep, insert or
// remove positions. Counts are event (Unicode scalar) positions.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "mavo_common/value.h"

namespace mavo_internal::handler {

struct TextDelta {
  enum class Kind : std::uint8_t { Retain = 0, Insert = 1, Delete = 2 };

  Kind kind = Kind::Insert;
  std::size_t retain = 0;   // Retain
  std::string insert;       // Insert, UTF-8
  std::size_t delete_ = 0;  // Delete
  // Retain and Insert; absent and empty are different values.
  std::optional<mavo_common::value::MavoMap> attributes;

  static TextDelta Retain(std::size_t n, std::optional<mavo_common::value::MavoMap> attrs = std::nullopt) {
    TextDelta d;
    d.kind = Kind::Retain;
    d.retain = n;
    d.attributes = std::move(attrs);
    return d;
  }
  static TextDelta Insert(std::string text, std::optional<mavo_common::value::MavoMap> attrs = std::nullopt) {
    TextDelta d;
    d.kind = Kind::Insert;
    d.insert = std::move(text);
    d.attributes = std::move(attrs);
    return d;
  }
  static TextDelta Delete(std::size_t n) {
    TextDelta d;
    d.kind = Kind::Delete;
    d.delete_ = n;
    return d;
  }

  bool is_retain() const { return kind == Kind::Retain; }
  bool is_insert() const { return kind == Kind::Insert; }
  bool is_delete() const { return kind == Kind::Delete; }

  friend bool operator==(const TextDelta& a, const TextDelta& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
      case Kind::Retain:
        if (a.retain != b.retain) return false;
        break;
      case Kind::Insert:
        if (a.insert != b.insert) return false;
        break;
      case Kind::Delete: return a.delete_ == b.delete_;
    }
    if (a.attributes.has_value() != b.attributes.has_value()) return false;
    return !a.attributes || *a.attributes == *b.attributes;
  }
  // Retain(3, {"bold": true}), Insert("ab"), Delete(2); keys sorted.
  std::string debug_string() const;
};

}  // namespace mavo_internal::handler
