/*
 * Reads the raw input as a backup archive under small limits; the result is dropped, so only a
 * stop counts as failure.
 */
#include <cstddef>
#include <cstdint>

#include "notes_core/backup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  notes_core::backup::BackupLimits limits;
  limits.max_entries = 64;
  limits.max_entry_bytes = 1 << 20;
  limits.max_total_bytes = 4 << 20;
  auto r = notes_core::backup::Backup::read(notes_core::effects::ByteView(data, size), limits);
  (void)r;
  return 0;
}
