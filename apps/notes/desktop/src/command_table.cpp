/*
 * Maps command names to the functions that serve them and starts the right one for an incoming
 * call. command_handler searches the fixed table by name, then either runs the body in place or
 * hands it to the shell as a task, as the row's mode says. Its result tells the caller whether the
 * command was taken, not how it ended.
 */
#include <array>

#include "app_notes_lib/commands.h"
#include "app_notes_lib/device_keys_commands.h"
#include "app_notes_lib/secret_commands.h"
#include "app_notes_lib/file_commands.h"

namespace app_notes_lib {

namespace {

using enum Runs;

// One row per command, in this order for good; a row's body is filled in
// where its family lands.
constexpr std::array<Command, 53> kTable{{
    {"ping", AtOnce, cmd::ping},
    {"smoke_report", Task, cmd::smoke_report},
    // A task, so the event loop never waits for the engine's lock.
    {"notes_reset", Task, cmd::notes_reset},
    {"dispatch", Task, cmd::dispatch},
    {"load_doc", Task, cmd::load_doc},
    {"import_updates", Task, cmd::import_updates},
    {"rebind_device", Task, cmd::rebind_device},
    {"import_remote", Task, cmd::import_remote},
    {"export_updates", Task, cmd::export_updates},
    {"export_update_chunks", Task, cmd::export_update_chunks},
    {"version_vector", Task, cmd::version_vector},
    {"take_persist_effects", Task, cmd::take_persist_effects},
    {"page_genesis", AtOnce, cmd::page_genesis},
    {"export_backup", Task, cmd::export_backup},
    {"import_backup", Task, cmd::import_backup},
    {"apply_import", Task, cmd::apply_import},
    {"put_blob", Task, cmd::put_blob},
    {"blob_id", Task, cmd::blob_id},
    {"convert_import", Task, cmd::convert_import},
    {"convert_export", Task, cmd::convert_export},
    {"convert_paste_html", Task, cmd::convert_paste_html},
    {"store_apply", Task, cmd::store_apply},
    {"store_load", Task, cmd::store_load},
    {"store_blobs", Task, cmd::store_blobs},
    {"store_get_blob", Task, cmd::store_get_blob},
    {"store_forget", Task, cmd::store_forget},
    {"store_clear", Task, cmd::store_clear},
    {"store_folders", Task, cmd::store_folders},
    {"meta_get", Task, cmd::meta_get},
    {"meta_set", Task, cmd::meta_set},
    {"device_keys_get", Task, cmd::device_keys_get},
    {"device_keys_set", Task, cmd::device_keys_set},
    {"device_keys_info", AtOnce, cmd::device_keys_info},
    {"notebook_pick_location", Task, cmd::notebook_pick_location},
    {"notebook_open_folder", Task, cmd::notebook_open_folder},
    {"notebook_open_recent", Task, cmd::notebook_open_recent},
    {"notebook_touch", Task, cmd::notebook_touch},
    {"notebook_path", Task, cmd::notebook_path},
    {"recent_list", Task, cmd::recent_list},
    {"open_file", Task, cmd::open_file},
    {"save_file", Task, cmd::save_file},
    {"print_webview", AtOnce, cmd::print_webview},
    {"export_pdf", Task, cmd::export_pdf},
    {"relay_get", AtOnce, cmd::relay_get},
    {"relay_set", Task, cmd::relay_set},
    {"restart", AtOnce, cmd::restart},
    {"ai_host_set", Task, cmd::ai_host_set},
    {"ai_key_info", AtOnce, cmd::ai_key_info},
    {"close_now", AtOnce, cmd::close_now},
    {"connector_secret_get", Task, cmd::connector_secret_get},
    {"connector_secret_set", Task, cmd::connector_secret_set},
    {"connector_secret_delete", Task, cmd::connector_secret_delete},
    {"take_launch_files", Task, cmd::take_launch_files},
}};

}  // namespace

// The table is constant and has static storage, so the span stays valid for the whole run and can
// be read from several threads without a lock.
std::span<const Command> command_table() { return kTable; }

// False means the name is unknown or its row has no body, and in both cases nothing was started.
// True means the body has run or was handed over; the outcome is left to the body, which gets the
// invocation.
bool command_handler(App& app, const desktop_shell::InvocationPtr& inv) {
  const std::string& name = inv->command();
  for (const Command& c : kTable) {
    // Names must match exactly, including case. The first match ends the search, so a second row
    // with the same name would not be reached.
    if (c.name != name) continue;
    // Tested before the mode is looked at, so neither path can call a null body.
    if (c.body == nullptr) return false;
    if (c.runs == AtOnce) {
      // Runs on the caller's thread and finishes before this function returns, so a slow body here
      // holds up the caller. Work that may wait belongs in a Task row.
      c.body(app, inv);
    } else {
      CommandBody body = c.body;
      // The task keeps its own copy of inv, since it may run after this function has returned. The
      // app is captured by reference, so it must outlive the spawned tasks, and app.shell must be
      // set before the first such call. For example, ping is done when true is returned, while
      // dispatch may not have begun.
      app.shell->spawn(inv, [&app, inv, body] { body(app, inv); });
    }
    return true;
  }
  return false;
}

}  // namespace app_notes_lib
