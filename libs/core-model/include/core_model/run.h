#pragma once
// Character formatting: every property optional, so that layers (defaults,
// style chain, direct formatting) can be laid over one another. An explicit
// off is a value, not an absence.
#include <cstdint>
#include <optional>

#include "core_model/color.h"
#include "core_model/font.h"
#include "core_model/units.h"

namespace core_model::run {

enum class Underline : std::uint8_t {
  None = 0,
  Single = 1,
  Double = 2,
  Dotted = 3,
  Dash = 4,
  Wave = 5,
  Words = 6,
};

enum class VertAlign : std::uint8_t { Baseline = 0, Superscript = 1, Subscript = 2 };

// X(name, type) for every field, in declaration order.
#define CORE_MODEL_RUN_FIELDS(X)            \
  X(font, font::FontFace)                   \
  X(size, std::uint32_t)                    \
  X(bold, bool)                             \
  X(italic, bool)                           \
  X(underline, Underline)                   \
  X(strike, bool)                           \
  X(color, color::Color)                    \
  X(highlight, color::Color)                \
  X(vert_align, VertAlign)                  \
  X(small_caps, bool)                       \
  X(caps, bool)                             \
  X(dstrike, bool)                          \
  X(spacing, units::Twips)                  \
  X(width, std::uint16_t)                   \
  X(kern, std::uint32_t)                    \
  X(position, std::int32_t)                 \
  X(outline, bool)                          \
  X(shadow, bool)                           \
  X(emboss, bool)                           \
  X(imprint, bool)                          \
  X(vanish, bool)                           \
  X(rtl, bool)

struct RunProperties {
#define CORE_MODEL_RUN_DECLARE(name, type) std::optional<type> name;
  CORE_MODEL_RUN_FIELDS(CORE_MODEL_RUN_DECLARE)
#undef CORE_MODEL_RUN_DECLARE

  bool operator==(const RunProperties&) const = default;

  // Lays `other` over this set: present fields of `other` win.
  void apply(const RunProperties& other);
  RunProperties merged_with(const RunProperties& other) const;
  bool is_empty() const;
};

}  // namespace core_model::run
