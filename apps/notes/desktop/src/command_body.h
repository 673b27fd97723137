// Reading a command's body and calling the host, shared by the command files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app_notes_lib/app.h"
#include "app_notes_lib/args.h"
#include "desktop_shell/shell.h"
#include "notes_core/effects.h"

namespace app_notes_lib::cmd {

inline Body body_of(const desktop_shell::InvocationPtr& inv) {
  return inv->body_is_bytes() ? Body::bytes(inv->body()) : Body::json(inv->body());
}

// The framed arguments, or none after rejecting the call.
template <class T>
std::optional<Framed<T>> framed(const desktop_shell::InvocationPtr& inv) {
  auto read = args<T>(body_of(inv));
  if (!read) {
    reject(inv, read.error());
    return std::nullopt;
  }
  return std::move(*read);
}

inline notes_core::effects::ByteView view(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string to_string(const notes_core::effects::Bytes& b) { return std::string(b.begin(), b.end()); }

// Runs `op` on the host under the engine's lock.
template <class F>
auto with_host(App& app, F op) {
  StateLock lock(app.notes.mutex, Held::Notes);
  return op(*app.notes.host);
}

}  // namespace app_notes_lib::cmd
