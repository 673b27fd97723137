/*
 * Creates styles, looks them up by id and works out what a paragraph style amounts to. Styles
 * refer to each other by id, so a lookup is a linear search through the sheet and a base may be
 * absent or stored later. resolve_paragraph() starts from the document defaults, gets the
 * base-first list from chain() and applies each style in turn.
 */
#include "model_text/style.h"

#include <algorithm>

#include "unicode/unicode.h"

namespace model_text::style {

std::optional<ConditionalKind> from_docx(std::string_view name) {
  // The position in this table is cast to the enum, so the names must stay in the order of
  // ConditionalKind. Matching is case-sensitive.
  static constexpr std::string_view kNames[] = {
      "wholeTable", "band1Vert", "band2Vert", "band1Horz", "band2Horz", "firstRow", "lastRow",
      "firstCol",   "lastCol",   "neCell",    "nwCell",    "seCell",    "swCell"};
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    if (kNames[i] == name) return static_cast<ConditionalKind>(i);
  return std::nullopt;
}

Style Style::new_(std::string_view id, std::string_view name, StyleKind kind) {
  Style s;
  s.id = std::string(id);
  s.name = std::string(name);
  s.kind = kind;
  // Creates the table part for table styles, so code that has just made one can dereference it.
  if (kind == StyleKind::Table) s.table = TableStyle{};
  return s;
}

Style Style::paragraph_style(std::string_view id, std::string_view name) {
  Style s = new_(id, name, StyleKind::Paragraph);
  s.based_on = "Normal";
  s.next = "Normal";
  return s;
}

Style Style::character(std::string_view id, std::string_view name, std::uint32_t priority) {
  Style s = new_(id, name, StyleKind::Character);
  s.based_on = "DefaultParagraphFont";
  s.ui_priority = priority;
  return s;
}

Style Style::table_style(std::string_view id, std::string_view name) {
  Style s = new_(id, name, StyleKind::Table);
  s.based_on = "TableNormal";
  return s;
}

const Style* StyleSheet::get(std::string_view id) const {
  for (const auto& s : styles)
    if (s.id == id) return &s;
  return nullptr;
}

// A style with the same id is replaced where it stands, keeping the order of the sheet, and the
// old one is returned.
std::optional<Style> StyleSheet::insert(Style style) {
  for (auto& s : styles) {
    if (s.id == style.id) {
      Style old = std::move(s);
      s = std::move(style);
      return old;
    }
  }
  styles.push_back(std::move(style));
  return std::nullopt;
}

std::vector<const Style*> StyleSheet::chain(std::string_view id) const {
  std::vector<const Style*> out;
  const Style* current = get(id);
  while (current) {
    out.push_back(current);
    if (!current->based_on) break;
    const Style* base = get(*current->based_on);
    // Ends at a base that is missing or already listed, so a circle in based_on cannot loop: with
    // A on B and B on A, chain("A") yields B, A.
    if (!base || std::find(out.begin(), out.end(), base) != out.end()) break;
    current = base;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

ParagraphProperties StyleSheet::resolve_paragraph(std::string_view id) const {
  ParagraphProperties out = defaults.paragraph;
  const auto styles_in_chain = chain(id);
  for (const Style* s : styles_in_chain) out.apply(s->paragraph);
  // Set after the loop, because apply() may have copied a style from one of the layers. An unknown
  // id yields the bare defaults with no style.
  if (!styles_in_chain.empty()) out.style = std::string(id);
  else out.style.reset();
  // Clear stops have done their work once the layers are merged, so they are removed last.
  std::erase_if(out.tabs, [](const props::TabStop& t) { return t.kind == props::TabKind::Clear; });
  return out;
}

std::string title_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = text.find(' ', begin);
    const std::string_view piece = text.substr(begin, end == std::string_view::npos ? end : end - begin);
    // An empty piece comes from adjacent spaces, which are kept as they are. Otherwise just the
    // first character changes, and its capital form may be longer than one character.
    if (!piece.empty()) {
      std::size_t pos = 0;
      const char32_t first = unicode::next_scalar(piece, pos);
      for (char32_t c : unicode::to_upper_full(first)) unicode::append_utf8(out, c);
      out.append(piece.substr(pos));
    }
    if (end == std::string_view::npos) break;
    out.push_back(' ');
    begin = end + 1;
  }
  return out;
}

}  // namespace model_text::style
