/*
 * Sits between the reader's objects and the model: the converter fills the plain structs here and
 * gets model values back from the functions. Strokes keep HIMETRIC coordinates up to ink_strokes,
 * which is given its origin from the extent computed first.
 */
#pragma once
// The mapping rules that do not depend on the reader.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fmt_onenote/model.h"

namespace fmt_onenote::map {

// The flags have no unset state, unlike the optionals: false covers both off and not given.
struct RunStyle {
  std::optional<std::string> font;
  std::optional<std::uint16_t> size;  // half-points
  // Left unset when the reader marks the colour as automatic, so black chosen by hand stays
  // distinct from no choice.
  std::optional<model::Color> color;
  std::optional<model::Color> highlight;
  bool bold = false, italic = false, underline = false, strikethrough = false;
  bool superscript = false, subscript = false, hidden = false;
};

struct LinkRange {
  std::string href;
  std::uint32_t start = 0, end = 0;  // UTF-16 offsets, end exclusive
};

struct RawStroke {
  std::vector<std::pair<float, float>> points;  // HIMETRIC
  std::optional<std::uint32_t> color;           // COLORREF
  float width = 0;                              // HIMETRIC
  std::optional<std::uint8_t> pen_tip;
  std::optional<std::uint8_t> transparency;
};

struct Extent {
  float min_x, min_y, max_x, max_y;
};

std::vector<model::Run> build_runs(std::string_view text, const std::vector<std::uint32_t>& indices,
                                   const std::vector<RunStyle>& styles, const RunStyle& paragraph,
                                   const std::vector<LinkRange>& links);
std::string image_mime(std::optional<std::string_view> extension, const std::vector<std::uint8_t>& bytes);
// An empty result makes the converter drop the ink; otherwise its minimum corner goes on to
// ink_strokes.
std::optional<Extent> ink_extent(const std::vector<RawStroke>& strokes);
std::vector<model::InkStroke> ink_strokes(const std::vector<RawStroke>& strokes, float min_x, float min_y);
std::optional<std::string> style_name(const std::optional<std::string>& style_id);
bool is_check_box(std::uint16_t shape);
model::NoteTagKind tag_kind(std::string_view label, std::uint16_t shape);
model::ListInfo list_info(const std::u32string& format, std::optional<std::int32_t> restart);

}  // namespace fmt_onenote::map
