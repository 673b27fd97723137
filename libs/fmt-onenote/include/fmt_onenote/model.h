/*
 * Forms one tree held by value: a notebook holds sections or further groups, a section holds
 * pages, and a page holds items, of which the text ones consist of blocks. Tables nest blocks
 * again, so code that walks blocks or notebook items has to recurse. The variants tell which kind
 * a node is, and an empty optional marks a value that was absent or unusable in the source.
 */
#pragma once
// The OneNote model: plain data handed over whole after a read. Positions and
// sizes in points, times in seconds since the Unix epoch.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace fmt_onenote::model {

struct Color {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Color& a, const Color& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
};

struct ItemFrame {
  float x = 0, y = 0;
  std::optional<float> width, height;
};

struct ImageData {
  std::vector<std::uint8_t> bytes;
  std::string mime;
};

struct ListInfo {
  std::optional<std::string> bullet;
  std::optional<std::int32_t> restart;
  bool ordered = false;
  std::uint8_t number_format = 255;
};

struct Run {
  std::string text;
  std::optional<std::string> font;
  std::optional<std::string> link;
  std::optional<float> size;
  std::optional<Color> color;
  std::optional<Color> highlight;
  bool bold = false, italic = false, underline = false, strikethrough = false;
  bool superscript = false, subscript = false;

  // Equal in every field but the text.
  bool same_format(const Run& o) const;
};

enum class NoteTagKindName {
  todo, important, question, idea, critical, contact, address, phone, remember, definition, highlight, Custom
};

struct NoteTagKind {
  NoteTagKindName kind = NoteTagKindName::Custom;
  std::string custom;  // the label, for Custom
  friend bool operator==(const NoteTagKind& a, const NoteTagKind& b) {
    return a.kind == b.kind && a.custom == b.custom;
  }
};

struct Tag {
  std::string label;
  NoteTagKind kind;
  // Unset for a tag that is neither a check box nor a task; false means a box not yet ticked.
  std::optional<bool> checked;
};

struct InkPoint {
  float x = 0, y = 0;
  std::optional<float> pressure;
};

struct InkStroke {
  std::vector<InkPoint> points;
  float width = 0.25f;
  bool highlighter = false;
  Color color;
};

struct Block {
  struct Paragraph {
    std::vector<Run> runs;
    std::vector<Tag> tags;
    std::optional<std::string> style;
    std::optional<ListInfo> list;
    // Nesting depth of the paragraph, needed because nested text is stored as a flat list of
    // blocks.
    std::uint8_t level = 0;
  };
  struct Table {
    // std::vector accepts the still incomplete Block here, which is what lets a cell contain
    // blocks and further tables.
    std::vector<std::vector<std::vector<Block>>> rows;  // rows of cells of blocks
  };
  struct Image {
    ImageData image;
    std::optional<std::string> alt;
    std::optional<float> width, height;
  };
  struct File {
    std::string name;
    std::vector<std::uint8_t> data;
  };
  std::variant<Paragraph, Table, Image, File> value;
};

struct PageItem {
  struct Text {
    std::vector<Block> blocks;
  };
  struct Image {
    ImageData image;
    std::optional<std::string> alt;
  };
  struct File {
    std::string name;
    std::vector<std::uint8_t> data;
  };
  struct Ink {
    std::vector<InkStroke> strokes;
  };
  std::variant<Text, Image, File, Ink> value;
  // Unset when the source gives neither offset, and for drawings lifted out of text.
  std::optional<ItemFrame> frame;
};

struct OnePage {
  std::optional<std::int64_t> created;
  // Takes the creation time when the source has no usable modification time.
  std::optional<std::int64_t> modified;
  std::string title;
  std::vector<PageItem> items;
  // Runs from 0 for a top page to 2 for the deepest subpage level kept.
  std::uint8_t level = 0;
};

struct OneSection {
  std::string name;
  std::vector<OnePage> pages;
  std::optional<Color> color;
};

struct NotebookItem {
  struct Group {
    std::string name;
    std::vector<NotebookItem> items;
  };
  std::variant<OneSection, Group> value;
};

struct OneNotebook {
  std::string name;
  std::vector<NotebookItem> items;
  std::optional<Color> color;
};

}  // namespace fmt_onenote::model
