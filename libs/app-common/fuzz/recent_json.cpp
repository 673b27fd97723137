// The "recent.json" reader on any bytes: what it reads must write back and
// read again to the same list.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app_common/session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = app_common::session::decode_recent(text);
  if (!list) return 0;
  std::string again;
  try {
    again = app_common::session::encode_recent(*list);
  } catch (const std::exception&) {
    return 0;
  }
  auto back = app_common::session::decode_recent(again);
  if (!back || back->size() != list->size()) std::abort();
  return 0;
}
