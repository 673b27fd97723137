// The notes engine's documents and updates: read the arguments, hold the
// engine's lock around one host operation, shape the reply after it.
#include "app_notes_lib/commands.h"
#include "command_body.h"
#include "notes_core/dispatch/binary.h"
#include "notes_core/dispatch/dispatch.h"

namespace app_notes_lib::cmd {

using desktop_shell::InvocationPtr;
using notes_core::effects::ByteView;

namespace {

// Takes the error by value so callers can move it in; the rejection carries the engine's error
// encoded as JSON text.
void reject_core(const InvocationPtr& inv, notes_core::host::CoreError e) {
  reject(inv, ShellError::message(notes_core::dispatch::binary::error_json(std::move(e))));
}

}  // namespace

void dispatch(App& app, const InvocationPtr& inv) {
  auto a = JsonArgs::read(inv);
  if (!a) return;
  auto request = a->text("request");
  if (!request) return;
  // A request that was read is always resolved: an engine failure is part of the reply text, not a
  // rejection.
  std::string reply = with_host(app, [&](auto& h) { return notes_core::dispatch::dispatch_with(h, *request); });
  inv->resolve_json(json_text(reply));
}

// The payload is a pair: a 4-byte little-endian length n, n bytes of snapshot, and the log as the
// rest. With 12 bytes starting 05 00 00 00, n is 5, the snapshot is bytes 4 to 8 and the log is
// the last 3. Either part may be empty here.
void load_doc(App& app, const InvocationPtr& inv) {
  auto a = framed<NbDoc>(inv);
  if (!a) return;
  const std::string& p = a->payload;
  std::uint32_t n = 0;
  // The cast to an unsigned byte comes first, since a negative char would set all the higher bits
  // of n. The bound on i keeps a short payload from being read past its end.
  for (std::size_t i = 0; i < 4 && i < p.size(); ++i) n |= std::uint32_t(static_cast<std::uint8_t>(p[i])) << (8 * i);
  // The size test must come first, because p.size() - 4 would wrap round for a shorter payload.
  // Subtracting also avoids computing 4 + n, which could overflow where size_t has 32 bits.
  if (p.size() < 4 || p.size() - 4 < n) {
    reject(inv, ShellError::bad_args("short pair"));
    return;
  }
  // These views borrow from a->payload, so a must stay alive and unchanged until the host call
  // returns.
  ByteView all = view(p);
  ByteView snapshot = all.subspan(4, n);
  ByteView log = all.subspan(4 + std::size_t(n));
  std::string reply = with_host(app, [&](auto& h) {
    return notes_core::dispatch::binary::load_doc(h, a->args.notebook, a->args.doc, snapshot, log);
  });
  inv->resolve_json(json_text(reply));
}

void import_updates(App& app, const InvocationPtr& inv) {
  auto a = framed<Doc>(inv);
  if (!a) return;
  std::string reply = with_host(app, [&](auto& h) {
    return notes_core::dispatch::binary::import_updates(h, a->args.doc, view(a->payload));
  });
  inv->resolve_json(json_text(reply));
}

// Differs from import_updates in that it passes the notebook along with the document, calls the
// host directly, rejects on failure and tells the page only whether anything changed.
void import_remote(App& app, const InvocationPtr& inv) {
  auto a = framed<NbDoc>(inv);
  if (!a) return;
  auto r = with_host(app, [&](auto& h) { return h.import_updates(a->args.doc, view(a->payload), a->args.notebook); });
  if (!r) return reject_core(inv, std::move(r.error()));
  inv->resolve_json(r->changed ? "true" : "false");
}

void export_updates(App& app, const InvocationPtr& inv) {
  auto a = framed<Doc>(inv);
  if (!a) return;
  // The result is checked and converted to reply bytes after with_host has returned, so that work
  // does not lengthen the time the lock is held.
  auto r = with_host(app, [&](auto& h) { return h.export_updates(a->args.doc, view(a->payload)); });
  if (!r) return reject_core(inv, std::move(r.error()));
  inv->resolve_bytes(to_string(*r));
}

void export_update_chunks(App& app, const InvocationPtr& inv) {
  auto a = framed<DocChunks>(inv);
  if (!a) return;
  // The page's max_bytes goes to the host unchanged apart from the cast; no limit is applied here.
  // The chunks go back as separate records, so their boundaries survive in one reply.
  auto r = with_host(app, [&](auto& h) {
    return h.export_update_chunks(a->args.doc, view(a->payload), static_cast<std::size_t>(a->args.max_bytes));
  });
  if (!r) return reject_core(inv, std::move(r.error()));
  resolve_records(inv, *r);
}

void version_vector(App& app, const InvocationPtr& inv) {
  auto a = JsonArgs::read(inv);
  if (!a) return;
  auto doc = a->text("doc");
  if (!doc) return;
  // Needs no payload, hence the JSON arguments, yet the answer is raw bytes like that of
  // export_updates.
  auto r = with_host(app, [&](auto& h) { return h.version_vector(*doc); });
  if (!r) return reject_core(inv, std::move(r.error()));
  inv->resolve_bytes(to_string(*r));
}

void take_persist_effects(App& app, const InvocationPtr& inv) {
  // No arguments are read. The effects are taken out under the lock as a value of their own, and
  // encoding them happens after it is released.
  auto taken = with_host(app, [](auto& h) { return h.take_effects(); });
  inv->resolve_bytes(to_string(notes_core::effects::encode_effects(taken)));
}

}  // namespace app_notes_lib::cmd
