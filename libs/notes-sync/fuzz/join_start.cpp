// Link fragments: joinStart accepts or refuses; an accepted token writes a
// fragment that reads back the same.
#include <cstdlib>

#include "devices.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  notes_sync::SyncCore core;
  (void)core.join_start(text, notes_sync::fuzz::kNow);
  auto t = notes_sync::InviteToken::from_fragment(text);
  if (!t) return 0;
  auto again = notes_sync::InviteToken::from_fragment(t->fragment());
  if (!again || again->to_bytes() != t->to_bytes()) std::abort();
  return 0;
}
