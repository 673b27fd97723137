// Cursor bytes from another device: decoding never stops the program, and a
// decoded cursor resolves (or not) on a small document.
#include <cstddef>
#include <cstdint>
#include <span>

#include "mavo/mavo.h"
#include "mavo_internal/cursor/stable.h"

namespace {
mavo::MavoDoc& doc() {
  static mavo::MavoDoc* d = [] {
    auto* out = new mavo::MavoDoc();
    out->start_auto_commit();
    (void)out->set_peer_id(1);
    mavo::MavoText t = *out->get_text("t");
    (void)t.insert(0, "hello world");
    out->commit();
    (void)t.delete_(2, 3);
    auto list = *out->get_list("l");
    auto inner = list.insert_container(0, mavo::MavoText());
    if (inner) (void)inner->insert(0, "ab");
    out->commit();
    return out;
  }();
  return *d;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  auto c = mavo_internal::cursor::decode(std::span<const std::uint8_t>(data, size));
  if (!c) return 0;
  auto again = mavo_internal::cursor::decode(mavo_internal::cursor::encode(*c));
  if (!again || !(*again == *c)) __builtin_trap();
  (void)mavo_internal::cursor::resolve(doc().inner(), *c);
  return 0;
}
