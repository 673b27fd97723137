#pragma once
// The byte entry points: stored documents, page updates, backups, blobs and
// import frames in; the reply envelope out.
#include <string>
#include <string_view>

#include "base/result.h"
#include "notes_core/effects.h"
#include "notes_core/host/host.h"

namespace notes_core::dispatch::binary {

using effects::ByteView;

std::string load_doc(host::NotesHost& h, std::string_view notebook, std::string_view doc, ByteView snapshot,
                     ByteView log);
std::string import_updates(host::NotesHost& h, std::string_view doc, ByteView bytes);
std::string import_backup(host::NotesHost& h, ByteView archive);
// The blob id, or the error envelope.
base::Result<std::string, std::string> put_blob(host::NotesHost& h, std::string_view notebook, ByteView bytes);
std::string apply_import(host::NotesHost& h, std::string_view request, ByteView frame);
std::string error_json(host::CoreError e);

}  // namespace notes_core::dispatch::binary
