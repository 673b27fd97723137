// Reads arbitrary bytes as a OneNote notebook package (a cabinet).
#include <cstddef>
#include <cstdint>
#include <span>

#include "fmt_onenote/read.h"

// Runs a whole package read on the fuzzer's bytes under explicit caps, such as 1,000 cabinet files
// and 16 MiB for one file, and also builds the error text on failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  onenote_reader::ReadLimits limits;
  limits.max_objects = 200'000;
  limits.max_bytes = 64u << 20;
  limits.max_cab_files = 1'000;
  limits.max_cab_file_size = 16u << 20;
  limits.max_cab_total = 64u << 20;
  auto r = fmt_onenote::read_package(std::span<const std::uint8_t>(data, size), "fuzz.onepkg", limits);
  if (!r) (void)r.error().to_string();
  return 0;
}
