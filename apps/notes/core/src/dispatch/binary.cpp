/*
 * Serves the host operations that take raw bytes: document snapshots, updates, backups, blobs and
 * framed imports. Each of them runs its body inside guarded, so an exception comes back as an
 * error reply, and calls the test hook just before its first host call. Replies are the same JSON
 * that dispatch produces, except that put_blob hands back the host's string bare.
 */
#include "notes_core/dispatch/binary.h"

#include "notes_core/dispatch/dispatch.h"
#include "notes_core/plan/frame.h"
#include "notes_core/plan/plan.h"

namespace notes_core::dispatch::binary {

namespace {

template <class T, class F>
std::string reply_or_error(host::Result<T> r, F&& make) {
  if (!r) return error_json(std::move(r).error());
  return to_json(Response(make(std::move(*r))));
}

template <class K>
host::ImportTarget file_target(const K& k) {
  return {k.notebook, k.parent, std::nullopt};
}

// Where an import request puts the imported content.
host::ImportTarget import_target(const Request& r) {
  if (const auto* k = std::get_if<ImportOneNote>(&r)) return {k->notebook, k->parent, k->id};
  if (const auto* k = std::get_if<ImportMarkdown>(&r)) return file_target(*k);
  if (const auto* k = std::get_if<ImportHtml>(&r)) return file_target(*k);
  // The last case relies on apply_import having checked is_import: std::get throws when the
  // request holds another kind.
  return file_target(std::get<ImportDocx>(r));
}

}  // namespace

std::string error_json(host::CoreError e) { return to_json(DispatchError::from(std::move(e))); }

std::string load_doc(host::NotesHost& h, std::string_view notebook, std::string_view doc, ByteView snapshot,
                     ByteView log) {
  return guarded([&] {
    detail::host_hook();
    return reply_or_error(h.load_doc(notebook, doc, snapshot, log),
                          [](auto w) { return reply::Loaded{std::move(w)}; });
  });
}

std::string import_updates(host::NotesHost& h, std::string_view doc, ByteView bytes) {
  return guarded([&] {
    detail::host_hook();
    return reply_or_error(h.import_updates(doc, bytes), [](auto r) { return reply::Imported{std::move(r)}; });
  });
}

std::string import_backup(host::NotesHost& h, ByteView archive) {
  return guarded([&] {
    detail::host_hook();
    auto r = h.import_backup(archive);
    if (!r) return error_json(std::move(r).error());
    // The id is read here, before r->first is moved into the reply below.
    auto tree = h.tree(r->first.id);
    if (!tree) return error_json(std::move(tree).error());
    return to_json(Response(reply::BackupImported{std::move(r->first), std::move(*tree), std::move(r->second)}));
  });
}

// Success and failure are both strings, so the Result tells them apart. The flag stays false on a
// host error and also when guarded catches an exception, so either one reaches the caller as Err
// with its error JSON.
base::Result<std::string, std::string> put_blob(host::NotesHost& h, std::string_view notebook, ByteView bytes) {
  bool ok = false;
  std::string out = guarded([&] {
    detail::host_hook();
    auto r = h.put_blob(notebook, bytes);
    if (!r) return error_json(std::move(r).error());
    ok = true;
    return std::move(*r);
  });
  if (!ok) return base::Err(std::move(out));
  return out;
}

// The request only names the target and the clock; the content comes from the frame, as a JSON
// plan plus records. Both are decoded before the hook and the host call, so a bad frame or plan
// changes no notebook.
std::string apply_import(host::NotesHost& h, std::string_view request, ByteView frame) {
  return guarded([&] {
    auto read = read_request(request);
    if (!read) return to_json(DispatchError{"bad_request", std::move(read).error().message});
    if (read->clock.now) h.now = *read->clock.now;
    if (!is_import(read->request)) return error_json(host::CoreError::bad_request("apply_import takes an import request"));
    auto decoded = plan::decode_frame(frame);
    if (!decoded) return error_json(std::move(decoded).error());
    auto read_plan = plan::read_import_plan(decoded->json);
    if (!read_plan) return error_json(host::CoreError::bad_request("import plan: " + read_plan.error().message));
    detail::host_hook();
    return reply_or_error(h.apply_import(import_target(read->request), std::move(*read_plan),
                                         std::move(decoded->records)),
                          [](const host::FileImported& f) { return reply::FileImported{file_import_members(f)}; });
  });
}

}  // namespace notes_core::dispatch::binary
