// Whole files between the page and the converters and the notes engine:
// conversions on the blocking pool with no lock, the engine's imports,
// blobs and backups under its lock around one host call.
#include "app_notes_lib/dialogs.h"
#include "app_notes_lib/file_commands.h"
#include "command_body.h"
#include "notes_core/dispatch/binary.h"
#include "notes_core/effects.h"
#include "notes_core/plan/wire.h"

namespace app_notes_lib::cmd {

using desktop_shell::InvocationPtr;
using notes_core::effects::ByteView;
using notes_core::effects::Bytes;
namespace binary = notes_core::dispatch::binary;
namespace wire = notes_core::plan::convert::wire;

namespace {

// A converter's outcome: its bytes, or its error envelope as the rejection.
using Converted = base::Result<Bytes, ShellError>;
// Takes r by value and moves the value or the error out of it, so a large converted file is handed
// on without a second copy. The error text is wrapped as it stands.
Converted converted(base::Result<Bytes, std::string> r) {
  if (!r) return base::Err(ShellError::message(std::move(r).error()));
  return std::move(*r);
}

// Each converter command ends here with a single call, so its invocation is either resolved with
// bytes or rejected, never both.
void answer(const InvocationPtr& inv, const Converted& r) {
  if (r) {
    inv->resolve_bytes(to_string(*r));
  } else {
    reject(inv, r.error());
  }
}

}  // namespace

void export_backup(App& app, const InvocationPtr& inv) {
  auto a = framed<Nb>(inv);
  // The bare return relies on framed having already rejected the invocation; nothing after this
  // point would answer it.
  if (!a) return;
  // A cut record would leave its blob out of a backup reported as saved.
  auto blobs = notes_core::effects::split_log(view(a->payload));
  // The records must account for the whole payload: if 100 bytes arrive and the complete records
  // end at byte 90, used is 90 and the backup is refused before the engine is asked.
  if (blobs.used != a->payload.size()) {
    reject(inv, ShellError::bad_args("bad blob records"));
    return;
  }
  auto archive = with_host(app, [&](auto& h) { return h.export_backup(a->args.notebook, blobs.records); });
  if (!archive) {
    reject(inv, ShellError::message(binary::error_json(std::move(archive).error())));
    return;
  }
  inv->resolve_bytes(to_string(*archive));
}

void import_backup(App& app, const InvocationPtr& inv) {
  auto a = framed<NoArgs>(inv);
  if (!a) return;
  // There is no reject branch here or in apply_import: whatever text the binary layer returns,
  // failure included, becomes the resolved reply.
  std::string reply = with_host(app, [&](auto& h) { return binary::import_backup(h, view(a->payload)); });
  inv->resolve_json(json_text(reply));
}

void apply_import(App& app, const InvocationPtr& inv) {
  auto a = framed<Req>(inv);
  if (!a) return;
  std::string reply =
      with_host(app, [&](auto& h) { return binary::apply_import(h, a->args.request, view(a->payload)); });
  inv->resolve_json(json_text(reply));
}

void put_blob(App& app, const InvocationPtr& inv) {
  auto a = framed<Nb>(inv);
  if (!a) return;
  auto id = with_host(app, [&](auto& h) { return binary::put_blob(h, a->args.notebook, view(a->payload)); });
  // Unlike the imports, this call returns a result, so a failure rejects the invocation and only
  // an id resolves it.
  if (!id) {
    reject(inv, ShellError::message(std::move(id).error()));
    return;
  }
  inv->resolve_json(json_text(*id));
}

// Works from the payload alone and uses no app state, so it takes no lock and needs no open
// notebook.
void blob_id(App&, const InvocationPtr& inv) {
  auto a = framed<NoArgs>(inv);
  if (!a) return;
  inv->resolve_json(json_text(notes_core::effects::blob_id(view(a->payload))));
}

void convert_import(App& app, const InvocationPtr& inv) {
  auto a = framed<Req>(inv);
  if (!a) return;
  // The request and the bytes move into the job, and the view is made inside it over the job's own
  // string. Do not read a->args.request or a->payload after this line.
  answer(inv, blocking(*app.shell, [request = std::move(a->args.request), bytes = std::move(a->payload)] {
           return converted(wire::import_file(request, view(bytes)));
         }));
}

void convert_export(App& app, const InvocationPtr& inv) {
  auto a = framed<Req>(inv);
  if (!a) return;
  answer(inv, blocking(*app.shell, [request = std::move(a->args.request), records = std::move(a->payload)] {
           return converted(wire::export_(request, view(records)));
         }));
}

void convert_paste_html(App& app, const InvocationPtr& inv) {
  // The HTML travels inside the JSON request, so this command reads plain JSON arguments instead
  // of a frame with a payload.
  auto a = JsonArgs::read(inv);
  if (!a) return;
  auto request = a->text("request");
  if (!request) return;
  answer(inv, blocking(*app.shell, [request = std::move(*request)] { return converted(wire::paste_html(request)); }));
}

}  // namespace app_notes_lib::cmd
