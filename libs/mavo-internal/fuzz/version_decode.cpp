// Versions and frontiers arrive from the notes host and other devices: any
// bytes must decode or fail, and whatever decodes must encode back to a value
// that decodes the same.
#include <cstdlib>

#include "mavo_internal/version.h"
#include "mavo_internal/version/frontiers.h"

using mavo_internal::version::Frontiers;
using mavo_internal::version::VersionVector;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto vv = VersionVector::decode(bytes)) {
    auto again = VersionVector::decode(vv->encode());
    if (!again || !(*again == *vv)) std::abort();
  }
  if (auto f = Frontiers::decode(bytes)) {
    auto again = Frontiers::decode(f->encode());
    if (!again || !(*again == *f)) std::abort();
  }
  return 0;
}
