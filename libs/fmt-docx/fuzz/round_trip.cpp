// Whole packages through the Word reader and back out through the writer: a
// document the reader produced must write, and the written package must read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "fmt_docx/read.h"
#include "fmt_docx/write.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fmt_docx::read::ReadLimits limits;
  limits.open.max_entries = 2'000;
  limits.open.max_part_size = 8u << 20;
  limits.open.max_total_size = 32u << 20;
  limits.xml.max_items = 1'000'000;
  limits.max_items = 200'000;
  auto first = fmt_docx::read::read_with_context(std::span<const std::uint8_t>(data, size), limits);
  if (!first) return 0;
  auto bytes = fmt_docx::write::write_with_context(first->document, first->context);
  if (!bytes) {
    std::fprintf(stderr, "write failed: %s\n", bytes.error().to_string().c_str());
    std::abort();
  }
  auto second = fmt_docx::read::read_with_context(*bytes);
  if (!second) {
    std::fprintf(stderr, "written package does not read: %s\n", second.error().to_string().c_str());
    std::abort();
  }
  return 0;
}
