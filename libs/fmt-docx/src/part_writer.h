/*
 * Declares what is needed to write the document model out as XML parts. A PartWriter builds the
 * XML and relationships of one part, and finish() hands both over. Indexes is filled from the
 * document and only read by the writers, while Shared is the mutable state they have in common, so
 * names and ids can be agreed across parts. Both must exist before the first writer, which keeps
 * references to them.
 */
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
  // The pointers and the string_view keys in these maps own nothing; what they refer to must
  // outlive the indexes and stay where it is.
  std::map<std::uint32_t, const model_text::section::Note*> notes;
  std::map<std::uint32_t, const model_text::comment::Comment*> comments;
  std::map<std::uint32_t, std::vector<const model_text::comment::Comment*>> threads;
  std::map<std::string_view, const model_text::style::Style*> styles;
  bool comment_reference_style = false;
  explicit Indexes(const md::Document& d);
};

struct MediaPart {
  std::string name;  // below "/word/"
  std::string content_type;
  // Not owned; null until set.
  const core_model::media::Media* media = nullptr;
};

// Passed to writers by reference. Give all writers of a package the same object, or each would
// start its own drawing ids at 1 and choose media names independently.
struct Shared {
  // In order of first use; one part per media item of the package.
  std::vector<MediaPart> media_parts;
  std::map<core_model::media::MediaId, std::string> media_names;
  std::map<std::uint32_t, std::int64_t> note_ids;
  std::map<std::uint32_t, std::string> comment_text_ids;
  std::map<mb::NodeId, std::pair<std::uint32_t, std::string>> heading_bookmarks;
  std::uint32_t next_drawing_id = 1;
};

// Holds the document, indexes, theme and shared state by reference, so all four must outlive it;
// the reference members also rule out assigning one writer to another.
class PartWriter {
 public:
  PartWriter(const md::Document& doc, const Indexes& idx, const core_model::color::ColorScheme& theme,
             Shared& shared, std::int32_t text_width, fmt_ooxml::Relationships rels = {});

  // Methods that can fail return a Result, which callers have to pass on; the void ones have no
  // way to report an error to the caller.
  base::Result<void, Error> blocks(const std::vector<mb::Block>& blocks);
  base::Result<void, Error> paragraph(const mb::Paragraph& p, std::optional<std::string_view> sect);
  base::Result<void, Error> table(const mb::Table& t);
  void toc(const mb::Toc& t);
  void run(const mi::Run& r);
  void run_text(std::string_view text);
  void text(std::string_view piece);
  void reference_rpr(mi::NoteKind kind, const core_model::run::RunProperties& rpr);
  // Callable only on an rvalue, as in std::move(writer).finish(), which marks it as the last call
  // on a writer.
  std::pair<fmt_ooxml::Bytes, fmt_ooxml::Relationships> finish() &&;

  fmt_ooxml::xml::XmlOut xml;
  fmt_ooxml::Relationships rels;
  std::optional<mb::NodeId> tagged_paragraph;
  std::optional<std::string> tagged_para_id;
  bool annotation_ref_pending = false;
  bool suppress_comment_refs = false;
  std::optional<mi::NoteKind> pending_note_ref;

  // Drawings.
  base::Result<std::string, Error> media_rel(core_model::media::MediaId id);
  std::pair<std::string, std::optional<std::string>> drawing_link(const model_text::link::Hyperlink& h);
  base::Result<void, Error> picture(const mi::Image& img);
  base::Result<void, Error> drawing(const model_text::drawing::Drawing& d);
  void pic_blip_fill(std::string_view rel_id, const model_text::drawing::PictureFormat& f);
  void pic_sp_pr_rest(const model_text::drawing::PictureFormat& f);
  void xfrm(const model_text::drawing::Drawing& d, bool in_group);
  void group_sp_pr(const model_text::drawing::Drawing& d, bool nested);
  base::Result<void, Error> group_members(const std::vector<model_text::drawing::Drawing>& members);
  base::Result<void, Error> wsp(const model_text::drawing::Drawing& d, bool in_group, std::uint32_t id);

 private:
  base::Result<void, Error> enter();
  base::Result<void, Error> member(const model_text::drawing::Drawing& m);
  base::Result<void, Error> vml_copy(const model_text::drawing::Drawing& d, std::uint32_t id);
  base::Result<void, Error> text_blocks(const std::vector<mb::Block>& blocks);
  // Returns the current value and then advances it: the first call gives 1, the next 2, even when
  // it comes from another writer using the same Shared.
  std::uint32_t take_drawing_id() { return shared_.next_drawing_id++; }
  void open_link(const model_text::link::Hyperlink& h);
  void close_link(const model_text::link::Hyperlink& h);
  void comment_marker(std::uint32_t id, bool start);
  void note_reference(const mi::NoteReference& n);
  void field(const mi::Field& f);
  // The returned view owns no text, so its source must stay alive while it is in use.
  std::optional<std::string_view> run_style(const std::optional<std::string>& id) const;

  const md::Document& doc_;
  const Indexes& idx_;
  const core_model::color::ColorScheme& theme_;
  Shared& shared_;
  std::int32_t text_width_;
  int depth_ = 0;
  // Text box content being written: drawings with text inside it get no VML
  // copy, so nested boxes are not written 2^depth times.
  int text_depth_ = 0;
  // Kept per writer, unlike Shared::media_names, because a relationship id has meaning only within
  // its own part. The same image used in two parts needs a relationship in each.
  std::map<core_model::media::MediaId, std::string> media_rels_;
};

// The start of "wp:anchor" up to its wrap element, and "wp:docPr".
void write_anchor_start(fmt_ooxml::xml::XmlOut& xml, const mi::Anchor& a, std::string_view default_z,
                        std::string_view cx, std::string_view cy, const model_text::page::PageSetup& page);
// `link` has the type drawing_link() returns, wrapped in an optional for drawings without a link.
// `attrs` is a vector rather than a map, so it keeps the caller's order.
void write_doc_pr(fmt_ooxml::xml::XmlOut& xml, const std::vector<std::pair<std::string, std::string>>& attrs,
                  const std::optional<std::pair<std::string, std::optional<std::string>>>& link, bool decorative);

}  // namespace fmt_docx::write
