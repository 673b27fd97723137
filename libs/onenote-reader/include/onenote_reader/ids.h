#pragma once
// GUIDs and the identifiers built on them.
#include <array>
#include <cstdint>
#include <string>

#include "base/hash_map.h"

namespace onenote_reader {

// The 16 bytes as stored (first three groups little-endian).
struct Guid {
  std::array<std::uint8_t, 16> bytes{};

  // From the registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (a literal of ours).
  static Guid parse(const char* text);
  bool is_zero() const;
  friend bool operator==(const Guid& a, const Guid& b) { return a.bytes == b.bytes; }
  std::uint64_t hash_value() const { return base::hash_bytes(bytes.data(), bytes.size()); }
};

struct ExGuid {
  Guid guid;
  std::uint32_t n = 0;
  bool is_nil() const { return guid.is_zero() && n == 0; }
  friend bool operator==(const ExGuid& a, const ExGuid& b) { return a.guid == b.guid && a.n == b.n; }
  std::uint64_t hash_value() const { return base::hash_combine(guid.hash_value(), n); }
};

// An object space (cell) as referenced: context and space id.
struct CellId {
  ExGuid context;
  ExGuid space;
  friend bool operator==(const CellId& a, const CellId& b) {
    return a.context == b.context && a.space == b.space;
  }
  std::uint64_t hash_value() const { return base::hash_combine(context.hash_value(), space.hash_value()); }
};

}  // namespace onenote_reader
