#pragma once
// The state of one XML part being written, and of the whole package.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core_model/color.h"
#include "fmt_docx/error.h"
#include "fmt_ooxml/relationships.h"
#include "fmt_ooxml/xml.h"
#include "model_text/document.h"

namespace fmt_docx::write {

namespace md = model_text::document;
namespace mb = model_text::block;
namespace mi = model_text::inline_;

// Lookups by id built once per write; the first of equal ids wins, as in
// the model's own lookups.
struct Indexes {
  std::map<std::uint32_t, const model_text::section::Note*> notes;
  std::map<std::uint32_t, const model_text::comment::Comment*> comments;
  std::map<std::uint32_t, std::vector<const model_text::comment::Comment*>> threads;
  std::map<std::string_view, const model_text::style::Style*> styles;
  bool comment_reference_style = false;
  explicit Indexes(const md::Document& d);
};

struct Shared {
  std::map<std::uint32_t, std::int64_t> note_ids;
  std::map<std::uint32_t, std::string> comment_text_ids;
  std::map<mb::NodeId, std::pair<std::uint32_t, std::string>> heading_bookmarks;
  std::uint32_t next_drawing_id = 1;
};

class PartWriter {
 public:
  PartWriter(const md::Document& doc, const Indexes& idx, const core_model::color::ColorScheme& theme,
             Shared& shared, std::int32_t text_width, fmt_ooxml::Relationships rels = {});

  base::Result<void, Error> blocks(const std::vector<mb::Block>& blocks);
  base::Result<void, Error> paragraph(const mb::Paragraph& p, std::optional<std::string_view> sect);
  base::Result<void, Error> table(const mb::Table& t);
  void toc(const mb::Toc& t);
  void run(const mi::Run& r);
  void run_text(std::string_view text);
  void text(std::string_view piece);
  void reference_rpr(mi::NoteKind kind, const core_model::run::RunProperties& rpr);
  std::pair<fmt_ooxml::Bytes, fmt_ooxml::Relationships> finish() &&;

  fmt_ooxml::xml::XmlOut xml;
  fmt_ooxml::Relationships rels;
  std::optional<mb::NodeId> tagged_paragraph;
  std::optional<std::string> tagged_para_id;
  bool annotation_ref_pending = false;
  bool suppress_comment_refs = false;
  std::optional<mi::NoteKind> pending_note_ref;

 private:
  void open_link(const model_text::link::Hyperlink& h);
  void close_link(const model_text::link::Hyperlink& h);
  void comment_marker(std::uint32_t id, bool start);
  void note_reference(const mi::NoteReference& n);
  void field(const mi::Field& f);
  std::optional<std::string_view> run_style(const std::optional<std::string>& id) const;

  const md::Document& doc_;
  const Indexes& idx_;
  const core_model::color::ColorScheme& theme_;
  Shared& shared_;
  std::int32_t text_width_;
  int depth_ = 0;
};

}  // namespace fmt_docx::write
