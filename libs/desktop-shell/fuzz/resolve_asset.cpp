// Request paths of the page scheme on any bytes: every path finds an asset
// of a table that has the page document, and it unpacks.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop_shell/assets.h"

namespace {
// "page" and "x" compressed with brotli -q 9.
constexpr std::uint8_t kPage[] = {0x8f, 0x01, 0x80, 0x70, 0x61, 0x67, 0x65, 0x03};
constexpr std::uint8_t kX[] = {0x0f, 0x00, 0x80, 0x78, 0x03};
const desktop_shell::Asset kTable[] = {{"/assets/x.js", kX}, {"/index.html", kPage}};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  const desktop_shell::Asset* a = desktop_shell::resolve_asset(kTable, path);
  if (a == nullptr || !desktop_shell::unpack(*a)) std::abort();
  return 0;
}
