// Version texts from outside: previews and restores of a page and of a
// notebook document at fuzzed frontier texts. Input: one byte choosing the
// document, then the texts, one per line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "notes_core/host/host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  using notes_core::host::NotesHost;
  NotesHost h = NotesHost::with_peers("fuzz", 5, 6);
  h.now = 1700000000000;
  (void)h.create_notebook("Fuzz", std::string("nb"));
  auto section = h.create_section("nb", std::nullopt, std::nullopt, "S");
  auto page = h.create_page("nb", section ? *section : std::string(), std::nullopt, "P");
  if (!page) return 0;
  h.now += 120000;
  (void)h.rename("nb", page->node, "Q");
  std::vector<std::string> texts;
  std::string cur;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == '\n') {
      texts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  if (!cur.empty()) texts.push_back(cur);
  const std::string doc = (data[0] & 1) ? std::string("nb") : page->doc_id;
  (void)h.checkout_preview(doc, texts);
  (void)h.restore_version(doc, texts);
  (void)h.history(doc);
  return 0;
}
