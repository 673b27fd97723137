// Saved sharing state: what loads saves to bytes that load to the same.
#include <cstdlib>

#include "devices.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto book = notes_sync::SyncBook::load({data, size});
  if (!book) return 0;
  notes_sync::Bytes saved = book->save();
  auto again = notes_sync::SyncBook::load(saved);
  if (!again || again->save() != saved) std::abort();
  return 0;
}
