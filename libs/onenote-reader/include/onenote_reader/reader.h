#pragma once
// The reader's entry points: one section file, or a notebook package read
// through a file source.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "onenote_reader/error.h"
#include "onenote_reader/limits.h"
#include "onenote_reader/objects.h"

namespace onenote_reader {

class FileSource {
 public:
  virtual ~FileSource() = default;
  // The whole file at `path`, or none when there is no such file.
  virtual std::optional<std::vector<std::uint8_t>> read(std::string_view path) = 0;
};

// `file_name` gives the section's display name (without folders).
base::Result<Section, Error> read_section(std::span<const std::uint8_t> bytes, std::string_view file_name,
                                          const ReadLimits& limits = {});
// A ".onepkg" cabinet at `path` of `source`.
base::Result<Notebook, Error> read_notebook(FileSource& source, std::string_view path,
                                            const ReadLimits& limits = {});

// One table of contents: its entries in order, with the notebook colour.
struct TocEntry {
  std::string file_name;
  std::uint32_t order = 0;
  std::optional<std::uint32_t> color;
};
struct Toc {
  std::vector<TocEntry> entries;
  std::optional<std::uint32_t> color;
};

}  // namespace onenote_reader
