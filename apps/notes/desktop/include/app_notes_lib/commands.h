#pragma once
// The command table: every command the page can call, in a fixed order,
// with where its body runs. A row without a body is answered like an
// unknown name until its body lands.
#include <span>
#include <string_view>

#include "app_notes_lib/app.h"
#include "desktop_shell/shell.h"

namespace app_notes_lib {

// Where a body runs: inside the handler on the delivering thread, or as
// one task on the shell's runtime (which may await the blocking pool).
enum class Runs { AtOnce, Task };

using CommandBody = void (*)(App&, const desktop_shell::InvocationPtr&);

struct Command {
  std::string_view name;
  Runs runs;
  CommandBody body;  // null: not built in this program yet
};

std::span<const Command> command_table();

// Answers true when the name is a command with a body; the call is then
// answered, at once or from its task. False leaves the call to the shell,
// which rejects it with "Command <name> not found".
bool command_handler(App& app, const desktop_shell::InvocationPtr& inv);

// One function per command, grouped by family. Each reads its arguments
// before it touches any state and answers the call exactly once.
namespace cmd {

// The shell's own: start-up, self-test, close, restart, launch files.
void ping(App&, const desktop_shell::InvocationPtr&);
void smoke_report(App&, const desktop_shell::InvocationPtr&);
void notes_reset(App&, const desktop_shell::InvocationPtr&);
void page_genesis(App&, const desktop_shell::InvocationPtr&);
void relay_get(App&, const desktop_shell::InvocationPtr&);
void relay_set(App&, const desktop_shell::InvocationPtr&);
void restart(App&, const desktop_shell::InvocationPtr&);
void close_now(App&, const desktop_shell::InvocationPtr&);
void take_launch_files(App&, const desktop_shell::InvocationPtr&);

// The notes engine's documents and updates.
void dispatch(App&, const desktop_shell::InvocationPtr&);
void load_doc(App&, const desktop_shell::InvocationPtr&);
void import_updates(App&, const desktop_shell::InvocationPtr&);
void import_remote(App&, const desktop_shell::InvocationPtr&);
void export_updates(App&, const desktop_shell::InvocationPtr&);
void export_update_chunks(App&, const desktop_shell::InvocationPtr&);
void version_vector(App&, const desktop_shell::InvocationPtr&);
void take_persist_effects(App&, const desktop_shell::InvocationPtr&);

// The notebook store and the settings.
void store_apply(App&, const desktop_shell::InvocationPtr&);
void store_load(App&, const desktop_shell::InvocationPtr&);
void store_blobs(App&, const desktop_shell::InvocationPtr&);
void store_get_blob(App&, const desktop_shell::InvocationPtr&);
void store_forget(App&, const desktop_shell::InvocationPtr&);
void store_clear(App&, const desktop_shell::InvocationPtr&);
void store_folders(App&, const desktop_shell::InvocationPtr&);
void meta_get(App&, const desktop_shell::InvocationPtr&);
void meta_set(App&, const desktop_shell::InvocationPtr&);

// Notebook folders and the recent list.
void notebook_pick_location(App&, const desktop_shell::InvocationPtr&);
void notebook_open_folder(App&, const desktop_shell::InvocationPtr&);
void notebook_open_recent(App&, const desktop_shell::InvocationPtr&);
void notebook_touch(App&, const desktop_shell::InvocationPtr&);
void notebook_path(App&, const desktop_shell::InvocationPtr&);
void recent_list(App&, const desktop_shell::InvocationPtr&);

}  // namespace cmd
}  // namespace app_notes_lib
