#pragma once
// The attribute of text delta items: style key to value.
#include <string>
#include <string_view>
#include <utility>

#include "mavo_common/value.h"

namespace mavo_internal::event {

class TextMeta {
 public:
  using Map = mavo_common::value::MavoMap;

  TextMeta() = default;
  explicit TextMeta(Map map) : map_(std::move(map)) {}

  const Map& map() const { return map_; }
  Map& map_mut() { return map_; }
  void insert(std::string key, mavo_common::MavoValue value);
  const mavo_common::MavoValue* get(std::string_view key) const;

  // Every key of `other` overrides ours; keys it does not name stay.
  void compose(const TextMeta& other);
  bool is_empty() const { return map_.empty(); }
  friend bool operator==(const TextMeta& a, const TextMeta& b);
  // TextMeta({"bold": Bool(true)}), keys in sorted order.
  std::string debug() const;

 private:
  Map map_;
};

}  // namespace mavo_internal::event
