#pragma once
// Word files in (one page of editor JSON with its pictures and warnings) and
// out (pages as one Word file).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/hash_map.h"
#include "base/result.h"
#include "core_model/color.h"
#include "fmt_docx/read.h"
#include "model_text/document.h"
#include "notes_convert/convert.h"
#include "notes_convert/pm.h"

namespace notes_convert::docx {

namespace md = model_text::document;
namespace mb = model_text::block;

// The warnings raised by the import walk.
namespace code {
inline constexpr std::string_view kToc = "docx.toc";
inline constexpr std::string_view kVMerge = "docx.table.vmerge";
inline constexpr std::string_view kImageMissing = "docx.image.missing";
inline constexpr std::string_view kDrawing = "docx.drawing";
inline constexpr std::string_view kField = "docx.field";
inline constexpr std::string_view kNote = "docx.note";
}  // namespace code

// Lookups the model does by scanning, here by index: styles by id and
// numbering instances by id (first match, as the model's `get`), with the
// outline level and numbering each paragraph style gives computed once.
class StyleIndex {
 public:
  explicit StyleIndex(const md::Document& doc);

  // As Document::outline_level and Document::numbering_of.
  std::optional<std::uint8_t> outline_level(const mb::Paragraph& p);
  std::optional<model_text::props::NumberingRef> numbering_of(const mb::Paragraph& p);
  // As Numbering::level.
  const model_text::numbering::Level* level(std::uint32_t num_id, std::uint8_t ilvl) const;

 private:
  struct PerStyle {
    bool done = false;
    std::optional<std::uint8_t> outline;
    std::optional<model_text::props::NumberingRef> numbering;
  };
  const model_text::style::Style* style(std::string_view id) const;
  const model_text::style::Style* effective(const mb::Paragraph& p) const;
  PerStyle& per_style(const model_text::style::Style& s);
  // The first present field walking the based-on chain from the style,
  // as StyleSheet::resolve_paragraph gives it.
  template <class Field>
  auto resolved(std::size_t style_index, Field field) const;

  const md::Document& doc_;
  base::HashMap<std::string, std::size_t> styles_;
  base::HashMap<std::uint32_t, std::size_t> instances_;
  std::vector<PerStyle> cache_;
  const model_text::style::Style* default_ = nullptr;
};

class Imp {
 public:
  Imp(const md::Document& doc, const tags::TagCatalog& catalog);

  pm::Nodes blocks(const std::vector<mb::Block>& list);
  pm::Nodes inlines(const mb::Paragraph& p);

  pm::Blobs blobs;
  warn::Warnings warnings;
  const md::Document& doc;
  const tags::TagCatalog& catalog;

 private:
  json picture(const model_text::inline_::Image& image);
  json table(const mb::Table& t);

  StyleIndex index_;
  // Each media item is copied and hashed once; later pictures reuse it.
  base::HashMap<core_model::media::MediaId, std::string> media_blobs_;
};

// Turns the pending code lines into one code block.
void flush_code(std::vector<std::string>& lines, std::vector<pm::Flat>& out);

base::Result<Converted<pm::Nodes>, ConvertError> import(std::span<const std::uint8_t> bytes,
                                                         const tags::TagCatalog& catalog);
base::Result<Converted<pm::Nodes>, ConvertError> import(std::span<const std::uint8_t> bytes,
                                                         const tags::TagCatalog& catalog,
                                                         const fmt_docx::read::ReadLimits& limits);

struct ParaCtx {
  std::optional<std::string> style;
  std::optional<model_text::props::NumberingRef> numbering;
  std::uint32_t depth = 0;
  bool code = false;
  bool quote = false;
};

// Tables nested deeper than this give their cells' blocks in place.
inline constexpr int kMaxTableDepth = model_text::kMaxNesting;
// A row's spans are cut to at most max(this, its cell count) grid columns.
inline constexpr std::uint64_t kMaxRowColumns = 1024;

class Exp {
 public:
  Exp(const BlobSource& blob_source, const ExportContext& catalog);

  void block(const json& node, const ParaCtx& ctx, std::vector<mb::Block>& out);
  void list(const json& node, const ParaCtx& ctx, std::vector<mb::Block>& out);
  std::vector<mb::Inline> runs(const json& content, bool code);
  std::optional<mb::Inline> image(const json& node);
  mb::Table table(const json& node);
  static std::vector<mb::Inline> marker(const ExportContext& catalog, const json& node);
  mb::Paragraph paragraph(const ParaCtx& ctx, std::vector<mb::Inline> inlines);

  md::Document doc;
  const BlobSource& blob_source;
  const ExportContext& catalog;
  double content_width = 0;

 private:
  std::uint32_t next_numbering_ = 1;
  int table_depth_ = 0;
  base::HashMap<std::string, core_model::media::MediaId> media_;
};

std::optional<core_model::color::Rgb> rgb_of(const json& attrs);

// The normalised document an export writes.
md::Document document(PageSource& pages, const BlobSource& blobs, const ExportContext& ctx);
base::Result<Bytes, ConvertError> export_(const std::vector<ExportPage>& pages,
                                          const BlobSource& blobs, const ExportContext& ctx);
base::Result<Bytes, ConvertError> export_(PageSource& pages, const BlobSource& blobs, const ExportContext& ctx);

inline constexpr std::string_view kWriteFailed = "the .docx file could not be written: ";

}  // namespace notes_convert::docx
