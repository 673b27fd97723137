/*
 * Creates documents and finds blocks, paragraphs, notes, comments and drawings inside them. A
 * document keeps its blocks in several separate vectors, so whole-document searches first gather
 * pointers to those containers and then walk each one recursively, down to kMaxNesting. The
 * mutable functions do the work, and the const ones reach the same code through const_cast and
 * hand back const pointers. Returned pointers refer straight into the document's vectors and go
 * stale once those vectors grow, shrink or move.
 */
#include "model_text/document.h"

namespace model_text::document {

using block::Table;

// The body is left without any block, so a caller who needs a paragraph adds it, as new_() does.
// Numbering starts at 1, which makes 1 the first id taken from the counter.
Document Document::empty(style::StyleSheet styles, page::PageSetup page) {
  Document d;
  d.styles = std::move(styles);
  d.page = std::move(page);
  d.media = core_model::media::MediaStore::new_();
  d.next_id = 1;
  return d;
}

Document Document::new_() {
  page::PageSetup page;
  page.width = props::Twips(11906);
  page.height = props::Twips(16838);
  // A twip is 1/1440 of an inch, so each page margin is one inch.
  page.top = page.right = page.bottom = page.left = props::Twips(1440);
  page.header = page.footer = props::Twips(708);
  Document d = empty(style::StyleSheet::office_defaults(), std::move(page));
  Paragraph p;
  // The paragraph takes id 1 and leaves next_id at 2. Ids for further blocks should come from the
  // same counter, since find_block returns the first match.
  p.id = d.next_id++;
  d.body.emplace_back(std::move(p));
  // Called last, when the page setup and the first paragraph are both in place.
  d.sync_sections();
  return d;
}

// A linear scan that returns null for an unknown id.
const section::Note* Document::note(std::uint32_t id) const {
  for (const auto& n : notes)
    if (n.id == id) return &n;
  return nullptr;
}

const comment::Comment* Document::comment(comment::CommentId id) const {
  for (const auto& c : comments)
    if (c.id == id) return &c;
  return nullptr;
}

// Adds the comment bodies to the text containers, so a search by id reaches comments while
// text_containers() leaves them out.
std::vector<std::vector<Block>*> Document::containers_mut() {
  std::vector<std::vector<Block>*> out = text_containers_mut();
  for (auto& c : comments) out.push_back(&c.blocks);
  return out;
}

// The order is fixed: body, notes, then for each section its headers followed by its footers.
// Header and footer slots that hold no blocks object are skipped, so the pointers are never null.
std::vector<std::vector<Block>*> Document::text_containers_mut() {
  std::vector<std::vector<Block>*> out{&body};
  for (auto& n : notes) out.push_back(&n.blocks);
  for (auto& s : sections) {
    for (auto slot : section::kHeaderSlots)
      if (auto& blocks = s.headers.slot(slot)) out.push_back(&*blocks);
    for (auto slot : section::kHeaderSlots)
      if (auto& blocks = s.footers.slot(slot)) out.push_back(&*blocks);
  }
  return out;
}

std::vector<const std::vector<Block>*> Document::text_containers() const {
  // The called function only collects addresses and changes nothing, and the copy below makes the
  // pointers const again.
  auto mut = const_cast<Document*>(this)->text_containers_mut();
  return {mut.begin(), mut.end()};
}

const Block* Document::find_block(NodeId id) const {
  return const_cast<Document*>(this)->find_block_mut(id);
}

// Containers are searched in the order of containers_mut(), so a block in the body is found before
// one in a note or comment.
Block* Document::find_block_mut(NodeId id) {
  for (auto* blocks : containers_mut())
    if (Block* b = find_in_mut(*blocks, id)) return b;
  return nullptr;
}

const Paragraph* Document::find_paragraph(NodeId id) const {
  const Block* b = find_block(id);
  return b ? b->paragraph() : nullptr;
}

namespace {

// Depth-first, with a block compared before its contents. Besides table cells it enters the text
// of drawings, so a paragraph in a text box can be found by id.
Block* find_at(std::vector<Block>& blocks, NodeId id, int depth) {
  // Blocks at depth kMaxNesting are still searched; anything one level deeper counts as not found.
  if (depth > kMaxNesting) return nullptr;
  for (Block& b : blocks) {
    if (b.id() == id) return &b;
    if (Table* t = b.table()) {
      for (auto& row : t->rows)
        for (auto& cell : row.cells)
          if (Block* found = find_at(cell.blocks, id, depth + 1)) return found;
    } else if (Paragraph* p = b.paragraph()) {
      for (auto& item : p->content) {
        drawing::Drawing* d = item.drawing();
        if (d && d->text)
          if (Block* found = find_at(d->text->blocks, id, depth + 1)) return found;
      }
    }
  }
  return nullptr;
}

// Collects in reading order: a table's paragraphs come row by row and cell by cell, between those
// before and after the table.
void paragraphs_at(std::vector<Block>& blocks, std::vector<Paragraph*>& out, int depth) {
  if (depth > kMaxNesting) return;
  for (Block& b : blocks) {
    if (Paragraph* p = b.paragraph()) {
      out.push_back(p);
    } else if (Table* t = b.table()) {
      for (auto& row : t->rows)
        for (auto& cell : row.cells) paragraphs_at(cell.blocks, out, depth + 1);
    }
  }
}

// The visitor runs while these loops hold references into the blocks and their content, so it may
// edit a drawing but must not add or remove blocks or inlines in the vectors being walked.
void drawings_at(std::vector<Block>& blocks, const std::function<void(drawing::Drawing&)>& visit,
                 int depth) {
  if (depth > kMaxNesting) return;
  for (Block& b : blocks) {
    if (Paragraph* p = b.paragraph()) {
      for (auto& item : p->content)
        if (drawing::Drawing* d = item.drawing()) d->walk_mut(visit);
    } else if (Table* t = b.table()) {
      for (auto& row : t->rows)
        for (auto& cell : row.cells) drawings_at(cell.blocks, visit, depth + 1);
    }
  }
}

}  // namespace

Block* find_in_mut(std::vector<Block>& blocks, NodeId id) { return find_at(blocks, id, 0); }

const Block* find_in(const std::vector<Block>& blocks, NodeId id) {
  // The cast is harmless to the blocks because find_at only reads them.
  return find_at(const_cast<std::vector<Block>&>(blocks), id, 0);
}

std::vector<Paragraph*> paragraphs_in_mut(std::vector<Block>& blocks) {
  std::vector<Paragraph*> out;
  paragraphs_at(blocks, out, 0);
  return out;
}

std::vector<const Paragraph*> paragraphs_in(const std::vector<Block>& blocks) {
  auto mut = paragraphs_in_mut(const_cast<std::vector<Block>&>(blocks));
  return {mut.begin(), mut.end()};
}

void for_each_drawing_mut(std::vector<Block>& blocks,
                          const std::function<void(drawing::Drawing&)>& visit) {
  drawings_at(blocks, visit, 0);
}

}  // namespace model_text::document
