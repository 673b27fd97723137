// Any bytes as a Word file, imported; what imports is exported again and the
// export must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fmt_docx/read.h"
#include "notes_convert/docx.h"

namespace {

class Blobs : public notes_convert::BlobSource {
 public:
  explicit Blobs(const std::vector<notes_convert::Blob>& list) : list_(list) {}
  const notes_convert::Bytes* blob(std::string_view id) const override {
    for (const auto& b : list_)
      if (b.id == id) return &b.bytes;
    return nullptr;
  }

 private:
  const std::vector<notes_convert::Blob>& list_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Smaller caps than the defaults keep what the fuzzer finds within its
  // memory limit; the capping code is the same.
  fmt_docx::read::ReadLimits limits;
  limits.open.max_entries = 1000;
  limits.open.max_part_size = 16u << 20;
  limits.open.max_total_size = 32u << 20;
  limits.xml.max_items = 200'000;
  limits.max_items = 200'000;
  notes_convert::tags::TagCatalog catalog;
  auto got = notes_convert::docx::import(std::span<const std::uint8_t>(data, size), catalog, limits);
  if (!got) {
    (void)got.error().to_string();
    return 0;
  }
  notes_convert::ExportPage page{"Fuzz", nlohmann::json{{"type", "doc"}, {"content", got->value}}, 0};
  Blobs blobs(got->blobs);
  notes_convert::ExportContext ctx;
  auto bytes = notes_convert::docx::export_({page}, blobs, ctx);
  if (!bytes || !fmt_docx::read::read_with_context(*bytes)) std::abort();
  return 0;
}
