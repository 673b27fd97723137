// Opens arbitrary bytes as a package; what opens is written, opened again and
// its XML parts parsed into trees.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fmt_ooxml/package.h"
#include "fmt_ooxml/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fmt_ooxml;
  // Smaller caps than the defaults keep a found zip bomb within the fuzzer's
  // memory limit; the capping code is the same.
  OpenLimits limits;
  limits.max_entries = 10'000;
  limits.max_part_size = 16u << 20;
  limits.max_total_size = 64u << 20;
  auto pkg = Package::open(std::span<const std::uint8_t>(data, size), limits);
  if (!pkg) {
    (void)pkg.error().to_string();
    return 0;
  }
  for (const auto& [name, part] : pkg->parts()) {
    auto el = xml::parse(std::span<const std::uint8_t>(part.data), name.as_str());
    if (el) (void)el->find("t");
  }
  (void)pkg->main_document_part();
  auto bytes = pkg->write();
  if (!bytes) std::abort();  // writing a package that opened cannot fail
  auto again = Package::open(*bytes, limits);
  if (!again || again->parts().size() != pkg->parts().size()) std::abort();
  return 0;
}
