// Arbitrary relay frames to a device that is still joining: handle answers an event, never throws.
#include "devices.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const notes_sync::fuzz::Devices devices;
  notes_sync::SyncCore member = devices.joining;
  auto ev = nlohmann::json::parse(member.handle(devices.nb, {data, size}, notes_sync::fuzz::kNow));
  if (!ev.contains("type")) std::abort();
  return 0;
}
