// The record readers over any JSON text, with write-then-read round trips,
// and the version texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "model_notes/history.h"
#include "model_notes/records.h"

namespace {

// Writes v and reads it back with the reader that produced it. Comparing values rather than texts
// lets the input differ in spacing or key order from what is written.
template <class T, class R>
void round_trip(const T& v, R read) {
  auto back = read(model_notes::to_json_text(v));
  if (!back || !(*back == v)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace model_notes;
  // The fuzzer's bytes have no terminating zero, so the readers get a view with its length.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_tag_kind(text);
  (void)read_tag_kind(text);
  if (auto d = read_tag_def(text)) round_trip(*d, read_tag_def);
  if (auto d = read_tag_defs(text)) round_trip(*d, read_tag_defs);
  if (auto s = read_ink_stroke(text)) round_trip(*s, read_ink_stroke);
  if (auto s = read_ink_strokes(text)) round_trip(*s, read_ink_strokes);
  if (auto c = read_canvas_item(text)) {
    // A non-finite double cannot come from JSON, so items round-trip.
    round_trip(*c, read_canvas_item);
  }
  (void)read_canvas_items(text);
  // The value readers take parsed JSON, so text that does not parse ends the run here.
  auto v = strict_json::parse(text);
  if (!v) return 0;
  (void)read_tag_kind_value(*v);
  (void)read_tag_def_value(*v);
  (void)read_tag_defs_value(*v);
  (void)read_ink_stroke_value(*v);
  (void)read_canvas_items_value(*v);
  if (v->is_array()) {
    std::vector<std::string> texts;
    for (const auto& e : *v) {
      // Entries that are not strings are skipped, so a mixed array still tests the strings it
      // holds.
      if (e.is_string()) texts.push_back(e.get<std::string>());
    }
    if (auto f = history::frontiers_from_strings(texts)) {
      // Compares frontiers, not texts, so the written strings may come in another order than the
      // input's.
      auto again = history::frontiers_from_strings(history::frontiers_to_strings(*f));
      if (!again || !(*again == *f)) std::abort();
    }
  }
  return 0;
}
