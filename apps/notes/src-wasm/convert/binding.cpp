// The converter worker's module: file imports, pastes and exports with no
// notes engine inside. Bytes cross once each way; failures throw the error
// envelope's text as a string.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "notes_core/plan/wire.h"

namespace {

using emscripten::val;
namespace wire = notes_core::plan::convert::wire;
using Bytes = std::vector<std::uint8_t>;

// The view aliases buf's memory, so the JS set() call fills the vector in one block instead of
// crossing once per byte.
Bytes bytes_in(const val& array) {
  const auto n = array["length"].as<std::size_t>();
  Bytes buf(n);
  val(emscripten::typed_memory_view(n, buf.data())).call<void>("set", array);
  return buf;
}

// Building a Uint8Array from the view copies the bytes, so the result stays valid after b is
// destroyed.
val bytes_out(const Bytes& b) {
  return val::global("Uint8Array").new_(emscripten::typed_memory_view(b.size(), b.data()));
}

[[noreturn]] void throw_text(const std::string& text) { val(text).throw_(); }

// Calls f, which answers bytes or an error text. Failures are gathered in one string and thrown
// after the try block, when both handlers have ended.
template <class F>
val run(F&& f) {
  std::string failure;
  try {
    auto r = f();
    if (r) return bytes_out(*r);
    failure = std::move(r).error();
  } catch (const std::bad_alloc&) {
    failure = wire::envelope("internal", wire::kOutOfMemory);
  } catch (const std::length_error&) {
    // A length beyond what a container can hold raises length_error instead of bad_alloc; the page
    // gets the same envelope for both.
    failure = wire::envelope("internal", wire::kOutOfMemory);
  }
  throw_text(failure);
}

std::string ping() { return "Velkora Notes 3.14159.0"; }

val import_file(std::string request, val bytes) {
  return run([&] {
    // Copying inside the lambda puts this allocation under run()'s handlers too.
    Bytes in = bytes_in(bytes);
    return wire::import_file(request, in);
  });
}

val export_file(std::string request, val records) {
  return run([&] {
    Bytes in = bytes_in(records);
    return wire::export_(request, in);
  });
}

val paste_html(std::string request) {
  return run([&] { return wire::paste_html(request); });
}

}  // namespace

EMSCRIPTEN_BINDINGS(notes_convert) {
  emscripten::function("ping", &ping);
  emscripten::function("import_file", &import_file);
  emscripten::function("export_file", &export_file);
  emscripten::function("paste_html", &paste_html);
}
