#pragma once
// Bytes across the module's edge: one block copy each way. Results are fresh
// arrays, never views of the heap (which memory growth would detach).
#include <emscripten/val.h>

#include <cstdint>
#include <string>
#include <vector>

namespace notes_wasm {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_in(const emscripten::val& array) {
  Bytes out(array["length"].as<std::size_t>());
  if (!out.empty()) emscripten::val(emscripten::typed_memory_view(out.size(), out.data())).call<void>("set", array);
  return out;
}

inline emscripten::val bytes_out(const Bytes& bytes) {
  return emscripten::val::global("Uint8Array").new_(emscripten::typed_memory_view(bytes.size(), bytes.data()));
}

// A failure of a function that throws: post.js throws the text. Throwing
// from C++ would skip the destructors of the frames in between.
inline emscripten::val thrown(std::string text) {
  emscripten::val o = emscripten::val::object();
  o.set("thrown", emscripten::val(std::move(text)));
  return o;
}

}  // namespace notes_wasm
