/*
 * Builds the plain data tree that a read returns: a Notebook nests entries, an entry is a group or
 * carries a Section, and a Section leads through series and pages down to outlines, tables, text,
 * pictures and ink. Nodes hold their children by value, so copying one copies its whole subtree
 * with the bytes in it. Types that contain themselves do so through vectors, which accept a type
 * that is still incomplete. Optionals keep an absent value apart from a stored zero.
 */
#pragma once
// What the reader gives: plain structs that own their text and bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace onenote_reader {

// A COLORREF (0x00BBGGRR), or the automatic colour.
struct Colour {
  std::uint32_t colorref = 0;
  // Needs a flag of its own because colorref 0 is a real colour, plain black.
  bool automatic = false;
};

struct Report {
  std::string message;
  std::optional<std::string> page;  // title of the page it concerns
};

enum class StreamState { Present, Missing, Unreadable };

// Starts as Missing. Empty `bytes` alone cannot tell a zero-length file from one that was not
// found, so `state` has to be looked at first.
struct DataStream {
  StreamState state = StreamState::Missing;
  std::vector<std::uint8_t> bytes;
};

// Offsets and suggested sizes, in half-inches.
struct Layout {
  std::optional<float> offset_x, offset_y;
  std::optional<float> max_width, max_height;
};

struct Styling {
  std::optional<std::string> font;
  std::optional<std::uint16_t> font_size;  // half-points
  std::optional<Colour> font_color;
  std::optional<Colour> highlight;
  bool bold = false, italic = false, underline = false, strikethrough = false;
  bool superscript = false, subscript = false, hidden = false;
  std::optional<std::string> style_id;
};

struct NoteTagDefinition {
  std::string label;
  std::uint16_t shape = 0;
};

struct NoteTag {
  std::optional<NoteTagDefinition> definition;
  // The bits are independent: status 5 (binary 101) is a completed task, status 4 a task still
  // open.
  std::uint16_t status = 0;  // ActionItemStatus bits
  bool completed() const { return status & 1; }
  bool task() const { return status & 4; }
};

struct Hyperlink {
  std::string target;
  // RichText::text is UTF-8, so these offsets cannot index it directly: just after a leading "é"
  // the UTF-16 offset is 1 but the byte position is 2.
  std::uint32_t start = 0, end = 0;  // UTF-16 offsets, end exclusive
};

struct InkStroke {
  std::vector<std::pair<float, float>> points;  // HIMETRIC
  std::optional<std::uint32_t> color;
  float height = 0;  // pen height, HIMETRIC
  std::optional<std::uint8_t> pen_tip;
  std::optional<std::uint8_t> transparency;
};

struct Ink {
  bool group = false;
  std::vector<Ink> children;
  std::vector<InkStroke> strokes;
  std::optional<float> offset_x, offset_y;
};

struct RichText {
  std::string text;  // UTF-8
  std::vector<std::uint32_t> run_index;
  std::vector<Styling> run_styles;
  Styling paragraph;
  std::vector<Hyperlink> links;
  std::vector<NoteTag> tags;
  std::vector<Ink> embedded_ink;
  bool math = false;
};

struct Picture {
  DataStream data;
  std::optional<std::string> extension;
  std::optional<std::string> alt;
  std::optional<std::string> link;
  std::vector<NoteTag> tags;
  std::optional<float> picture_width, picture_height;
  Layout layout;
};

struct AttachedFile {
  std::string name;
  DataStream data;
  std::vector<NoteTag> tags;
  Layout layout;
};

struct ListEntry {
  std::u32string format;
  std::optional<std::int32_t> restart;
};

// Declared early because the types form a loop: a table cell holds elements, and an element can
// hold a table through Content. A direct member of the incomplete type would not compile.
struct OutlineElement;

struct Table {
  // rows of cells of elements
  std::vector<std::vector<std::vector<OutlineElement>>> rows;
  std::vector<NoteTag> tags;
};

struct Content {
  enum class Kind { RichText, Table, Picture, File, Ink, Other } kind = Kind::Other;
  RichText text;
  Table table;
  Picture picture;
  AttachedFile file;
  Ink ink;
  std::uint32_t jcid = 0;
};

struct OutlineItem;

struct OutlineElement {
  std::vector<Content> contents;
  std::vector<ListEntry> lists;
  std::vector<OutlineItem> children;
};

struct OutlineItem {
  bool group = false;
  std::vector<OutlineItem> items;  // of a group
  // Held by value, so OutlineElement must be complete before this type. OutlineElement refers back
  // only through a vector, which is why this order works.
  OutlineElement element;
};

struct Outline {
  std::vector<OutlineItem> items;
  Layout layout;
};

struct PageContent {
  enum class Kind { Outline, Picture, File, Ink, Other } kind = Kind::Other;
  Outline outline;
  Picture picture;
  AttachedFile file;
  Ink ink;
  std::uint32_t jcid = 0;
};

struct Page {
  std::optional<std::string> title;
  std::optional<std::int64_t> created;   // seconds since the Unix epoch
  std::optional<std::int64_t> modified;  // seconds since the Unix epoch
  std::uint32_t level = 1;               // 1 page, 2 sub-page, 3 sub-sub-page
  std::vector<PageContent> contents;
};

struct PageSeries {
  std::vector<Page> pages;
};

struct Section {
  std::string name;
  std::vector<PageSeries> series;
  std::optional<std::uint32_t> color;  // COLORREF
  std::vector<Report> reports;
};

struct NotebookEntry {
  bool group = false;
  Section section;
  std::string name;  // of a group
  std::vector<NotebookEntry> entries;
};

struct Notebook {
  std::vector<NotebookEntry> entries;
  std::optional<std::uint32_t> color;
  std::vector<Report> reports;
};

}  // namespace onenote_reader
