// Stored notebook and page bytes from a folder: handing them in, opening the
// notebook and the page. Input: u32 little-endian length of the notebook
// document, its snapshot, then the page's snapshot length (u32), the page's
// snapshot and the page's log.
#include <cstddef>
#include <cstdint>

#include "notes_core/host/host.h"

namespace {

std::uint32_t u32_at(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using notes_core::effects::ByteView;
  ByteView in(data, size);
  auto take = [&](ByteView& rest) -> ByteView {
    if (rest.size() < 4) {
      ByteView all = rest;
      rest = {};
      return all;
    }
    std::size_t n = std::min<std::size_t>(u32_at(rest.data()), rest.size() - 4);
    ByteView part = rest.subspan(4, n);
    rest = rest.subspan(4 + n);
    return part;
  };
  ByteView rest = in;
  ByteView notebook = take(rest);
  ByteView page_snapshot = take(rest);
  ByteView page_log = rest;
  auto h = notes_core::host::NotesHost::with_peers("fuzz", 5, 6);
  (void)h.load_doc("nb", "nb", notebook, {});
  (void)h.load_doc("nb", "pg", page_snapshot, page_log);
  if (!h.open_notebook("nb")) return 0;
  (void)h.open_page("pg");
  (void)h.flush_all("nb");
  (void)h.close_page("pg");
  return 0;
}
