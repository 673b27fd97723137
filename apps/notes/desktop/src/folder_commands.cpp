// Notebook folders and the recent list. No lock is held while a picker is
// open; the registry's lock may be held while the recent list's is taken,
// never the other way round.
#include <nlohmann/json.hpp>

#include "app_notes_lib/commands.h"

namespace app_notes_lib::cmd {

using desktop_shell::InvocationPtr;
namespace fs = std::filesystem;

namespace {

// The folder the user chose, none when cancelled, or the failure.
base::Result<std::optional<fs::path>, ShellError> pick(App& app, const InvocationPtr& inv,
                                                       const std::optional<DialogText>& dialog, const fs::path& start) {
  FolderPick request;
  request.window_label = inv->window_label();
  if (dialog) request.title = dialog->title;
  std::error_code ec;
  // The start folder is only a hint: if it does not exist, the picker opens without one instead of
  // failing.
  if (fs::is_directory(start, ec)) request.start = start;
  if (!app.pick_folder) return base::Err(ShellError::message("no folder picker in this program"));
  // The job gets its own copy of the request and uses app by reference, which holds because this
  // call waits for the answer.
  auto answer = app.shell->runtime().blocking([&app, request] { return app.pick_folder(request); });
  // This is a failure of the job itself; the picker's own error, or an empty choice, is inside the
  // value returned below.
  if (!answer) return base::Err(ShellError::task(answer.error()));
  return std::move(*answer);
}

// Returns a copy so that the lock ends here and callers can open a picker without holding it.
fs::path copy_notes_root(App& app) {
  StateLock lock(app.folders->mutex, Held::Folders);
  return app.folders->folders.notes_root();
}

// Gives the path as text of its own, not an iterator, since the registry may change as soon as the
// lock is released. Empty means the id is not registered.
std::optional<std::string> registered_path(App& app, const std::string& id) {
  StateLock lock(app.folders->mutex, Held::Folders);
  const auto& reg = app.folders->folders.registry();
  auto it = reg.find(id);
  if (it == reg.end()) return std::nullopt;
  return path_text(it->second);
}

}  // namespace

void notebook_pick_location(App& app, const InvocationPtr& inv) {
  auto a = JsonArgs::read(inv);
  if (!a) return;
  auto dialog = a->dialog("dialog");
  if (!dialog) return;
  fs::path root = copy_notes_root(app);
  std::error_code ec;
  // Creates the root so that the picker can start in it. A failure is ignored because pick drops a
  // start folder that is not there.
  fs::create_directories(root, ec);
  auto chosen = pick(app, inv, *dialog, root);
  if (!chosen) return reject(inv, chosen.error());
  {
    StateLock lock(app.folders->mutex, Held::Folders);
    // A cancelled dialog stores an empty choice and so clears an earlier one. The page learns only
    // true or false; the path itself stays in the registry.
    app.folders->folders.picked_location() = *chosen;
  }
  inv->resolve_json(*chosen ? "true" : "false");
}

void notebook_open_folder(App& app, const InvocationPtr& inv) {
  auto a = JsonArgs::read(inv);
  if (!a) return;
  auto dialog = a->dialog("dialog");
  if (!dialog) return;
  auto chosen = pick(app, inv, *dialog, copy_notes_root(app));
  if (!chosen) return reject(inv, chosen.error());
  if (!*chosen) return inv->resolve_json("null");
  // Filled under the lock and used after it, so recording the folder and answering the page do not
  // hold up other registry users.
  FolderResult<OpenedFolder> opened;
  {
    StateLock lock(app.folders->mutex, Held::Folders);
    opened = app.folders->folders.open_folder(**chosen);
  }
  if (!opened) return reject_folder(inv, opened.error());
  app.session->record(*opened);
  inv->resolve_json(opened->to_json());
}

// Opens a path only if the recent list already contains it, so the page cannot use this command to
// open a folder of its own choosing.
void notebook_open_recent(App& app, const InvocationPtr& inv) {
  auto a = JsonArgs::read(inv);
  if (!a) return;
  auto path = a->text("path");
  if (!path) return;
  {
    // This lock ends with the block, before the registry's is taken; keeping it would reverse the
    // permitted order.
    StateLock lock(app.session->mutex, Held::Session);
    auto entry = app.session->session.recent_path(*path);
    if (!entry) return reject(inv, ShellError::recent(entry.error()));
    if (!*entry) return reject(inv, ShellError::not_recent(*path));
  }
  StateLock lock(app.folders->mutex, Held::Folders);
  auto opened = app.folders->folders.open_folder(fs::path(*path));
  if (opened) {
    app.session->record(*opened);
    return inv->resolve_json(opened->to_json());
  }
  // Only a folder without a notebook loses its place in the list; other failures keep the entry,
  // so it can be tried again.
  if (opened.error().kind() == FolderError::Kind::NoNotebook) {
    // Nested inside the registry's lock, which is the allowed order. If the removal fails, that
    // error is reported in place of the folder's.
    StateLock session(app.session->mutex, Held::Session);
    auto removed = app.session->session.remove_recent(*path);
    if (!removed) return reject(inv, ShellError::recent(removed.error()));
  }
  reject_folder(inv, opened.error());
}

void notebook_touch(App& app, const InvocationPtr& inv) {
  auto a = JsonArgs::read(inv);
  if (!a) return;
  auto notebook = a->text("notebook");
  if (!notebook) return;
  auto name = a->text("name");
  if (!name) return;
  // The path comes from the registry, while the name is the page's. An unregistered id answers
  // null and records nothing.
  auto path = registered_path(app, *notebook);
  if (!path) return inv->resolve_json("null");
  app.session->record(OpenedFolder{*notebook, *name, *path});
  inv->resolve_json(json_text(*path));
}

// Looks up without recording anything, unlike notebook_touch; an id that is not registered answers
// null, not an error.
void notebook_path(App& app, const InvocationPtr& inv) {
  auto a = JsonArgs::read(inv);
  if (!a) return;
  auto notebook = a->text("notebook");
  if (!notebook) return;
  auto path = registered_path(app, *notebook);
  inv->resolve_json(path ? json_text(*path) : "null");
}

void recent_list(App& app, const InvocationPtr& inv) {
  // Holds the list, or its error, outside the block so that encoding and answering happen once the
  // lock is released.
  app_common::session::SessionResult<std::vector<app_common::session::RecentEntry>> list;
  {
    StateLock lock(app.session->mutex, Held::Session);
    list = app.session->session.recent();
  }
  if (!list) return reject(inv, ShellError::recent(list.error()));
  inv->resolve_json(app_common::session::encode_recent(*list));
}

}  // namespace app_notes_lib::cmd
