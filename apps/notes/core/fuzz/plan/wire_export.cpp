// An export request and its blob records: up to the first zero byte the
// request text, after it the records. Never a crash; bytes or an envelope.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "notes_core/plan/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace notes_core::plan;
  using convert::ByteView;
  const void* zero = std::memchr(data, 0, size);
  std::size_t cut = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data) : size;
  std::string_view request(reinterpret_cast<const char*>(data), cut);
  ByteView records = cut < size ? ByteView(data + cut + 1, size - cut - 1) : ByteView();
  // The one-pass reader accepts nothing the tree reader refuses, and reads the same.
  if (auto direct = convert::wire::read_export_request_direct(request)) {
    auto tree = convert::wire::read_export_request_tree(request);
    if (!tree || !(*tree == *direct)) __builtin_trap();
  }
  // Pages read one over the other, as the export reads them: where every
  // page reads, the tree reader accepts and reads the same.
  if (auto deferred = convert::wire::read_export_request_deferred(request)) {
    convert::wire::DeferredPages pages(deferred->pages);
    struct Read {
      std::string title, doc;
      std::uint8_t level;
    };
    std::vector<Read> read;
    try {
      for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto& p = pages.page(i);
        read.push_back({p.title, p.doc.dump(), p.level});
      }
      auto tree = convert::wire::read_export_request_tree(request);
      if (!tree || tree->source.pages.size() != read.size()) __builtin_trap();
      for (std::size_t i = 0; i < read.size(); ++i) {
        const auto& want = tree->source.pages[i];
        if (read[i].title != want.title || read[i].level != want.level || read[i].doc != want.doc.dump()) {
          __builtin_trap();
        }
      }
    } catch (const convert::wire::PageDeclined&) {
    }
  }
  auto r = convert::wire::export_(request, records);
  if (!r && r.error().rfind("{\"err\":{\"code\":", 0) != 0) __builtin_trap();
  return 0;
}
