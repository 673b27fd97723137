// Request texts, one per line, against one host holding an open notebook of
// a few pages: every reply must be one envelope that strict-json reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "notes_core/dispatch/dispatch.h"
#include "strict_json/strict_json.h"

namespace {

notes_core::host::NotesHost make() {
  auto h = notes_core::host::NotesHost::with_peers("fuzz", 5, 6);
  h.now = 1000;
  (void)h.create_notebook("Fuzz", std::string("nb-1"));
  auto doc = h.notebook_doc("nb-1");
  if (doc) {
    auto s = (*doc)->create_section(std::nullopt, std::nullopt, "S", h.now);
    if (s) {
      for (const char* t : {"One", "Two", "Three"}) {
        (void)(*doc)->create_page_with_doc(*s, std::nullopt, t, std::nullopt, h.now);
      }
    }
    (void)h.after_notebook_change("nb-1");
  }
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The host outlives the call, so edits made by one input are still there for the next, and a
  // failure may depend on earlier inputs.
  static notes_core::host::NotesHost host = make();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  while (!in.empty()) {
    auto nl = in.find('\n');
    // Without a newline nl is npos and the line is all that remains; "a\n\nb" gives "a", "" and
    // "b", while a final newline adds no empty line.
    std::string_view line = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
    auto reply = notes_core::dispatch::dispatch_with(host, line);
    auto v = strict_json::parse(reply);
    if (!v || !v->is_object() || v->size() != 1 || !(v->contains("ok") || v->contains("err"))) std::abort();
  }
  // Drained after each input, since effects left in the static host would carry over to later
  // ones.
  host.take_effects();
  // Requests can add notebooks; the ninth brings a fresh host, which bounds growth over a long
  // run.
  if (host.notebooks.size() > 8) host = make();
  return 0;
}
