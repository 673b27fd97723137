#include "model_text/block.h"

#include <algorithm>

#include "unicode/unicode.h"

namespace model_text::block {

namespace {

void append_char(std::string& out, char32_t c) { unicode::append_utf8(out, c); }

}  // namespace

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

std::string Paragraph::display_text() const {
  std::string out;
  for (const auto& item : content) {
    if (const auto* run = item.get<inline_::Run>()) out += run->text;
    else if (item.get<inline_::Break>()) out.push_back(' ');
    else if (const auto* field = item.get<inline_::Field>()) out += field->result;
  }
  return out;
}

std::size_t Table::grid_cols() const {
  std::size_t cols = 0;
  for (const auto& row : rows) {
    std::size_t sum = 0;
    for (const auto& cell : row.cells) sum += cell.span();
    cols = std::max(cols, sum);
  }
  return cols;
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
    if (depth >= kMaxNesting) return;
    for (auto& row : t->rows)
      for (auto& cell : row.cells)
        for (auto& b : cell.blocks) strip_at(b, depth + 1);
  }
}

}  // namespace

void strip(block::Block& block) { strip_at(block, 0); }

}  // namespace model_text::link
