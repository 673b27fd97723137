/*
 * Builds document trees from plain values, so that a test can write nested tables, text boxes and
 * comments as one expression, while texts() goes the other way and flattens a paragraph's content
 * to a string that shows where each marker sits. Ids are used exactly as passed in; nothing here
 * hands out ids or checks for duplicates. The builders take their content by value and move it
 * into the tree, so the result owns it.
 */
#pragma once
// Small builders for document trees in tests.
#include <string>
#include <vector>

#include "model_text/document.h"

namespace builders {

using namespace model_text;
using block::Block;
using block::NodeId;
using block::Paragraph;
using inline_::Inline;

inline Inline run(std::string text) {
  inline_::Run r;
  r.text = std::move(text);
  return r;
}

inline Paragraph para(NodeId id, std::vector<Inline> content = {}) {
  Paragraph p;
  p.id = id;
  p.content = std::move(content);
  return p;
}

inline Block table(NodeId id, std::vector<std::vector<std::vector<Block>>> rows) {
  block::Table t;
  t.id = id;
  for (auto& cells : rows) {
    block::TableRow row;
    for (auto& blocks : cells) {
      block::TableCell cell;
      cell.blocks = std::move(blocks);
      row.cells.push_back(std::move(cell));
    }
    t.rows.push_back(std::move(row));
  }
  return t;
}

inline drawing::Drawing text_box(NodeId id, std::vector<Block> blocks) {
  drawing::Drawing d = drawing::Drawing::shape(id, "rect", core_model::units::Emu(100),
                                               core_model::units::Emu(100));
  d.kind = drawing::DrawingKind::TextBox;
  d.text = drawing::DrawingText{};
  d.text->blocks = std::move(blocks);
  return d;
}

// Comment marks come out as [c1 and c1], bookmark marks as {name and 3}, and anything else that is
// not a run as ?. A run "a" between start 1 and end 1 thus gives [c1ac1].
inline std::string texts(const std::vector<Inline>& content) {
  std::string out;
  for (const auto& i : content) {
    if (const auto* r = i.get<inline_::Run>()) out += r->text;
    else if (const auto* s = i.get<inline_::CommentStart>()) out += "[c" + std::to_string(s->id);
    else if (const auto* e = i.get<inline_::CommentEnd>()) out += "c" + std::to_string(e->id) + "]";
    else if (const auto* b = i.get<inline_::BookmarkStart>()) out += "{" + b->name;
    else if (const auto* be = i.get<inline_::BookmarkEnd>()) out += std::to_string(be->id) + "}";
    else out += "?";
  }
  return out;
}

inline comment::Comment make_comment(comment::CommentId id,
                                     std::optional<comment::CommentId> parent = std::nullopt,
                                     std::string author = "A") {
  comment::Comment c;
  c.id = id;
  c.parent = parent;
  c.author = std::move(author);
  return c;
}

}  // namespace builders
