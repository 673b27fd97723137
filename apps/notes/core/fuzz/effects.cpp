// Persist-effect lists and log records from the front end or the disk.
#include <cstddef>
#include <cstdint>

#include "notes_core/effects.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  notes_core::effects::ByteView bytes(data, size);
  if (auto list = notes_core::effects::decode_effects(bytes)) {
    auto again = notes_core::effects::decode_effects(notes_core::effects::encode_effects(*list));
    if (!again || *again != *list) __builtin_trap();
  }
  auto split = notes_core::effects::split_log(bytes);
  if (split.used > size || split.used != notes_core::effects::log_used(bytes)) __builtin_trap();
  return 0;
}
