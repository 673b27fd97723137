#pragma once
// Commands that carry whole files: conversions, imports, blobs and
// backups; files through the system dialogs; printing the page.
#include "app_notes_lib/app.h"
#include "desktop_shell/shell.h"

namespace app_notes_lib {

// The dialog layer's folder picker (for `App::pick_folder`).
FolderPicker dialog_folder_picker(desktop_shell::Shell& shell);

namespace cmd {

// Conversions, imports, blobs and backups.
void export_backup(App&, const desktop_shell::InvocationPtr&);
void import_backup(App&, const desktop_shell::InvocationPtr&);
void apply_import(App&, const desktop_shell::InvocationPtr&);
void put_blob(App&, const desktop_shell::InvocationPtr&);
void blob_id(App&, const desktop_shell::InvocationPtr&);
void convert_import(App&, const desktop_shell::InvocationPtr&);
void convert_export(App&, const desktop_shell::InvocationPtr&);
void convert_paste_html(App&, const desktop_shell::InvocationPtr&);

// Files the user picks or names, and printing.
void open_file(App&, const desktop_shell::InvocationPtr&);
void save_file(App&, const desktop_shell::InvocationPtr&);
void print_webview(App&, const desktop_shell::InvocationPtr&);
void export_pdf(App&, const desktop_shell::InvocationPtr&);

}  // namespace cmd
}  // namespace app_notes_lib
