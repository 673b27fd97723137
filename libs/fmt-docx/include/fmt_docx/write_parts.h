/*
 * Produces the markup that mirrors the styles, numbering and section readers, each function placed
 * in the namespace of its reader. Whole parts come back as bytes, while the smaller pieces append
 * to an XmlOut that the caller owns. Theme colours need the ColorScheme passed along.
 */
#pragma once
// Writers of the styles and numbering parts and of section properties.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_model/color.h"
#include "fmt_docx/numbering.h"
#include "fmt_docx/sections.h"
#include "fmt_ooxml/xml.h"
#include "model_text/numbering.h"
#include "model_text/section.h"
#include "model_text/style.h"

namespace fmt_docx::styles {
std::vector<std::uint8_t> write_styles(const model_text::style::StyleSheet& sheet,
                                       const core_model::color::ColorScheme& scheme);
}  // namespace fmt_docx::styles

namespace fmt_docx::numbering {
// Nothing when no instance has a non-zero id.
std::optional<std::vector<std::uint8_t>> write_numbering(const Numbering& numbering,
                                                         const core_model::color::ColorScheme& scheme);
// The index is a separate argument, so the caller decides which level number the definition is
// written under.
void write_level(fmt_ooxml::xml::XmlOut& out, std::size_t index, const Level& level,
                 const core_model::color::ColorScheme& scheme);
std::string bullet_to_word(std::string_view text, std::span<const Glyph> table);
std::string_view kind_name(LevelKind kind);
}  // namespace fmt_docx::numbering

namespace fmt_docx::sections {
// References are passed beside the section, just as read_sect_pr returns them. The result is text,
// which suits the optional section argument of write_ppr_sect.
std::string write_sect_pr(const Section& section, const std::vector<HeaderReference>& refs);
void write_note_pr(fmt_ooxml::xml::XmlOut& out, std::string_view el,
                   const std::optional<model_text::section::NoteNumbering>& numbering);
}  // namespace fmt_docx::sections
