#pragma once
// A backup ("*.vnotes"): a ZIP archive laid out like a notebook folder.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "notes_core/effects.h"
#include "notes_core/host/error.h"
#include "notes_core/store/manifest.h"
#include "notes_core/store/stored_doc.h"

namespace notes_core::backup {

// What reading one archive may take; outside bytes never decide an
// allocation beyond these.
struct BackupLimits {
  std::uint64_t max_entries = 1'000'000;
  // Each entry is below this many bytes, as written.
  std::uint64_t max_entry_bytes = 4ull << 30;
#ifdef __EMSCRIPTEN__
  std::uint64_t max_total_bytes = 1ull << 30;
#else
  std::uint64_t max_total_bytes = 16ull << 30;
#endif
};

struct Backup {
  store::NotebookManifest manifest;
  std::vector<store::StoredDoc> docs;
  std::vector<std::pair<std::string, effects::Bytes>> blobs;

  base::Result<effects::Bytes, host::CoreError> write() const;
  // The backup and what was repaired or skipped.
  static base::Result<std::pair<Backup, std::vector<effects::LoadWarning>>, host::CoreError> read(
      effects::ByteView bytes, const BackupLimits& limits = {});
};

}  // namespace notes_core::backup
