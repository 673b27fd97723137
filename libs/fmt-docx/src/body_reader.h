#pragma once
// The reader of one part's block content (body, header, footer, note,
// comment, text box) into model blocks. One per part; all readers of a file
// share the document, package, warnings, media cache, consumed set and budget.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/hash_map.h"
#include "fmt_docx/error.h"
#include "fmt_docx/toc.h"
#include "fmt_ooxml/package.h"
#include "fmt_ooxml/xml.h"
#include "model_text/document.h"

namespace fmt_docx::read {

using fmt_ooxml::Package;
using fmt_ooxml::PartName;
using fmt_ooxml::xml::El;
using model_text::block::Block;
using model_text::block::NodeId;
using model_text::document::Document;
using model_text::inline_::Inline;
using RunProperties = core_model::run::RunProperties;

using CachedEntries = std::vector<std::pair<std::string, std::optional<std::uint32_t>>>;

// Items one read may create (blocks, inlines, rows, cells, drawings, TOC
// entries; text counts one per 64 bytes).
struct ItemBudget {
  std::uint64_t max = 8'000'000;
  std::uint64_t used = 0;
};

struct Shared {
  Document& doc;
  const Package& package;
  Warnings& warnings;
  base::HashMap<PartName, core_model::media::MediaId>& media_cache;
  std::set<PartName>& consumed;
  ItemBudget& budget;
  std::optional<Error> failure;  // the first error; readers stop once set

  bool charge(std::uint64_t items);
};

class BodyReader {
 public:
  BodyReader(Shared& shared, PartName part);

  bool main_body = false;
  std::vector<std::pair<NodeId, El>> section_breaks;
  std::vector<std::pair<NodeId, CachedEntries>> toc_entries;

  // Appends the blocks of `el`'s element children. Stops early once the
  // shared failure is set.
  void collect_blocks(const El& el, std::vector<Block>& blocks);
  bool failed() const { return s_.failure.has_value(); }

 private:
  struct OpenField {
    std::string instr;
    std::string result;
    std::optional<std::pair<model_text::link::Hyperlink, std::size_t>> link;
    std::optional<RunProperties> props;
    std::optional<model_text::inline_::FieldKind> kind;
    bool separated = false;
    bool locked = false;
  };
  // The open-field stack with its counts: collecting (not separated) and
  // showing (separated with a kind; at most one, since nested results never show).
  struct Fields {
    std::vector<OpenField> stack;
    std::size_t collecting = 0;
    std::optional<std::size_t> showing;
    std::size_t ignored = 0;  // begins past the cap, closed by their own ends
    void clear() { *this = Fields(); }
  };
  static constexpr std::size_t kMaxOpenFields = 1000;

  NodeId next_id() { return s_.doc.next_id++; }
  bool enter();  // one nesting level down; false (and failure) past the bound
  void leave() { --depth_; }
  void fail(Error e);

  void paragraph(const El& p, std::vector<Block>& blocks);
  void table(const El& tbl, std::vector<Block>& blocks);
  void collect_rows(const El& el, model_text::block::Table& t);
  void collect_cells(const El& tr, model_text::block::TableRow& row);
  void sdt_toc(const El& sdt, std::vector<Block>& blocks);
  Block toc_block(const toc::TocScan& scan);
  std::optional<Inline> bookmark(const El& el);
  void mark_after(Inline in, std::vector<Block>& blocks);

  void read_content(const El& el, std::vector<Inline>& out);
  void read_run(const El& r, std::vector<Inline>& out);
  void run_children(const El& r, const RunProperties& props, std::string& buf,
                    std::vector<Inline>& out);
  void text(std::string_view s, const RunProperties& props, std::string& buf);
  void fld_char(const El& fc, const RunProperties& props, std::string& buf, std::vector<Inline>& out);
  void simple_field(const El& fs, std::vector<Inline>& out);
  void hyperlink(const El& h, std::vector<Inline>& out);
  void push_field(OpenField& f, std::vector<Inline>& out);

  std::optional<Inline> read_drawing(const El& drawing);
  std::optional<model_text::drawing::Drawing> read_wsp(const El& wsp);
  void frame_props(const El& container, model_text::drawing::Drawing& d, bool is_anchor);
  void read_group_members(std::vector<model_text::drawing::Drawing>& members, const El& group,
                          double target_cx, double target_cy);
  std::optional<core_model::media::MediaId> media_of(std::string_view rid);
  std::optional<model_text::link::Hyperlink> drawing_link(const El& hlink);

  Shared& s_;
  PartName part_;
  const fmt_ooxml::Relationships* rels_;
  Fields fields_;
  std::vector<Inline> pending_;
  base::HashSet<std::string> hidden_bookmarks_;
  int depth_ = 0;
};

void flush(std::string& buf, const RunProperties& props, std::vector<Inline>& out);
// Removes drawings from paragraphs (through tables); sets `removed`.
void strip_drawings(Block& block, bool& removed);

}  // namespace fmt_docx::read
