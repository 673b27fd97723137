#pragma once
// The editing traces are gzipped JSON files; the benchmarks read them whole.
#include <zlib.h>

#include <cstddef>
#include <optional>
#include <string>

namespace bench_support {

// None when the file cannot be opened.
inline std::optional<std::string> read_gzip_file(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string text;
  char buf[1 << 16];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  gzclose(f);
  return text;
}

}  // namespace bench_support
