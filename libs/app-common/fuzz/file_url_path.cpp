// File URLs on any bytes: a usable one names valid UTF-8 without a NUL.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app_common/launch.h"
#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto path = app_common::launch::file_url_path(text);
  if (!path) return 0;
  if (!base::is_valid_utf8(*path) || path->find('\0') != std::string::npos) std::abort();
  (void)app_common::launch::openable(*path);
  (void)app_common::launch::file_name(*path);
  return 0;
}
