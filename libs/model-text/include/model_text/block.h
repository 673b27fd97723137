/*
 * Defines the recursive tree of a document's content: a Block holds a Paragraph, a Table or a Toc,
 * and table cells hold Blocks again. Code reaches the content through paragraph(), table() or
 * toc(), which return null when the block holds another kind.
 */
#pragma once
// Blocks of a document: paragraphs, tables and tables of contents.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model_text/ids.h"
#include "model_text/inline.h"
#include "model_text/paragraph_properties.h"
#include "model_text/table_properties.h"

namespace model_text::block {

using inline_::Inline;

struct Paragraph {
  props::ParagraphProperties properties;
  std::vector<Inline> content;
  NodeId id = 0;

  bool operator==(const Paragraph&) const = default;

  // Plain text: every inline but a run takes exactly one character.
  void push_text(std::string& out) const;
  std::string text() const;
  // The text as it reads on the page.
  std::string display_text() const;
};

// Declared early because TableCell and Block contain each other; std::vector may name the
// incomplete type as long as Block is complete before the vector's members are used.
struct Block;

enum class VMerge : std::uint8_t { Restart = 0, Continue = 1 };

struct TableCell {
  std::vector<Block> blocks;
  props::CellProperties properties;
  std::uint16_t grid_span = 1;
  // Unset means the cell is in no vertical merge; Restart begins one and Continue extends the one
  // above.
  std::optional<VMerge> v_merge;

  bool operator==(const TableCell&) const = default;
  // A stored 0 counts as one column, so width sums should use this and not grid_span. Equality
  // still compares the raw field, so 0 and 1 differ.
  std::uint16_t span() const { return grid_span == 0 ? 1 : grid_span; }
};

struct TableRow {
  std::vector<TableCell> cells;
  props::RowProperties properties;

  bool operator==(const TableRow&) const = default;
};

struct Table {
  props::TableProperties properties;
  std::vector<TableRow> rows;
  NodeId id = 0;

  bool operator==(const Table&) const = default;
  std::size_t grid_cols() const;
};

struct TocStyleLevel {
  std::string style;
  std::uint8_t level = 1;
  bool operator==(const TocStyleLevel&) const = default;
};

struct PageRange {
  std::uint8_t from = 1;
  std::uint8_t to = 9;
  bool operator==(const PageRange&) const = default;
};

// parse returns a plain value, so it has no way to report text it cannot use.
struct TocSwitches {
  std::vector<TocStyleLevel> styles;
  bool without_outline_range = false;
  bool hyperlinks = false;
  bool hide_in_web = false;
  bool use_outline_levels = false;
  std::optional<PageRange> omit_page_numbers;

  bool operator==(const TocSwitches&) const = default;

  static TocSwitches parse(std::string_view text);
  std::string instruction() const;
  bool shows_page(std::uint8_t level) const;
};

struct TocEntry {
  std::string text;
  std::optional<std::uint32_t> page;
  NodeId target = 0;
  std::uint8_t level = 1;

  bool operator==(const TocEntry&) const = default;
};

struct Toc {
  std::vector<TocEntry> entries;
  TocSwitches switches;
  std::optional<std::string> title;
  std::optional<std::string> caption_label;
  NodeId id = 0;
  // The level range is kept here, as TocSwitches only records whether the range is left out.
  std::uint8_t min_level = 1;
  std::uint8_t max_level = 3;

  bool operator==(const Toc&) const = default;
};

struct Block {
  using Value = std::variant<Paragraph, Table, Toc>;

  Value value;

  Block() = default;
  Block(const Block&) = default;
  // The declared destructor suppresses the implicit moves, so they are defaulted by hand. Being
  // noexcept, they let a growing vector move its blocks instead of copying whole subtrees.
  Block(Block&&) noexcept = default;
  Block& operator=(const Block&) = default;
  Block& operator=(Block&&) noexcept = default;
  // Tears nested tables and text boxes down with an explicit stack, so
  // dropping a deep tree does not recurse.
  ~Block();

  Block(Paragraph p) : value(std::move(p)) {}
  Block(Table t) : value(std::move(t)) {}
  Block(Toc t) : value(std::move(t)) {}

  NodeId id() const;
  // The pointer leads into value, so it dangles once the block takes another kind or its vector
  // reallocates.
  Paragraph* paragraph() { return std::get_if<Paragraph>(&value); }
  const Paragraph* paragraph() const { return std::get_if<Paragraph>(&value); }
  Table* table() { return std::get_if<Table>(&value); }
  const Table* table() const { return std::get_if<Table>(&value); }
  Toc* toc() { return std::get_if<Toc>(&value); }
  const Toc* toc() const { return std::get_if<Toc>(&value); }

  bool operator==(const Block& o) const { return value == o.value; }
};

}  // namespace model_text::block
