/*
 * Groups the layout of a section with its header and footer content, which is held as block lists
 * owned by the section. Optional members separate "not specified" from a given value, and helpers
 * such as is_single and non_default detect settings that need not be stated. Notes are stored
 * apart from sections and are identified by id and kind.
 */
#pragma once
// Sections (page layout, columns, headers and footers, note and page
// numbering) and the notes of a document.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model_text/block.h"
#include "model_text/numbering.h"
#include "model_text/page.h"

namespace model_text::section {

using core_model::units::Twips;
using inline_::NoteKind;
using page::PageSetup;

struct ColumnWidth {
  Twips width;
  Twips space;
  bool operator==(const ColumnWidth&) const = default;
};

struct Columns {
  std::vector<ColumnWidth> widths;
  std::optional<Twips> space;
  bool equal_width = true;
  bool separator = false;
  std::uint8_t count = 1;

  bool operator==(const Columns&) const = default;
  // True just when every member has its default. One column with a separator, or with a space of 0
  // stated, is not single, since that information would be lost.
  bool is_single() const {
    return widths.empty() && !space && equal_width && !separator && count == 1;
  }
};

enum class HeaderSlot : std::uint8_t { Default = 0, First = 1, Even = 2 };
// Lets code loop over the slots instead of repeating itself for each. A new slot must be added
// here and in both slot functions.
inline constexpr HeaderSlot kHeaderSlots[] = {HeaderSlot::Default, HeaderSlot::First,
                                              HeaderSlot::Even};

struct HeaderFooterSet {
  // An absent list means that no such header or footer is defined; a present empty list is one
  // without content. The underscore avoids the keyword.
  std::optional<std::vector<block::Block>> default_;
  std::optional<std::vector<block::Block>> first;
  std::optional<std::vector<block::Block>> even;

  bool operator==(const HeaderFooterSet&) const = default;

  // Returns the optional by reference, so a caller can fill or reset it in place. Values other
  // than Default and First fall through to even.
  std::optional<std::vector<block::Block>>& slot(HeaderSlot s) {
    return s == HeaderSlot::Default ? default_ : s == HeaderSlot::First ? first : even;
  }
  const std::optional<std::vector<block::Block>>& slot(HeaderSlot s) const {
    return s == HeaderSlot::Default ? default_ : s == HeaderSlot::First ? first : even;
  }
};

enum class NoteRestart : std::uint8_t { Continuous = 0, EachSection = 1, EachPage = 2 };

struct NoteNumbering {
  std::optional<std::uint32_t> start;
  NoteRestart restart = NoteRestart::Continuous;
  std::optional<numbering::LevelKind> format;

  bool operator==(const NoteNumbering&) const = default;
  // A start of 1 that is stated explicitly is not the default; only an absent start is.
  bool is_default() const { return !start && restart == NoteRestart::Continuous && !format; }
  // Maps the default to an empty optional, the form in which Section stores note numbering.
  // Without this step, a section with stated defaults would compare unequal to one with none.
  std::optional<NoteNumbering> non_default() const {
    if (is_default()) return std::nullopt;
    return *this;
  }
};

enum class SectionKind : std::uint8_t { NextPage = 0, Continuous = 1, EvenPage = 2, OddPage = 3 };

struct Section {
  Columns columns;
  PageSetup page;
  HeaderFooterSet headers;
  HeaderFooterSet footers;
  std::optional<std::uint32_t> page_start;
  std::optional<numbering::LevelKind> page_format;
  std::optional<NoteNumbering> footnotes;
  std::optional<NoteNumbering> endnotes;
  // A paragraph that ends a section names it through this value in ParagraphProperties::section.
  std::uint32_t id = 0;
  bool title_page = false;
  SectionKind kind = SectionKind::NextPage;

  bool operator==(const Section&) const = default;

  // Takes the page setup by value and moves it in; the rest keeps its defaults. The underscore is
  // needed because new is a keyword.
  static Section new_(std::uint32_t id, PageSetup page) {
    Section s;
    s.id = id;
    s.page = std::move(page);
    return s;
  }
};

struct Note {
  std::vector<block::Block> blocks;
  // Matches NoteReference::id, to be read together with kind.
  std::uint32_t id = 0;
  NoteKind kind = NoteKind::Footnote;

  bool operator==(const Note&) const = default;
};

struct NoteSeparators {
  std::optional<std::string> footnote_separator;
  std::optional<std::string> footnote_continuation;
  std::optional<std::string> endnote_separator;
  std::optional<std::string> endnote_continuation;

  bool operator==(const NoteSeparators&) const = default;
};

}  // namespace model_text::section
