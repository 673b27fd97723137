#include "desktop_shell/dialog.h"

#include <future>
#include <memory>
#include <mutex>

#include "desktop_shell/shell.h"
#include "native.h"

namespace desktop_shell {

namespace {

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

struct Pending {
  std::promise<Answer> promise;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  Answer answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
      if (char* path = g_file_get_path(file)) {
        answer = DialogAnswer{DialogAnswer::Kind::Path, path};
        g_free(path);
      } else if (char* uri = g_file_get_uri(file)) {
        answer = DialogAnswer{DialogAnswer::Kind::Url, uri};
        g_free(uri);
      }
      g_object_unref(file);
    }
  }
  pending->promise.set_value(std::move(answer));
  g_object_unref(dialog);
}

void open_native(Shell& shell, const DialogRequest& r, Pending* pending) {
  GtkWindow* parent = nullptr;
  if (Window* w = shell.window(r.parent)) parent = GTK_WINDOW(w->native()->window);
  GtkFileChooserAction action = r.kind == DialogKind::SaveFile     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : r.kind == DialogKind::PickFolder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                   : GTK_FILE_CHOOSER_ACTION_OPEN;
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
    if (r.file_name) gtk_file_chooser_set_current_name(chooser, r.file_name->c_str());
  }
  if (r.directory) gtk_file_chooser_set_current_folder(chooser, r.directory->c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

Plugin dialog_plugin() { return {"dialog", {}, nullptr}; }

FileDialog& FileDialog::parent(std::string window_label) {
  request_.parent = std::move(window_label);
  return *this;
}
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
  if (const auto& scripted = shell_.options().dialog_answer) {
    {
      std::lock_guard lock(scripted_mutex());
      scripted_log().push_back(request_);
    }
    if (*scripted == "cancel") return std::nullopt;
    return answer_of(*scripted);
  }
  // The main thread runs the dialog; waiting there would never end.
  if (g_main_context_is_owner(g_main_context_default())) return std::nullopt;
  auto* pending = new Pending;
  auto answer = pending->promise.get_future();
  shell_.post([this, r = request_, pending] { open_native(shell_, r, pending); });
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

std::vector<DialogRequest> scripted_dialogs() {
  std::lock_guard lock(scripted_mutex());
  return scripted_log();
}

}  // namespace desktop_shell
