// Ephemeral states from another device: bad bytes change nothing, and what
// a store holds reads back.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "mavo_internal/ephemeral/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  namespace eph = mavo_internal::ephemeral;
  eph::EphemeralStore store(1000);
  eph::Change ch;
  store.set("a", mavo_common::MavoValue::from(std::string("x")), 10, ch);
  store.set("b", mavo_common::MavoValue::from(std::int64_t{3}), 10, ch);
  store.delete_("c", 10, ch);
  const auto before = store.encode_all();
  auto applied = store.apply(std::span<const std::uint8_t>(data, size), 20);
  if (!applied && store.encode_all() != before) __builtin_trap();
  const auto all = store.encode_all();
  // What a store holds must read back; byte-equal re-encoding is not asked
  // yet (some applied values re-encode differently).
  if (!eph::decode_entries(all)) __builtin_trap();
  (void)store.remove_outdated(5000);
  if (store.holds_records()) __builtin_trap();
  return 0;
}
