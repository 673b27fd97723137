// Update blobs and version vectors from outside: importing fuzzed bytes into
// a notebook document or into a page with history, then exporting from a
// fuzzed version vector, whole and in small chunks. Input: one byte choosing
// the document and the chunk size, a u16 little-endian length of the `from`
// bytes, those bytes, then the update blob.
#include <cstddef>
#include <cstdint>

#include "notes_core/host/host.h"

namespace {

using notes_core::host::NotesHost;

NotesHost world(std::string& page) {
  NotesHost h = NotesHost::with_peers("fuzz", 5, 6);
  h.now = 1700000000000;
  (void)h.create_notebook("Fuzz", std::string("nb"));
  auto section = h.create_section("nb", std::nullopt, std::nullopt, "S");
  auto p = h.create_page("nb", section ? *section : std::string(), std::nullopt, "P");
  page = p ? p->doc_id : std::string("pg");
  if (p) {
    auto& slot = h.notebooks.at("nb")->slots.at(page);
    nlohmann::json para{{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", "history"}}}}};
    for (int i = 0; i < 3; ++i) {
      h.now += 120000;
      (void)slot.open->import_blocks({para}, h.now);
      (void)h.after_page_change("nb", page);
    }
  }
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t mode = data[0];
  std::size_t from_len = std::min<std::size_t>(data[1] | (data[2] << 8), size - 3);
  notes_core::effects::ByteView from(data + 3, from_len);
  notes_core::effects::ByteView blob(data + 3 + from_len, size - 3 - from_len);
  std::string page;
  NotesHost h = world(page);
  const std::string doc = (mode & 1) ? std::string("nb") : page;
  (void)h.import_updates(doc, blob);
  (void)h.export_updates(doc, from);
  (void)h.export_update_chunks(doc, from, mode >> 1);
  (void)h.version_vector(doc);
  (void)h.flush_all("nb");
  (void)h.take_effects();
  return 0;
}
