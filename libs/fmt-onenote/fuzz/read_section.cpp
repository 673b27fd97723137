// Reads arbitrary bytes as a OneNote section, whichever layout they claim.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fmt_onenote/read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Smaller caps than the defaults keep what the fuzzer finds within its
  // memory limit; the capping code is the same.
  onenote_reader::ReadLimits limits;
  limits.max_objects = 200'000;
  limits.max_bytes = 64u << 20;
  auto r = fmt_onenote::read_section(std::span<const std::uint8_t>(data, size), "fuzz.one", limits);
  if (!r) (void)r.error().to_string();
  return 0;
}
