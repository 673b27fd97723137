/*
 * Renders paragraphs as strings, measures table grids, strips bookmark marks from block trees and
 * destroys those trees. Blocks nest through table cells and through the text and members of
 * drawings, so the tree walks here must cope with great depth. Destruction does so by moving
 * nested blocks onto a heap-allocated worklist, while stripping recurses under a fixed depth
 * limit.
 */
#include "model_text/block.h"

#include <algorithm>

#include "unicode/unicode.h"

namespace model_text::inline_ {

Inline::Inline(drawing::Drawing d) : value_(Box<drawing::Drawing>(std::move(d))) {}

}  // namespace model_text::inline_

namespace model_text::block {

namespace {

void append_char(std::string& out, char32_t c) { unicode::append_utf8(out, c); }

}  // namespace

// Appends run text as it stands and exactly one code point for each other inline, so such an item
// still takes up a position in the text. The byte count differs: a break character takes one byte
// in UTF-8, U+FFFC takes three.
void Paragraph::push_text(std::string& out) const {
  using namespace inline_;
  for (const Inline& item : content) {
    const auto& v = item.value();
    if (const auto* run = std::get_if<Run>(&v)) {
      out += run->text;
    } else if (const auto* br = std::get_if<Break>(&v)) {
      append_char(out, br->kind == BreakKind::LineBreak   ? U'\u000B'
                       : br->kind == BreakKind::PageBreak ? U'\u000C'
                                                          : U'\u000E');
    } else if (std::holds_alternative<NoteReference>(v)) {
      append_char(out, U'\u0002');
    } else if (std::holds_alternative<CommentStart>(v) || std::holds_alternative<CommentEnd>(v) ||
               std::holds_alternative<BookmarkStart>(v) ||
               std::holds_alternative<BookmarkEnd>(v)) {
      append_char(out, U'\uFEFF');
    } else {  // image, drawing, field
      append_char(out, U'\uFFFC');
    }
  }
}

std::string Paragraph::text() const {
  std::string out;
  push_text(out);
  return out;
}

// Unlike text(), this leaves no placeholder characters: a break becomes a space, a field shows its
// stored result, and other inlines vanish. Run "a", a break and a field with result "3" give "a
// 3".
std::string Paragraph::display_text() const {
  std::string out;
  for (const auto& item : content) {
    if (const auto* run = item.get<inline_::Run>()) out += run->text;
    else if (item.get<inline_::Break>()) out.push_back(' ');
    else if (const auto* field = item.get<inline_::Field>()) out += field->result;
  }
  return out;
}

// The width is that of the widest row, counted in spans and not in cells: rows with spans 2+1 and
// 1+1 give 3. A table without rows gives 0.
std::size_t Table::grid_cols() const {
  std::size_t cols = 0;
  for (const auto& row : rows) {
    std::size_t sum = 0;
    for (const auto& cell : row.cells) sum += cell.span();
    cols = std::max(cols, sum);
  }
  return cols;
}

namespace {

// A cheap test that lets the destructor skip the worklist for ordinary text. It may answer true
// when there is nothing to move, as for a drawing without text or members, which costs little.
bool holds_nested(const Block& b) {
  if (const auto* t = b.table()) return !t->rows.empty();
  if (const auto* p = b.paragraph())
    for (const auto& item : p->content)
      if (item.drawing()) return true;
  return false;
}

// Moves every block nested one level down (table cells, the text of every
// drawing and group member) out into `pending`; group members go along
// wrapped in a paragraph of their own.
void detach_nested(Block& b, std::vector<Block>& pending) {
  if (auto* t = b.table()) {
    for (auto& row : t->rows)
      for (auto& cell : row.cells) {
        for (auto& nested : cell.blocks) pending.push_back(std::move(nested));
        cell.blocks.clear();
      }
    t->rows.clear();
  } else if (auto* p = b.paragraph()) {
    for (auto& item : p->content) {
      drawing::Drawing* d = item.drawing();
      if (!d) continue;
      if (d->text) {
        for (auto& nested : d->text->blocks) pending.push_back(std::move(nested));
        d->text->blocks.clear();
      }
      for (auto& member : d->children) {
        // The worklist holds blocks, and a drawing can only travel in one as an inline of a
        // paragraph.
        Paragraph wrapper;
        wrapper.content.emplace_back(std::move(member));
        pending.emplace_back(std::move(wrapper));
      }
      d->children.clear();
    }
  }
}

}  // namespace

// Left to the default, destruction would recurse once or more per nesting level and could exhaust
// the stack on a deep tree. Here each block taken from the list is emptied before it goes out of
// scope, so its own destructor finds nothing further to move and the recursion stays shallow.
Block::~Block() {
  if (!holds_nested(*this)) return;
  std::vector<Block> pending;
  detach_nested(*this, pending);
  while (!pending.empty()) {
    // Moved out before the call below, because detach_nested pushes onto the same vector and may
    // reallocate it, which would leave a reference to the last element dangling.
    Block b = std::move(pending.back());
    pending.pop_back();
    detach_nested(b, pending);
  }
}

NodeId Block::id() const {
  return std::visit([](const auto& b) { return b.id; }, value);
}

}  // namespace model_text::block

namespace model_text::link {

namespace {

void strip_at(block::Block& block, int depth) {
  if (auto* p = block.paragraph()) {
    std::erase_if(p->content, [](const inline_::Inline& i) {
      return i.get<inline_::BookmarkStart>() || i.get<inline_::BookmarkEnd>();
    });
  } else if (auto* t = block.table()) {
    // Checked before going down, so blocks at depth kMaxNesting are still stripped but a table
    // found there is not entered.
    if (depth >= kMaxNesting) return;
    for (auto& row : t->rows)
      for (auto& cell : row.cells)
        for (auto& b : cell.blocks) strip_at(b, depth + 1);
  }
}

}  // namespace

void strip(block::Block& block) { strip_at(block, 0); }

}  // namespace model_text::link
