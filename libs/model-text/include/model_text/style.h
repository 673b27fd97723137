/*
 * Keeps styles in a flat list in which they refer to one another by string instead of by pointer.
 * A lookup by id starts from get; chain follows the based-on links and returns the ancestors root
 * first, the order in which more specific formatting can be laid over general formatting. The
 * resolve_paragraph method gives the combined result for one style as a new value. Table styles
 * add formats for parts of a table, and latent styles hold settings by name, apart from the styles
 * themselves.
 */
#pragma once
// The style sheet: document defaults, styles with their based-on chains,
// latent styles, and the built-in set of a new document.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_model/run.h"
#include "model_text/paragraph_properties.h"
#include "model_text/table_properties.h"

namespace model_text::style {

using core_model::run::RunProperties;
using props::CellProperties;
using props::ParagraphProperties;
using props::TableProperties;

enum class StyleKind : std::uint8_t {
  Paragraph = 0,
  Character = 1,
  Linked = 2,
  Table = 3,
  Numbering = 4,
};

enum class ConditionalKind : std::uint8_t {
  WholeTable = 0,
  Band1Vert = 1,
  Band2Vert = 2,
  Band1Horz = 3,
  Band2Horz = 4,
  FirstRow = 5,
  LastRow = 6,
  FirstCol = 7,
  LastCol = 8,
  NeCell = 9,
  NwCell = 10,
  SeCell = 11,
  SwCell = 12,
};

// Returns an empty optional when no kind matches, so an unknown name is not confused with
// WholeTable, the zero value.
std::optional<ConditionalKind> from_docx(std::string_view name);

// Pairs one part of a table with the paragraph, run and cell formatting for it. Nothing in
// TableStyle prevents two entries of the same kind in its list.
struct ConditionalFormat {
  ConditionalKind kind = ConditionalKind::WholeTable;
  ParagraphProperties paragraph;
  RunProperties run;
  CellProperties cell;

  bool operator==(const ConditionalFormat&) const = default;
};

struct TableStyle {
  TableProperties table;
  std::vector<ConditionalFormat> conditionals;
  CellProperties cell;
  // Unset is kept apart from a stated size of 1, which makes the table style non-empty.
  std::optional<std::uint8_t> row_band_size;
  std::optional<std::uint8_t> col_band_size;

  bool operator==(const TableStyle&) const = default;
  // One entry in conditionals is enough to make the style non-empty, even if that entry carries no
  // formatting. The cell part is compared with a default-constructed CellProperties.
  bool is_empty() const {
    return table.is_empty() && cell == CellProperties{} && !row_band_size && !col_band_size &&
           conditionals.empty();
  }
};

struct Style {
  std::string id;
  std::string name;
  ParagraphProperties paragraph;
  // A string rather than a pointer, so it stays valid when the styles vector grows, but it may
  // name a style that is not in the sheet.
  std::optional<std::string> based_on;
  std::optional<std::string> next;
  std::optional<std::string> link;
  // Separate from kind: setting the kind to Table does not create this part, so check it before
  // use.
  std::optional<TableStyle> table;
  RunProperties run;
  std::optional<std::uint32_t> ui_priority;
  // Named with an underscore because default is a keyword.
  bool default_ = false;
  bool q_format = false;
  bool hidden = false;
  bool semi_hidden = false;
  bool unhide_when_used = false;
  bool custom_style = false;
  bool auto_redefine = false;
  StyleKind kind = StyleKind::Paragraph;

  bool operator==(const Style&) const = default;

  static Style new_(std::string_view id, std::string_view name, StyleKind kind);
  static Style paragraph_style(std::string_view id, std::string_view name);
  static Style character(std::string_view id, std::string_view name, std::uint32_t priority);
  static Style table_style(std::string_view id, std::string_view name);
};

struct Defaults {
  ParagraphProperties paragraph;
  RunProperties run;

  bool operator==(const Defaults&) const = default;
};

struct LatentException {
  std::string name;
  // These optionals state just what differs for this name; an empty one leaves the matching def_
  // value of LatentStyles in force.
  std::optional<bool> locked;
  std::optional<bool> semi_hidden;
  std::optional<bool> unhide_when_used;
  std::optional<bool> q_format;
  std::optional<std::uint32_t> ui_priority;

  bool operator==(const LatentException&) const = default;
};

struct LatentStyles {
  std::optional<bool> def_locked_state;
  std::optional<bool> def_semi_hidden;
  std::optional<bool> def_unhide_when_used;
  std::optional<bool> def_q_format;
  std::optional<std::uint32_t> def_ui_priority;
  std::optional<std::uint32_t> count;
  std::vector<LatentException> exceptions;

  bool operator==(const LatentStyles&) const = default;
};

struct StyleSheet {
  Defaults defaults;
  std::vector<Style> styles;
  std::optional<LatentStyles> latent;

  bool operator==(const StyleSheet&) const = default;

  // Points into the styles vector, as do the entries returned by chain. Do not keep such pointers
  // across an insert: appending may reallocate, and replacing overwrites the style in place.
  const Style* get(std::string_view id) const;
  // Replaces the style with the same id in place and returns the old one,
  // or appends.
  std::optional<Style> insert(Style style);
  // From the root of the based-on chain down to the style itself.
  std::vector<const Style*> chain(std::string_view id) const;
  // Returns a fresh value, so changing it does not alter the styles it came from, and later edits
  // to those styles do not reach it.
  ParagraphProperties resolve_paragraph(std::string_view id) const;

  static StyleSheet office_defaults();
};

// Upper-cases the first character of every space-separated piece.
std::string title_case(std::string_view text);

}  // namespace model_text::style
