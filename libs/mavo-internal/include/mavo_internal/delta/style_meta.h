#pragma once
// The attributes of text deltas built from a style set: per key, the winning
// op's lamport, peer and value (Null and false kept; readers drop them).
#include <cstdint>
#include <string>

#include "base/hash_map.h"
#include "mavo_common/internal_string.h"
#include "mavo_common/value.h"
#include "mavo_internal/container/richtext/style_range_map.h"
#include "mavo_internal/event/text_meta.h"

namespace mavo_internal::delta::text {

struct StyleMetaItem {
  mavo_common::Lamport lamport = 0;
  mavo_common::PeerID peer = 0;
  mavo_common::MavoValue value;
  friend bool operator==(const StyleMetaItem& a, const StyleMetaItem& b) {
    return a.lamport == b.lamport && a.peer == b.peer && a.value == b.value;
  }
};

struct InternalStringHash {
  std::size_t operator()(const mavo_common::InternalString& s) const {
    return static_cast<std::size_t>(s.hash_value());
  }
};

class StyleMeta {
 public:
  using Map = base::HashMap<mavo_common::InternalString, StyleMetaItem, InternalStringHash>;
  Map map;

  StyleMeta() = default;
  explicit StyleMeta(const container::richtext::style_range_map::Styles& styles);

  bool is_empty() const { return map.empty(); }
  // Key text to value, Null values included.
  event::TextMeta to_text_meta() const;
  // Key text to value without the Null values: the attributes users see.
  mavo_common::value::MavoMap to_value_map() const;

  friend bool operator==(const StyleMeta& a, const StyleMeta& b);
};

}  // namespace mavo_internal::delta::text
