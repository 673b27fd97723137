/*
 * Shows the system's file chooser for two callers: the builder's blocking calls and downloads
 * started by the page. Both first ask for a scripted answer, which is logged and returned without
 * any window; otherwise the chooser opens on the main thread and a callback receives the answer
 * later. A blocking call posts that work to the main thread and waits on a future, while a
 * download keeps a reference to itself until its callback has placed or cancelled it. The log of
 * scripted requests is shared by the whole process and guarded by one mutex.
 */
#include "desktop_shell/dialog.h"

#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "desktop_shell/shell.h"
#include "native.h"

namespace desktop_shell {

namespace {

// The mutex and the log are function statics, so they are built on first use, whichever thread
// comes first.
std::mutex& scripted_mutex() {
  static std::mutex m;
  return m;
}
std::vector<DialogRequest>& scripted_log() {
  static std::vector<DialogRequest> log;
  return log;
}

const char* default_title(DialogKind kind) {
  switch (kind) {
    case DialogKind::PickFile: return "Open File";
    case DialogKind::SaveFile: return "Save File";
    case DialogKind::PickFolder: return "Select Folder";
  }
  return "";
}

// "*.[pP][dD][fF]": the chooser matches patterns case-sensitively.
std::string pattern(std::string_view extension) {
  // "7z" becomes "*.7[zZ]". Only ASCII letters get both cases; other bytes are copied as they are.
  std::string out = "*.";
  for (char c : extension) {
    char lower = g_ascii_tolower(c);
    char upper = g_ascii_toupper(c);
    if (lower != upper) {
      out += '[';
      out += lower;
      out += upper;
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // In brackets a wildcard stands for itself: "?" becomes "[?]" and no longer matches just any
      // character.
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

using Answer = std::optional<DialogAnswer>;

using Done = std::function<void(Answer)>;

// Takes back the callback that open_native put on the heap and frees it on return. Any response
// but accept leaves the answer empty, which callers read as a cancel.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  Answer answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
      if (char* path = g_file_get_path(file)) {
        answer = DialogAnswer{DialogAnswer::Kind::Path, path};
        g_free(path);
      } else if (char* uri = g_file_get_uri(file)) {
        // Reached when the chosen location has no local path, for instance on a remote mount.
        answer = DialogAnswer{DialogAnswer::Kind::Url, uri};
        g_free(uri);
      }
      g_object_unref(file);
    }
  }
  (*done)(std::move(answer));
  // Drops the reference from gtk_file_chooser_native_new, which the caller owns; nothing else here
  // releases the dialog.
  g_object_unref(dialog);
}

// Main thread: shows the chooser; `done` gets the answer when it closes.
void open_native(GtkWindow* parent, const DialogRequest& r, Done done) {
  GtkFileChooserAction action = r.kind == DialogKind::SaveFile     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : r.kind == DialogKind::PickFolder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                   : GTK_FILE_CHOOSER_ACTION_OPEN;
  // A title that was set but is empty is kept; the default stands in only for one never set.
  std::string title = r.title ? *r.title : default_title(r.kind);
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  for (const auto& f : r.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, pattern(e).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  if (r.kind == DialogKind::SaveFile) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // GTK takes a suggested name only in save mode, so for the other kinds `file_name` has no
    // effect.
    if (r.file_name) gtk_file_chooser_set_current_name(chooser, r.file_name->c_str());
  }
  if (r.directory) gtk_file_chooser_set_current_folder(chooser, r.directory->c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // The signal carries a single pointer, so the callback moves to the heap and on_response becomes
  // its owner.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Done(std::move(done)));
  // Returns at once; the answer arrives later through the main loop.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// A scripted answer, logged with what it answered; nullopt when the shell
// shows real dialogs.
std::optional<Answer> scripted(const Shell& shell, const DialogRequest& r) {
  // Two layers of optional: the outer one is empty when nothing is scripted, the inner one when
  // the script says "cancel". Callers must test the outer one first.
  const auto& text = shell.options().dialog_answer;
  if (!text) return std::nullopt;
  {
    std::lock_guard lock(scripted_mutex());
    scripted_log().push_back(r);
  }
  if (*text == "cancel") return Answer{};
  return Answer{answer_of(*text)};
}

// A download of the page goes where the user says, through the save dialog
// with the download's name; a cancel cancels it.
void place_download(WebKitDownload* download, Answer answer) {
  std::optional<std::string> path;
  if (answer && answer->kind == DialogAnswer::Kind::Path) path = answer->text;
  if (answer && answer->kind == DialogAnswer::Kind::Url) {
    if (char* p = g_filename_from_uri(answer->text.c_str(), nullptr, nullptr)) {
      path = p;
      g_free(p);
    }
  }
  if (path) {
    // The chooser has asked about replacing an existing file.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, path->c_str());
  } else {
    webkit_download_cancel(download);
  }
  // Gives back the reference that on_decide_destination took, so this must run exactly once per
  // download.
  g_object_unref(download);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  DialogRequest r;
  r.kind = DialogKind::SaveFile;
  if (suggested && *suggested) r.file_name = suggested;
  GtkWindow* parent = nullptr;
  if (WebKitWebView* view = webkit_download_get_web_view(download)) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (GTK_IS_WINDOW(top)) parent = GTK_WINDOW(top);
    // The label only describes the request, for instance in the scripted log; the chooser itself
    // is attached to `parent`.
    if (Window* w = shell->window("main"); w && w->native()->view == view) r.parent = "main";
  }
  // The dialog outlasts this signal handler, so the download needs a reference of its own until
  // place_download lets go of it.
  g_object_ref(download);
  if (auto answer = scripted(*shell, r)) {
    place_download(download, std::move(*answer));
  } else {
    open_native(parent, r, [download](Answer a) { place_download(download, std::move(a)); });
  }
  // TRUE marks the signal as handled, which keeps the default handler from choosing a destination
  // while the dialog is still open.
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer shell) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), shell);
}

}  // namespace

// Views can share one web context, so the context is marked at the first call and later calls
// return early. A second connection would ask the user twice for each download. The handlers keep
// a bare pointer to `shell`, which must outlive them.
void watch_downloads(Shell& shell, WebKitWebView* view) {
  WebKitWebContext* context = webkit_web_view_get_context(view);
  if (g_object_get_data(G_OBJECT(context), "velkora-downloads") != nullptr) return;
  g_object_set_data(G_OBJECT(context), "velkora-downloads", &shell);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &shell);
}

// Neither a page script nor a set-up step: the plug-in adds only its name to the list.
Plugin dialog_plugin() { return {"dialog", {}, nullptr}; }

FileDialog& FileDialog::parent(std::string window_label) {
  request_.parent = std::move(window_label);
  return *this;
}
// Filters add up over calls, whereas the other setters replace the earlier value. The request is
// kept after a dialog, so a reused builder shows the same settings again.
FileDialog& FileDialog::add_filter(std::string name, std::vector<std::string> extensions) {
  request_.filters.push_back({std::move(name), std::move(extensions)});
  return *this;
}
FileDialog& FileDialog::title(std::string title) {
  request_.title = std::move(title);
  return *this;
}
FileDialog& FileDialog::file_name(std::string name) {
  request_.file_name = std::move(name);
  return *this;
}
FileDialog& FileDialog::directory(std::filesystem::path folder) {
  request_.directory = std::move(folder);
  return *this;
}

std::optional<DialogAnswer> FileDialog::pick_file() { return show(DialogKind::PickFile); }
std::optional<DialogAnswer> FileDialog::save_file() { return show(DialogKind::SaveFile); }
std::optional<DialogAnswer> FileDialog::pick_folder() { return show(DialogKind::PickFolder); }

std::optional<DialogAnswer> FileDialog::show(DialogKind kind) {
  request_.kind = kind;
  // Comes before the thread check, so a scripted answer also works on the main thread.
  if (auto answer = scripted(shell_, request_)) return *answer;
  // The main thread runs the dialog; waiting there would never end.
  if (g_main_context_is_owner(g_main_context_default())) return std::nullopt;
  // Shared because the callback is stored in a std::function, which must be copyable, and a
  // promise can only be moved.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  shell_.post([&shell = shell_, r = request_, promise] {
    GtkWindow* parent = nullptr;
    // Windows are looked up inside the posted function, on the main thread, as `window` requires.
    // When no window is found, the chooser opens without a parent.
    if (Window* w = shell.window(r.parent)) parent = GTK_WINDOW(w->native()->window);
    open_native(parent, r, [promise](Answer a) { promise->set_value(std::move(a)); });
  });
  // Blocks this thread until on_response has passed the user's answer to the promise.
  return answer.get();
}

DialogAnswer answer_of(std::string_view text) {
  // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  std::size_t i = 0;
  bool scheme = !text.empty() && g_ascii_isalpha(text[0]);
  for (i = 1; scheme && i < text.size() && text[i] != ':'; ++i) {
    char c = text[i];
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') scheme = false;
  }
  if (scheme && i < text.size()) return {DialogAnswer::Kind::Url, std::string(text)};
  return {DialogAnswer::Kind::Path, std::string(text)};
}

// Returns a copy made under the lock, so the caller can read it while other threads add requests.
std::vector<DialogRequest> scripted_dialogs() {
  std::lock_guard lock(scripted_mutex());
  return scripted_log();
}

}  // namespace desktop_shell
