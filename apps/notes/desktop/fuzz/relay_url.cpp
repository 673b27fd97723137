// Relay addresses: the check never stops, and its result checks to itself.
#include <cstdlib>

#include "app_notes_lib/relay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool allow : {false, true}) {
    auto r = app_notes_lib::relay::check_relay_url(text, allow);
    if (!r) {
      (void)r.error().to_string();
      continue;
    }
    auto again = app_notes_lib::relay::check_relay_url(*r, allow);
    if (!again || *again != *r) std::abort();
  }
  return 0;
}
