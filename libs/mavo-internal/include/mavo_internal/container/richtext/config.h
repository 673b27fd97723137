#pragma once
// Per-document expand rules: for each style name, on which side of a style
// boundary typed text joins the style.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/hash_map.h"
#include "mavo_common/internal_string.h"
#include "mavo_internal/container/richtext/text_style_info_flag.h"

namespace mavo_internal::container::richtext::config {

enum class ExpandType : std::uint8_t { Before = 0, After = 1, Both = 2, None = 3 };

// The flag of an op that sets the style.
TextStyleInfoFlag mark_flag(ExpandType expand);
// The flag of an op that removes it: Both and None swap.
TextStyleInfoFlag unmark_flag(ExpandType expand);

struct StyleConfig {
  ExpandType expand = ExpandType::None;

  constexpr StyleConfig() = default;
  constexpr explicit StyleConfig(ExpandType e) : expand(e) {}
  friend constexpr bool operator==(StyleConfig, StyleConfig) = default;
};

// Looks names up by their text without making a string of them.
struct StyleNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const {
    return static_cast<std::size_t>(base::hash_bytes(s.data(), s.size()));
  }
  std::size_t operator()(const mavo_common::InternalString& s) const { return (*this)(s.as_str()); }
};

class StyleConfigMap {
 public:
  StyleConfigMap() = default;

  // bold, italic, underline: After; link, highlight, comment, code: None; no
  // default rule. A fresh copy each call.
  static StyleConfigMap default_rich_text_config();

  // Sets or replaces a rule. A name with ':' is a programming error (the part
  // after ':' is an instance, not a rule name).
  void insert(mavo_common::InternalString name, StyleConfig config);
  std::optional<StyleConfig> get(std::string_view name) const;

  const std::optional<StyleConfig>& default_style() const { return default_style_; }
  void set_default_style(std::optional<StyleConfig> config) { default_style_ = config; }

  std::size_t len() const { return map_.size(); }

  std::optional<TextStyleInfoFlag> get_style_flag(std::string_view name) const {
    return _get_style_flag(name, false);
  }
  std::optional<TextStyleInfoFlag> get_style_flag_for_unmark(std::string_view name) const {
    return _get_style_flag(name, true);
  }

 private:
  std::optional<TextStyleInfoFlag> _get_style_flag(std::string_view name, bool is_unmark) const;

  base::HashMap<mavo_common::InternalString, StyleConfig, StyleNameHash> map_;
  std::optional<StyleConfig> default_style_;
};

}  // namespace mavo_internal::container::richtext::config
