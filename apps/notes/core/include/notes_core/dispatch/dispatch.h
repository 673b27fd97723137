#pragma once
// The JSON front door of the notes engine: one request text in, one reply
// envelope out, never a stop.
#include <functional>
#include <string>
#include <string_view>

#include "notes_core/dispatch/request.h"
#include "notes_core/dispatch/response.h"
#include "notes_core/host/host.h"

namespace notes_core::dispatch {

inline constexpr std::string_view kVersion = "3.14159.0";

// Reads the request, sets the host clock from its "now", runs it and writes
// the envelope. Whatever escapes the host (a Panic, bad_alloc) is answered
// as "internal"; the host stays usable for the next call.
std::string dispatch_with(host::NotesHost& h, std::string_view text);

// One request against the host, without the envelope.
host::Result<Response> handle(host::NotesHost& h, Request req);
// The four file-import kinds of the JSON path.
host::Result<Response> import(host::NotesHost& h, Request req);

// The envelope of a failure that escaped a host operation.
std::string internal_error(std::string_view what);

// Runs `f` (which returns the reply text) and turns any exception into the
// "internal" envelope.
std::string guarded(const std::function<std::string()>& f);

namespace testing {
// Called just before every host operation of the dispatch and the binary
// entry points; tests throw from it to check that nothing stops.
void set_host_hook(std::function<void()> hook);
}  // namespace testing

namespace detail {
void host_hook();
}  // namespace detail

}  // namespace notes_core::dispatch
