#pragma once
// Caps of one read (a section, or a whole package with its sections).
#include <cstddef>
#include <cstdint>

namespace onenote_reader {

struct ReadLimits {
  std::uint64_t max_objects = 8'000'000;      // objects declared in all files read
  std::uint64_t max_bytes = 1ULL << 30;       // text and data copied out
  std::size_t max_cab_files = 10'000;         // entries of a package
  std::uint64_t max_cab_file_size = 256ULL << 20;
  std::uint64_t max_cab_total = 1ULL << 30;
};

// Objects kept below a page (tables in tables, outline and ink groups), and
// section-group folders below a notebook.
inline constexpr std::size_t kMaxObjectDepth = 256;
inline constexpr std::size_t kMaxGroupDepth = 64;

}  // namespace onenote_reader
