#pragma once
// The conversions as the desktop commands and the browser's converter run
// them: a request text (and bytes) in, bytes or the error envelope out.
// They touch no notes engine and share no state.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "notes_convert/warn.h"
#include "notes_core/plan/convert.h"
#include "notes_core/plan/plan.h"

namespace notes_core::plan::convert::wire {

struct ImportRequest {
  ImportKind kind = ImportKind::Markdown;
  std::string fileName;
  std::uint64_t seed = 0;
  ImportContextData context;
};

struct PasteRequest {
  std::string html;
  ImportContextData context;
};

struct ExportRequest {
  notes_convert::ExportFormat format = notes_convert::ExportFormat::Markdown;
  ExportSource source;
  bool operator==(const ExportRequest&) const = default;
};

JsonResult<ImportRequest> read_import_request(std::string_view json_text);
JsonResult<PasteRequest> read_paste_request(std::string_view json_text);
JsonResult<ExportRequest> read_export_request(std::string_view json_text);
// The two ways `read_export_request` reads: one pass straight into the
// request's pages, which declines (nullopt) wherever it is unsure, and the
// tree reader, which then gives the value or the exact error.
std::optional<ExportRequest> read_export_request_direct(std::string_view json_text);
JsonResult<ExportRequest> read_export_request_tree(std::string_view json_text);

// A page of the request whose doc is still text: it is read, and becomes a
// tree, only while the page is written.
struct ExportPageText {
  std::string title;
  std::uint8_t level = 0;
  std::string_view doc;   // within the request text
  std::size_t depth = 0;  // containers open around the doc in the request
};

struct DeferredExportRequest {
  notes_convert::ExportFormat format = notes_convert::ExportFormat::Markdown;
  ExportSource source;  // its pages are in `pages`
  std::vector<ExportPageText> pages;
};

// The one pass above, with each doc only stepped over; it declines what the
// pass declines outside the docs.
std::optional<DeferredExportRequest> read_export_request_deferred(std::string_view json_text);

// Thrown by `DeferredPages::page` where the one pass declines the page's
// doc; the tree reader then answers for the whole request.
struct PageDeclined {};

// A deferred request's pages, each doc read when asked for, over the last
// one's tree, so a section holds one page's tree at a time.
class DeferredPages final : public notes_convert::PageSource {
 public:
  explicit DeferredPages(std::vector<ExportPageText>& pages) : pages_(pages) {}
  std::size_t size() const override { return pages_.size(); }
  const notes_convert::ExportPage& page(std::size_t i) override;

 private:
  std::vector<ExportPageText>& pages_;
  notes_convert::ExportPage current_;
  std::size_t at_ = SIZE_MAX;
};

// The error texts: {"err":{"code","message"}}.
std::string envelope(std::string_view code, std::string_view message);
std::string error_envelope(const CoreError& e);
std::string bad(const JsonError& e);

inline constexpr std::string_view kTooLarge = "the converted file is too large to import";
inline constexpr std::string_view kTooDeep = "the converted file nests too deeply to import";
inline constexpr std::string_view kOutOfMemory = "the conversion ran out of memory";

// An import frame: the plan's JSON and its blobs' bytes.
base::Result<Bytes, std::string> import_file(std::string_view request, ByteView bytes);
// A paste frame: {"content":<doc>,"warnings":[...]} and the images' bytes.
base::Result<Bytes, std::string> paste_html(std::string_view request);
// The exported file; `records` are the blobs, each a u32 little-endian
// length and its bytes (an incomplete tail is ignored).
base::Result<Bytes, std::string> export_(std::string_view request, ByteView records);

}  // namespace notes_core::plan::convert::wire
