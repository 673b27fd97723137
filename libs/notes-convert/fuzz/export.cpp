// Any JSON the strict reader accepts, as a page, through every exporter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fmt_docx/read.h"
#include "notes_convert/docx.h"
#include "notes_convert/html.h"
#include "notes_convert/markdown.h"
#include "strict_json/strict_json.h"

namespace {

class OneBlob : public notes_convert::BlobSource {
 public:
  // The blob id "b" stands for a few PNG-looking bytes.
  const notes_convert::Bytes* blob(std::string_view id) const override {
    static const notes_convert::Bytes bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 1};
    return id == "b" ? &bytes : nullptr;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto v = strict_json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!v) return 0;
  notes_convert::ExportPage page{"Page", std::move(*v), 0};
  OneBlob blobs;
  notes_convert::ExportContext ctx;
  ctx.resolve_page = [](std::string_view) -> std::optional<std::string> { return std::string("T"); };
  (void)notes_convert::html::export_page(page, blobs, ctx);
  (void)notes_convert::markdown::export_page(page, blobs, ctx);
  (void)notes_convert::markdown::export_section({page}, blobs, ctx);
  // The Word export never fails on a page, and its file reads back.
  auto docx = notes_convert::docx::export_({page}, blobs, ctx);
  if (!docx || !fmt_docx::read::read_with_context(*docx)) std::abort();
  return 0;
}
