// The notes core as the page's WebAssembly module: one NotesHost per
// instance, made as the desktop start-up makes it.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "model_notes/page_doc.h"
#include "notes_core/dispatch/binary.h"
#include "notes_core/dispatch/dispatch.h"
#include "notes_core/effects.h"

namespace {

using emscripten::val;
using notes_core::host::NotesHost;
namespace dispatch = notes_core::dispatch;
namespace binary = notes_core::dispatch::binary;
using notes_wasm::Bytes;
using notes_wasm::bytes_in;
using notes_wasm::bytes_out;
using notes_wasm::thrown;

// Built on the first call and kept from then on, so a document loaded by one binding is there for
// the next one that uses the host.
NotesHost& host() {
  static auto h = std::make_unique<NotesHost>("desktop");
  return *h;
}

// Runs `f`; what escapes becomes the "internal" envelope, to be thrown.
template <class F>
val or_thrown(F&& f) {
  // Both handlers return the { thrown } object as an ordinary value, so the C++ frames unwind
  // normally before the page sees a failure.
  try {
    return f();
  } catch (const std::exception& e) {
    return thrown(dispatch::internal_error(e.what()));
  } catch (...) {
    return thrown(dispatch::internal_error("unknown failure"));
  }
}

// The trailing underscore keeps the name apart from the namespace alias dispatch above; the page
// still calls it as "dispatch".
std::string dispatch_(const std::string& request) { return dispatch::dispatch_with(host(), request); }

// Both arrays are copied into module memory before the host is called. The answer is the text from
// the binary layer, passed on as it is.
std::string load_doc(const std::string& notebook, const std::string& doc, const val& snapshot, const val& log) {
  Bytes s = bytes_in(snapshot);
  Bytes l = bytes_in(log);
  return binary::load_doc(host(), notebook, doc, s, l);
}

std::string import_updates(const std::string& doc, const val& bytes) {
  Bytes b = bytes_in(bytes);
  return binary::import_updates(host(), doc, b);
}

std::string import_backup(const val& archive) {
  Bytes b = bytes_in(archive);
  return binary::import_backup(host(), b);
}

std::string apply_import(const std::string& request, const val& frame) {
  Bytes b = bytes_in(frame);
  return binary::apply_import(host(), request, b);
}

val take_persist_effects() {
  try {
    return bytes_out(notes_core::effects::encode_effects(host().take_effects()));
  } catch (...) {
    // A failure answers an empty array, not a { thrown } object, so the result is a Uint8Array in
    // either case.
    return bytes_out({});
  }
}

val page_genesis() {
  try {
    return bytes_out(model_notes::page_genesis());
  } catch (...) {
    return bytes_out({});
  }
}

// Needs no host: the id is worked out from the given bytes alone.
std::string blob_id(const val& bytes) {
  Bytes b = bytes_in(bytes);
  return notes_core::effects::blob_id(b);
}

std::string ping() { return "Velkora Notes " + std::string(dispatch::kVersion); }

val put_blob(const std::string& notebook, const val& bytes) {
  Bytes b = bytes_in(bytes);
  auto r = binary::put_blob(host(), notebook, b);
  // This error is already text and goes out as it is, whereas host_call first turns a host error
  // into text with error_json.
  if (!r) return thrown(std::move(r).error());
  return val(*r);
}

// A host call whose failure is thrown as the error envelope.
template <class F, class Make>
val host_call(F&& f, Make&& make) {
  // f makes the host call and make turns its value into a JS one. Both run inside or_thrown, so an
  // exception from either becomes the internal envelope, while a returned error keeps its own.
  return or_thrown([&] {
    // Runs before the host is touched and inside the guard, so an exception from it is reported
    // like one from f.
    notes_core::dispatch::detail::host_hook();
    auto r = f();
    if (!r) return thrown(binary::error_json(std::move(r).error()));
    return make(*r);
  });
}

// Uses or_thrown directly, so host_hook() does not run here. Success is answered with null.
val rebind_device(const std::string& from, const std::string& to) {
  return or_thrown([&] {
    auto r = host().rebind_device(from, to);
    if (!r) return thrown(binary::error_json(std::move(r).error()));
    return val::null();
  });
}

// Unlike import_updates, this goes straight to the host, names the notebook, and throws its
// failures. Of the import result only the changed field crosses.
val import_remote(const std::string& notebook, const std::string& doc, const val& bytes) {
  Bytes b = bytes_in(bytes);
  return host_call([&] { return host().import_updates(doc, b, notebook); },
                   [](const notes_core::host::ImportResult& r) { return val(r.changed); });
}

// The lambda refers to doc and v by reference, which holds because host_call runs it before
// returning.
val export_updates(const std::string& doc, const val& from) {
  Bytes v = bytes_in(from);
  return host_call([&] { return host().export_updates(doc, v); }, [](const Bytes& b) { return bytes_out(b); });
}

// Records: a u32 little-endian length, then the bytes, per update.
val export_update_chunks(const std::string& doc, const val& from, double max_bytes) {
  Bytes v = bytes_in(from);
  return host_call([&] { return host().export_update_chunks(doc, v, static_cast<std::size_t>(max_bytes)); },
                   [](const std::vector<Bytes>& chunks) {
                     // Joins the chunks into one array so that they cross in a single copy. Chunks
                     // of 3 and 5 bytes give 4 + 3 + 4 + 5 = 16 bytes; no chunks give an empty
                     // array.
                     Bytes out;
                     for (const auto& c : chunks) notes_core::effects::append_log_record(out, c);
                     return bytes_out(out);
                   });
}

val version_vector(const std::string& doc) {
  return host_call([&] { return host().version_vector(doc); }, [](const Bytes& b) { return bytes_out(b); });
}

val export_backup(const std::string& notebook, const val& records) {
  Bytes b = bytes_in(records);
  // The page sends the records joined in one array; split_log takes them apart again and only its
  // records are handed on.
  return host_call([&] { return host().export_backup(notebook, notes_core::effects::split_log(b).records); },
                   [](const Bytes& r) { return bytes_out(r); });
}

}  // namespace

// The quoted names are what the page calls, so a C++ function can be renamed freely but a string
// here cannot without changing its callers.
EMSCRIPTEN_BINDINGS(notes_core) {
  emscripten::function("dispatch", &dispatch_);
  emscripten::function("load_doc", &load_doc);
  emscripten::function("import_updates", &import_updates);
  emscripten::function("import_backup", &import_backup);
  emscripten::function("apply_import", &apply_import);
  emscripten::function("take_persist_effects", &take_persist_effects);
  emscripten::function("page_genesis", &page_genesis);
  emscripten::function("blob_id", &blob_id);
  emscripten::function("ping", &ping);
  emscripten::function("put_blob", &put_blob);
  emscripten::function("rebind_device", &rebind_device);
  emscripten::function("import_remote", &import_remote);
  emscripten::function("export_updates", &export_updates);
  emscripten::function("export_update_chunks", &export_update_chunks);
  emscripten::function("version_vector", &version_vector);
  emscripten::function("export_backup", &export_backup);
}
