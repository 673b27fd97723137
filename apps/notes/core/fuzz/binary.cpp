// The byte entry points: the first byte picks load_doc, import_updates,
// import_backup or apply_import, the rest are its arguments (a u32
// little-endian length splits the two parts where there are two).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "notes_core/dispatch/binary.h"
#include "strict_json/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using notes_core::effects::ByteView;
  namespace binary = notes_core::dispatch::binary;
  if (size == 0) return 0;
  ByteView rest(data + 1, size - 1);
  std::size_t n = 0;
  if (rest.size() >= 4) {
    n = std::min<std::size_t>(rest[0] | (rest[1] << 8) | (rest[2] << 16) | (std::size_t(rest[3]) << 24),
                              rest.size() - 4);
    rest = rest.subspan(4);
  }
  ByteView first = rest.subspan(0, n);
  ByteView second = rest.subspan(n);
  auto h = notes_core::host::NotesHost::with_peers("fuzz", 5, 6);
  (void)h.create_notebook("Fuzz", std::string("nb-1"));
  std::string reply;
  switch (data[0] % 4) {
    case 0: reply = binary::load_doc(h, "nb-2", "nb-2", first, second); break;
    case 1: reply = binary::import_updates(h, "nb-1", rest); break;
    case 2: reply = binary::import_backup(h, rest); break;
    default:
      reply = binary::apply_import(h, std::string_view(reinterpret_cast<const char*>(first.data()), first.size()),
                                   second);
  }
  auto v = strict_json::parse(reply);
  if (!v || !v->is_object() || v->size() != 1) std::abort();
  return 0;
}
