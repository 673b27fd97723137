#pragma once
// The generated 100-page package (tables, pictures, hyperlinks, a header, a
// footer, footnotes and comments) shared by the reader and writer benchmarks.
#include <cstdint>
#include <vector>

namespace fmt_docx::bench {
const std::vector<std::uint8_t>& generated_package();
// The process's peak resident set so far, in KiB (0 where unknown).
long peak_rss_kb();
}  // namespace fmt_docx::bench
