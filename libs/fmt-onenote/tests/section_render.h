/*
 * Turns a section into a flat vector of strings in document order. The section overload of render
 * walks pages and their items and hands the blocks of each text item to the block overload, which
 * appends to the same vector and calls itself for table cells. Nesting leaves no indentation and
 * no closing line, so only the order of lines shows what belongs to what.
 */
#pragma once
// A section as lines of text, one per page, block, run and item, for tests
// that compare what a file yields.
#include <cstdio>
#include <string>
#include <vector>

#include "fmt_onenote/model.h"

namespace section_render {

namespace model = fmt_onenote::model;

// %g keeps six significant digits and drops trailing zeros, so 12.0 gives "12" and 0.5 gives
// "0.5", and expected lines need no padding.
inline std::string num(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

// Six hex digits and the terminator take seven of the eight bytes while each component is at most
// 255; red 255 alone gives "FF0000".
inline std::string rgb(const std::optional<model::Color>& c) {
  if (!c) return "none";
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X", c->r, c->g, c->b);
  return buf;
}

// One line per page, block, run and item: formatting first, so that an
// expected line can stop after the first words of a long text.
inline void render(const std::vector<model::Block>& blocks, std::vector<std::string>& out) {
  for (const auto& b : blocks) {
    if (const auto* p = std::get_if<model::Block::Paragraph>(&b.value)) {
      std::string line = "para " + std::to_string(p->level);
      if (p->style) line += " " + *p->style;
      if (p->list)
        line += p->list->ordered ? " numbered " + std::to_string(p->list->number_format) : " bullet " + *p->list->bullet;
      // A tag without a checked state prints only its label; one with a state adds "done" or
      // "open", as in "para 1 tag To Do done".
      for (const auto& t : p->tags)
        line += " tag " + t.label + (t.checked ? (*t.checked ? " done" : " open") : "");
      out.push_back(line);
      for (const auto& r : p->runs) {
        // Font and size always take a place, with "-" when unset, so a bold run without either
        // reads "run - - bold: text".
        std::string run = "run " + r.font.value_or("-") + " " + (r.size ? num(*r.size) : "-");
        if (r.bold) run += " bold";
        if (r.italic) run += " italic";
        if (r.underline) run += " underline";
        if (r.strikethrough) run += " strike";
        if (r.superscript) run += " sup";
        if (r.subscript) run += " sub";
        if (r.color) run += " color " + rgb(r.color);
        if (r.highlight) run += " highlight " + rgb(r.highlight);
        if (r.link) run += " link " + *r.link;
        out.push_back(run + ": " + r.text);
      }
    } else if (const auto* t = std::get_if<model::Block::Table>(&b.value)) {
      // The column count comes from the first row alone: rows of two and three cells print "table
      // 2x2". The test for no rows keeps rows[0] from being read in an empty table, which prints
      // "table 0x0".
      out.push_back("table " + std::to_string(t->rows.size()) + "x" +
                    std::to_string(t->rows.empty() ? 0 : t->rows[0].size()));
      for (const auto& row : t->rows)
        for (const auto& cell : row) render(cell, out);
    } else if (const auto* i = std::get_if<model::Block::Image>(&b.value)) {
      out.push_back("image " + i->image.mime + " " + std::to_string(i->image.bytes.size()) + " " +
                    (i->width ? num(*i->width) : "-") + "x" + (i->height ? num(*i->height) : "-") + " " +
                    i->alt.value_or("-"));
    } else if (const auto* f = std::get_if<model::Block::File>(&b.value)) {
      out.push_back("file " + f->name + " " + std::to_string(f->data.size()));
    }
  }
}

inline std::vector<std::string> render(const model::OneSection& s) {
  std::vector<std::string> out{"section " + s.name + " " + rgb(s.color)};
  for (const auto& p : s.pages) {
    out.push_back("page " + std::to_string(p.level) + " '" + p.title + "'");
    for (const auto& it : p.items) {
      // Stays empty for an item without a frame, so such an item prints no position at all rather
      // than a zero one.
      std::string frame = it.frame ? " at " + num(it.frame->x) + "," + num(it.frame->y) : "";
      if (const auto* t = std::get_if<model::PageItem::Text>(&it.value)) {
        out.push_back("text" + frame);
        render(t->blocks, out);
      } else if (const auto* i = std::get_if<model::PageItem::Image>(&it.value)) {
        out.push_back("image " + i->image.mime + " " + std::to_string(i->image.bytes.size()) + frame);
      } else if (const auto* f = std::get_if<model::PageItem::File>(&it.value)) {
        out.push_back("file " + f->name + " " + std::to_string(f->data.size()) + frame);
      } else if (const auto* k = std::get_if<model::PageItem::Ink>(&it.value)) {
        std::string line = "ink" + frame;
        // Width and height can be missing even when the frame is there; -1 marks that, so a width
        // of 30 without a height prints "size 30x-1".
        if (it.frame) line += " size " + num(it.frame->width.value_or(-1)) + "x" + num(it.frame->height.value_or(-1));
        for (const auto& st : k->strokes) line += " stroke " + std::to_string(st.points.size()) + " width " + num(st.width);
        out.push_back(line);
      }
    }
  }
  return out;
}

}  // namespace section_render
