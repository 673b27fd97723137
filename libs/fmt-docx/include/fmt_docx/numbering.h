/*
 * Turns the markup of the numbering part into the model's numbering and returns it with the num
 * instances found, or an error when the part cannot be read. Level and format readers can also be
 * called on their own, and what they cannot express goes to the caller's Warnings. Glyph spans
 * from symbol_table feed bullet_from_word here and bullet_to_word in the writer.
 */
#pragma once
// The numbering part: abstract numberings, instances with overrides, number
// formats, and the Symbol and Wingdings bullet glyph tables (shared with the writer).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core_model/font.h"
#include "fmt_docx/error.h"
#include "fmt_ooxml/xml.h"
#include "model_text/numbering.h"

namespace fmt_docx::numbering {

using model_text::numbering::Level;
using model_text::numbering::LevelKind;
using model_text::numbering::Numbering;

struct NumInstance {
  std::uint32_t num_id = 0;
  std::uint32_t abstract_id = 0;
  std::vector<std::uint8_t> start_levels;
  bool operator==(const NumInstance&) const = default;
};

struct ReadNumbering {
  Numbering numbering;
  std::vector<NumInstance> num_instances;
};

struct Glyph {
  std::uint8_t code;
  char32_t character;
};

base::Result<ReadNumbering, Error> read_numbering(std::string_view bytes, std::string_view part,
                                                  Warnings& warnings,
                                                  const fmt_ooxml::xml::ParseLimits& limits = {});
Level read_level(const fmt_ooxml::xml::El& lvl, Warnings& warnings);
LevelKind level_kind(std::string_view value, Warnings& warnings);
// An empty result leaves the fallback to the caller, whereas level_kind has to return a kind and
// takes the warnings collector.
std::optional<LevelKind> number_format(std::string_view value);
// The span only views the glyphs; empty means the font has no table.
std::optional<std::span<const Glyph>> symbol_table(const std::optional<core_model::font::FontFace>& font);
std::string bullet_from_word(std::string_view text, std::span<const Glyph> table);

}  // namespace fmt_docx::numbering
