#pragma once
// The conversion drivers: a file into an import plan with its blobs, pasted
// HTML into editor content, and the pages of an export source into a file.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/hash_map.h"
#include "base/result.h"
#include "fmt_onenote/error.h"
#include "fmt_onenote/model.h"
#include "notes_convert/convert.h"
#include "notes_convert/onenote.h"
#include "notes_convert/pm.h"
#include "notes_core/host/error.h"
#include "notes_core/plan/plan.h"

namespace notes_core::plan::convert {

using host::CoreError;
using notes_convert::Blob;
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

struct Imported {
  ImportPlan plan;
  std::vector<Blob> blobs;
};

// kind, file name (as chosen, possibly with directories), the file's bytes,
// the target notebook as the conversion sees it, and the seed of the
// proposed page ids (OneNote only).
base::Result<Imported, CoreError> build_import(ImportKind kind, std::string_view file_name, ByteView bytes,
                                               const ImportContextData& ctx, std::uint64_t seed);

// All pages of the items, depth first over groups.
std::vector<fmt_onenote::model::OnePage*> all_pages(std::vector<fmt_onenote::model::NotebookItem>& items);

CoreError convert_error(notes_convert::ConvertError e);
CoreError onenote_error(fmt_onenote::OneNoteError e);

// "#RRGGBB".
std::string color_text(const fmt_onenote::model::Color& c);

// The page ids of a OneNote import: SplitMix64 from the seed.
class PageIds {
 public:
  explicit PageIds(std::uint64_t seed) : state_(seed) {}
  std::string next();

 private:
  std::uint64_t state_;
};

namespace onenote_plan {

struct Counters {
  std::uint32_t sections = 0;
  std::uint32_t pages = 0;
};

// Converts the items' pages (moving their content out) into plan items.
// `ids` holds one id per page, in all_pages order; `next_id` walks it.
std::vector<PlanItem> walk(std::vector<fmt_onenote::model::NotebookItem>& items,
                           const notes_convert::onenote::OneNoteContext& ctx, const std::vector<std::string>& ids,
                           std::size_t& next_id, notes_convert::pm::Blobs& blobs,
                           std::vector<ConvertWarning>& warnings, Counters& counters);

}  // namespace onenote_plan

// The page-link resolver of imports and pastes: trimmed, lower-cased title
// to page id.
std::string title_key(std::string_view title);
// The conversion context of page imports and pastes: the notebook's tags and
// that resolver over its titles (borrowed from `ctx`).
notes_convert::ExportContext page_context(const ImportContextData& ctx);

struct Pasted {
  std::vector<Blob> blobs;
  nlohmann::json content;  // {"content":[...],"type":"doc"}
  std::vector<ConvertWarning> warnings;
};

// Fails only where the HTML importer refuses the text (too deep or too
// repetitive), as format.
base::Result<Pasted, CoreError> paste_html(std::string_view html, const ImportContextData& ctx);

// The blob source of an export: a view of blob id to bytes.
class Blobs : public notes_convert::BlobSource {
 public:
  explicit Blobs(const base::HashMap<std::string, Bytes>& map) : map_(map) {}
  explicit Blobs(base::HashMap<std::string, Bytes>&&) = delete;
  const Bytes* blob(std::string_view id) const override;

 private:
  const base::HashMap<std::string, Bytes>& map_;
};

base::Result<Bytes, CoreError> run_export(const ExportSource& source, notes_convert::ExportFormat format,
                                          const Blobs& blobs);
// The same, moving the pages out of a source the caller no longer needs.
base::Result<Bytes, CoreError> run_export(ExportSource&& source, notes_convert::ExportFormat format,
                                          const Blobs& blobs);
// The same with the pages taken from `pages`, one at a time; those of
// `source` are not looked at.
base::Result<Bytes, CoreError> run_export(const ExportSource& source, notes_convert::PageSource& pages,
                                          notes_convert::ExportFormat format, const Blobs& blobs);

}  // namespace notes_core::plan::convert
