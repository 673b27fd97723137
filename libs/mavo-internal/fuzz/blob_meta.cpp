// The metadata a batch import reads from every blob before importing any:
// header unchecked, then the snapshot or updates reader. Any bytes must end
// in an error or in metadata, never a stop.
#include <cstdint>
#include <span>

#include "base/log.h"
#include "mavo_internal/encoding.h"

namespace enc = mavo_internal::encoding;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (base::log::set_sink([](const base::log::Record&) {}), true);
  (void)quiet;
  auto blob = enc::parse_header_and_body(std::span<const std::uint8_t>(data, size), false);
  if (!blob) return 0;
  if (blob->mode == enc::EncodeMode::FastSnapshot) {
    (void)enc::fast_snapshot::decode_snapshot_blob_meta(*blob);
  } else if (blob->mode == enc::EncodeMode::FastUpdates) {
    (void)enc::fast_snapshot::decode_updates_blob_meta(*blob);
  }
  return 0;
}
