#pragma once
// The file source a package is read through: one byte string at one path.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "onenote_reader/reader.h"

namespace fmt_onenote::package {

inline constexpr std::string_view kPackagePath = "notebook.onepkg";

class OneFile : public onenote_reader::FileSource {
 public:
  explicit OneFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::optional<std::vector<std::uint8_t>> read(std::string_view path) override {
    if (path != kPackagePath) return std::nullopt;
    return bytes_;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace fmt_onenote::package
