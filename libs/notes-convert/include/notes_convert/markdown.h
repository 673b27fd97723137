#pragma once
// Markdown in (CommonMark with GitHub tables, strikethrough and task lists)
// and out (one page as text, or a section as a ZIP of pages and media).
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash_map.h"
#include "base/result.h"
#include "notes_convert/convert.h"
#include "notes_convert/pm.h"

namespace notes_convert::markdown {

enum class FrameKind : std::uint8_t {
  Doc, Paragraph, Heading, Quote, Code, List, Item, Table, Row, Cell, Image, Skip,
};

struct Frame {
  pm::Nodes blocks;
  pm::Nodes inline_;
  std::string text;
  FrameKind kind = FrameKind::Doc;
  std::uint8_t level = 0;
  std::optional<std::string> language;  // Code
  std::optional<std::uint64_t> start;   // List
  std::string source;                   // Image
  std::optional<bool> checked;          // Item
};

enum class EndTag {
  // Blocks: each closes the innermost frame.
  Paragraph, Heading, BlockQuote, CodeBlock, HtmlBlock, List, Item, FootnoteDefinition,
  Table, TableHead, TableRow, TableCell, Image, MetadataBlock,
  // Inlines: each removes the topmost mark entry of its own type.
  Emphasis, Strong, Strikethrough, Superscript, Subscript, Link,
};

class Builder {
 public:
  explicit Builder(const tags::TagCatalog& catalog);

  void text(std::string t);
  void push_inline(json node);
  void html(std::string_view raw, bool is_block);
  void end(EndTag tag);
  pm::Nodes active_marks() const;

  // The driver's side: marks of inline starts (null: a refused link).
  void push_mark(std::string_view type, json mark);
  void open(Frame f);
  void flush_innermost();
  std::vector<Frame>& frames() { return frames_; }
  Converted<pm::Nodes> finish();
  warn::Warnings& warnings() { return warnings_; }

 private:
  struct Entry {
    std::string type;
    json mark;  // null for a refused link
    bool alive = true;
  };
  void remove_topmost(std::string_view type);
  void close_image(Frame f);

  std::vector<Frame> frames_;
  std::vector<Entry> marks_;
  // The outermost entry per type, in stack order, and counts per type.
  std::vector<std::size_t> active_;
  base::HashMap<std::string, std::vector<std::size_t>> type_pos_;
  pm::Blobs blobs_;
  warn::Warnings warnings_;
  const tags::TagCatalog& catalog_;
};

// At most this many quote, list and item frames are open at once.
inline constexpr std::size_t kMaxContainerFrames = 200;

base::Result<Converted<pm::Nodes>, ConvertError> import_bytes(std::span<const std::uint8_t> bytes,
                                                              const tags::TagCatalog& catalog);
Converted<pm::Nodes> import(std::string_view text, const tags::TagCatalog& catalog);
pm::Nodes non_empty(pm::Nodes blocks);

class Writer {
 public:
  Writer(const BlobSource& blobs, const ExportContext& ctx, bool media_as_files)
      : blobs_(blobs), ctx_(ctx), media_as_files_(media_as_files) {}

  std::vector<std::string> blocks(const json& list, std::size_t depth = 0);
  std::vector<std::string> block(const json& node, std::size_t depth = 0);
  std::vector<std::string> table(const json& node, std::size_t depth = 0);
  std::string image(const json& node);
  std::string inline_(const json& list);
  std::string marker(const json& node);

  std::map<std::string, Bytes>& files() { return files_; }

 private:
  std::vector<std::string> list(const json& node, std::string_view type, std::size_t depth);
  std::string attachment(const json& node);

  const BlobSource& blobs_;
  const ExportContext& ctx_;
  std::map<std::string, Bytes> files_;
  bool media_as_files_;
};

std::string page_md(Writer& w, const ExportPage& page);
base::Result<std::string, ConvertError> export_page(const ExportPage& page, const BlobSource& blobs,
                                                    const ExportContext& ctx);
base::Result<Bytes, ConvertError> export_section(const std::vector<ExportPage>& pages,
                                                 const BlobSource& blobs, const ExportContext& ctx);
base::Result<Bytes, ConvertError> export_section(PageSource& pages, const BlobSource& blobs,
                                                 const ExportContext& ctx);
std::string safe_file_name(std::string_view text);
std::string escape(std::string_view text);
std::string escape_line_start(std::string_view line);

}  // namespace notes_convert::markdown
