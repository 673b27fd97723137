#pragma once
// The in-memory form of one word-processing document. Pure data: reads and
// writes no files, takes no locks; one thread uses a Document at a time.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core_model/media.h"
#include "model_text/block.h"
#include "model_text/comment.h"
#include "model_text/drawing.h"
#include "model_text/inline.h"
#include "model_text/link.h"
#include "model_text/numbering.h"
#include "model_text/page.h"
#include "model_text/properties.h"
#include "model_text/section.h"
#include "model_text/style.h"

namespace model_text::document {

using block::Block;
using block::NodeId;
using block::Paragraph;

struct DocumentSettings {
  std::optional<std::uint32_t> hyphenation_zone;  // twips
  bool auto_hyphenation = false;
  bool endnotes_at_section_end = false;

  bool operator==(const DocumentSettings&) const = default;
};

struct DocumentStatistics {
  std::uint64_t words = 0;
  std::uint64_t characters = 0;              // without white space
  std::uint64_t characters_with_spaces = 0;
  std::uint64_t paragraphs = 0;              // holding more than white space

  bool operator==(const DocumentStatistics&) const = default;
};

// The content a repair replaced, by paragraph.
struct ReplacedContent {
  NodeId paragraph = 0;
  std::vector<inline_::Inline> old_content;
};

struct CommentRepair {
  std::vector<ReplacedContent> contents;
  std::optional<std::vector<comment::Comment>> old_comments;  // when the list changed
};

struct Document {
  std::vector<Block> body;
  style::StyleSheet styles;
  numbering::Numbering numbering;
  std::vector<section::Section> sections;
  std::vector<section::Note> notes;
  std::vector<comment::Comment> comments;
  std::vector<comment::Person> people;
  page::PageSetup page;
  section::NoteSeparators note_separators;
  properties::CoreProperties properties;
  core_model::media::MediaStore media;
  std::uint64_t next_id = 1;
  DocumentSettings settings;

  bool operator==(const Document&) const = default;

  // Construction.
  static Document new_();
  static Document empty(style::StyleSheet styles, page::PageSetup page);

  // Lookups: linear scans in container order, first match wins.
  const section::Note* note(std::uint32_t id) const;
  const comment::Comment* comment(comment::CommentId id) const;
  const Block* find_block(NodeId id) const;
  Block* find_block_mut(NodeId id);
  const Paragraph* find_paragraph(NodeId id) const;
  // Body, notes, section header then footer slots, comments.
  std::vector<std::vector<Block>*> containers_mut();

  // Normalisation.
  bool normalize();
  CommentRepair fix_comments();
  std::vector<ReplacedContent> fix_bookmarks();
  bool fix_text_chains();
  bool sync_sections();

  std::vector<link::BookmarkRange> bookmarks() const;
  link::BookmarkId next_bookmark_id() const;
  comment::CommentId thread_root(comment::CommentId id) const;
  std::vector<const comment::Comment*> thread(comment::CommentId id) const;
  std::vector<comment::Person> comment_people() const;
  static std::optional<std::string> header_text_of(const std::vector<section::Section>& sections,
                                                   std::size_t index, bool footer);
  std::vector<Block> text_blocks(std::string_view text, bool footer);

  // Queries.
  DocumentStatistics statistics() const;
  std::uint64_t word_count() const;
  std::optional<std::uint8_t> outline_level(const Paragraph& paragraph) const;
  std::optional<props::NumberingRef> numbering_of(const Paragraph& paragraph) const;
  std::vector<std::pair<NodeId, std::string>> list_numbers() const;
  std::vector<const Paragraph*> captions(std::string_view label) const;
  std::vector<block::TocEntry> build_toc_with(std::uint8_t min_level, std::uint8_t max_level,
                                              const block::TocSwitches& switches) const;
  std::vector<block::TocEntry> toc_entries(const block::Toc& toc) const;

 private:
  std::vector<const std::vector<Block>*> text_containers() const;
  std::vector<std::vector<Block>*> text_containers_mut();
  const style::Style* effective_style(const Paragraph& paragraph) const;
};

const Block* find_in(const std::vector<Block>& blocks, NodeId id);
Block* find_in_mut(std::vector<Block>& blocks, NodeId id);
// Reading order, into table cells; not into tables of contents or text boxes.
std::vector<const Paragraph*> paragraphs_in(const std::vector<Block>& blocks);
std::vector<Paragraph*> paragraphs_in_mut(std::vector<Block>& blocks);
// Every drawing of every paragraph (group members included), into table
// cells but not into text-box content or tables of contents.
void for_each_drawing_mut(std::vector<Block>& blocks,
                          const std::function<void(drawing::Drawing&)>& visit);

// Merges runs, completes text boxes and makes the list end with a paragraph.
void normalize_blocks(std::vector<Block>& blocks, std::uint64_t& next_id);
void merge_runs(std::vector<inline_::Inline>& content);
// Removes comment marks from a block, through tables and text boxes.
void strip_markers(Block& block, bool& changed);

}  // namespace model_text::document
