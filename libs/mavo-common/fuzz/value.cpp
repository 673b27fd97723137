// Decoders of the compact value and interned-string forms over arbitrary
// bytes: they must fail cleanly, and what they accept must survive a round
// trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/compact.h"
#include "mavo_common/internal_string.h"
#include "mavo_common/value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  using mavo_common::MavoValue;

  auto v = mavo_common::value::from_compact_bytes(in);
  if (v) {
    const auto bytes = v->to_compact_bytes();
    auto again = mavo_common::value::from_compact_bytes(bytes);
    if (!again || !(*again == *v) || again->hash_value() != v->hash_value()) std::abort();
    (void)v->debug_string();
  }

  base::compact::Reader r(in);
  while (!r.at_end()) {
    auto s = base::compact::read<mavo_common::InternalString>(r);
    if (!s) break;
    auto back = base::compact::from_bytes<mavo_common::InternalString>(base::compact::to_bytes(*s));
    if (!back || !(*back == *s)) std::abort();
  }
  return 0;
}
