// Whole packages through the Word reader, with small limits so that a found
// zip bomb or amplification stays within the fuzzer's memory.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fmt_docx/read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fmt_docx::read::ReadLimits limits;
  limits.open.max_entries = 2'000;
  limits.open.max_part_size = 8u << 20;
  limits.open.max_total_size = 32u << 20;
  limits.xml.max_items = 1'000'000;
  limits.max_items = 200'000;
  auto r = fmt_docx::read::read_with_context(std::span<const std::uint8_t>(data, size), limits);
  if (!r) (void)r.error().to_string();
  return 0;
}
