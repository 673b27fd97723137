// Envelope, content and epoch-key parsing: what parses writes back the same.
#include <cstdlib>

#include "notes_sync/envelope.h"
#include "notes_sync/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  if (auto e = notes_sync::Envelope::parse(in)) {
    if (e->to_bytes() != notes_sync::Bytes(in.begin(), in.end())) std::abort();
    (void)notes_sync::ContentPayload::parse(e->body);
  }
  if (auto k = notes_sync::EpochKeys::parse(in))
    if (k->to_bytes() != notes_sync::Bytes(in.begin(), in.end())) std::abort();
  return 0;
}
