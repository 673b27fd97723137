// The sync core's functions of the page's module: one SyncCore per instance,
// so every key stays in the module's memory. A failure is thrown as its
// message (post.js throws the text of { thrown }).
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "bytes.h"
#include "notes_core/effects.h"
#include "notes_sync/core.h"

namespace {

using emscripten::val;
using notes_sync::SyncCore;
using notes_sync::SyncResult;
using notes_wasm::Bytes;
using notes_wasm::bytes_in;
using notes_wasm::bytes_out;
using notes_wasm::thrown;

// Built on first use and shared by the bindings below, so a device loaded by one call is the one
// later calls work with.
SyncCore& core() {
  static SyncCore c;
  return c;
}

// JS numbers to unsigned integers: negative or NaN as 0, too large as the maximum.
template <class U>
U unsigned_of(double d) {
  // Written as a negated comparison because comparisons with NaN are false: NaN lands here and
  // never reaches the cast, which is undefined for it.
  if (!(d > 0)) return 0;
  // One past the maximum, as a power of two that a double holds exactly. For 32 bits this is
  // 4294967296, so 4294967295.5 still passes and truncates to 4294967295. For 64 bits the maximum
  // itself already rounds up to 2^64 and adding 1 changes nothing.
  constexpr double limit = static_cast<double>(std::numeric_limits<U>::max()) + 1.0;
  if (d >= limit) return std::numeric_limits<U>::max();
  return static_cast<U>(d);
}
std::uint64_t u64(double d) { return unsigned_of<std::uint64_t>(d); }

// Lists of envelopes (and the share's JSON with its genesis) cross as
// records: a u32 little-endian length, then the bytes.
val records_out(const std::vector<Bytes>& items) {
  // Items of 3 and 0 bytes give 4 + 3 + 4 = 11 bytes, so an empty item keeps its place; an empty
  // list gives an empty array.
  Bytes out;
  for (const Bytes& b : items) notes_core::effects::append_log_record(out, b);
  return bytes_out(out);
}

// Overloads that choose the JS form of a result for answer(). They must stay above that template:
// argument-dependent lookup would not find them here for standard library types.
val out(const Bytes& b) { return bytes_out(b); }
val out(const std::string& s) { return val(s); }
val out(std::uint32_t n) { return val(n); }
val out(const std::vector<Bytes>& items) { return records_out(items); }
val out(const notes_sync::ShareCreated& made) {
  // The order is part of the format: the JSON comes first, then the genesis. The JSON is copied
  // into bytes so that both fit one list.
  return records_out({Bytes(made.json.begin(), made.json.end()), made.genesis});
}

// Maps a core result to what the page receives: an error becomes { thrown } with its message, a
// void success undefined, and other values go through out().
template <class T>
val answer(SyncResult<T> r) {
  if (!r) return thrown(r.error().to_string());
  // Has to be decided at compile time, because a void result has no value to pass to out().
  if constexpr (std::is_void_v<T>) {
    return val::undefined();
  } else {
    return out(*r);
  }
}

// Runs `f`; a failure below the core (memory, a fatal stop) is thrown as its text.
template <class F>
val guarded(F&& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    return thrown(e.what());
  } catch (...) {
    return thrown("unknown failure");
  }
}

// A macro, so that the expression is evaluated inside guarded's try block; as a plain function
// argument it would run before the guard was entered. The lambda captures by reference and is
// called at once, so the binding's locals are still alive.
#define SYNC_CALL(expr) guarded([&] { return answer(expr); })

val device_create() {
  // device_create answers plain bytes with no error to unpack, so it skips answer(); only an
  // exception can turn into { thrown }.
  return guarded([] { return bytes_out(core().device_create()); });
}
val device_load(const val& record) {
  Bytes r = bytes_in(record);
  return SYNC_CALL(core().device_load(r));
}
val book_load(const val& bytes) {
  Bytes b = bytes_in(bytes);
  return SYNC_CALL(core().book_load(b));
}
val book_save(const std::string& nb) { return SYNC_CALL(core().book_save(nb)); }
val book_forget(const std::string& nb) { return SYNC_CALL(core().book_forget(nb)); }
val set_local_id(const std::string& nb, const std::string& id) { return SYNC_CALL(core().set_local_id(nb, id)); }
val share_create(const std::string& local_id, const std::string& name) {
  return SYNC_CALL(core().share_create(local_id, name));
}
// The time comes from the page as a double and loses its fraction: 1700000000000.7 becomes
// 1700000000000.
val join_start(const std::string& fragment, double now) { return SYNC_CALL(core().join_start(fragment, u64(now))); }
val join_request(const std::string& nb, const std::string& name, double now) {
  return SYNC_CALL(core().join_request(nb, name, u64(now)));
}
val status(const std::string& nb) { return SYNC_CALL(core().status(nb)); }
val doc_id(const std::string& nb, const std::string& id) { return SYNC_CALL(core().doc_id(nb, id)); }
val blob_doc_id(const std::string& nb, const std::string& id) { return SYNC_CALL(core().blob_doc_id(nb, id)); }
val subscribe(const std::string& nb, const std::string& docs) { return SYNC_CALL(core().subscribe(nb, docs)); }
val publish(double tag, const val& envelope) {
  Bytes e = bytes_in(envelope);
  // The tag is limited to 32 bits: -1 becomes 0 and 5000000000 becomes 4294967295. As with
  // device_create, the bytes come back without a result to unpack.
  return guarded([&] { return bytes_out(core().publish(unsigned_of<std::uint32_t>(tag), e)); });
}
val fetch_blob(const std::string& nb, const std::string& blob) { return SYNC_CALL(core().fetch_blob(nb, blob)); }
val stop_sharing(const std::string& nb, double now) { return SYNC_CALL(core().stop_sharing(nb, u64(now))); }
// covers crosses as a double, which holds whole numbers exactly only up to 2^53.
val seal_doc(const std::string& nb, const std::string& id, double covers, const val& update) {
  Bytes u = bytes_in(update);
  return SYNC_CALL(core().seal_doc(nb, id, u64(covers), u));
}
val seal_blob(const std::string& nb, const std::string& blob, const val& data) {
  Bytes d = bytes_in(data);
  return SYNC_CALL(core().seal_blob(nb, blob, d));
}
val seal_presence(const std::string& nb, const val& payload) {
  Bytes p = bytes_in(payload);
  return SYNC_CALL(core().seal_presence(nb, p));
}
val reencrypt(const std::string& nb, const val& envelope) {
  Bytes e = bytes_in(envelope);
  return SYNC_CALL(core().reencrypt(nb, e));
}
val envelope_epoch(const val& envelope) {
  Bytes e = bytes_in(envelope);
  // Called on the class, not on core(), so it reads the envelope without any loaded device or
  // notebook.
  return SYNC_CALL(SyncCore::envelope_epoch(e));
}
val invite_create(const std::string& nb, const std::string& role, const std::string& hint, double now) {
  return SYNC_CALL(core().invite_create(nb, role, hint, u64(now)));
}
val admit(const std::string& nb, const std::string& invite) { return SYNC_CALL(core().admit(nb, invite)); }
val decline(const std::string& nb, const std::string& invite) { return SYNC_CALL(core().decline(nb, invite)); }
// Bound to the page as "sync_remove", unlike its neighbours, whose names differ only by the
// prefix.
val remove_member(const std::string& nb, const std::string& device) { return SYNC_CALL(core().remove(nb, device)); }
val set_role(const std::string& nb, const std::string& device, const std::string& role) {
  return SYNC_CALL(core().set_role(nb, device, role));
}
// Never throws: every failure is an event.
std::string handle(const std::string& nb, const val& frame, double now) {
  // Declared outside the try block, which covers only the copy, so the frame is still there for
  // the core call below.
  Bytes f;
  try {
    f = bytes_in(frame);
  } catch (...) {
    // Has the shape of an event, so the page can treat a frame that could not be copied in like
    // other events.
    return R"({"type":"invalid","reason":"out of memory"})";
  }
  // The core's text is returned as it stands; it does not pass through answer() or guarded().
  return core().handle(nb, f, u64(now));
}
val take_payload() {
  try {
    return bytes_out(core().take_payload());
  } catch (...) {
    // An empty array stands for a failure here, so the page gets a Uint8Array and no { thrown }
    // object.
    return bytes_out({});
  }
}

#undef SYNC_CALL

}  // namespace

// These names join those of core/binding.cpp on the same module object, and the sync_ prefix keeps
// the two sets apart.
EMSCRIPTEN_BINDINGS(notes_sync) {
  using emscripten::function;
  function("sync_device_create", &device_create);
  function("sync_device_load", &device_load);
  function("sync_book_load", &book_load);
  function("sync_book_save", &book_save);
  function("sync_book_forget", &book_forget);
  function("sync_set_local_id", &set_local_id);
  function("sync_share_create", &share_create);
  function("sync_join_start", &join_start);
  function("sync_join_request", &join_request);
  function("sync_status", &status);
  function("sync_doc_id", &doc_id);
  function("sync_blob_doc_id", &blob_doc_id);
  function("sync_subscribe", &subscribe);
  function("sync_publish", &publish);
  function("sync_fetch_blob", &fetch_blob);
  function("sync_stop_sharing", &stop_sharing);
  function("sync_seal_doc", &seal_doc);
  function("sync_seal_blob", &seal_blob);
  function("sync_seal_presence", &seal_presence);
  function("sync_reencrypt", &reencrypt);
  function("sync_envelope_epoch", &envelope_epoch);
  function("sync_invite_create", &invite_create);
  function("sync_admit", &admit);
  function("sync_decline", &decline);
  function("sync_remove", &remove_member);
  function("sync_set_role", &set_role);
  function("sync_handle", &handle);
  function("sync_take_payload", &take_payload);
}
