#pragma once
// The dialog plug-in: the system's file chooser (GtkFileChooserNative) for
// picking a file, naming a file to save and picking a folder. A builder
// collects what the dialog shows; its blocking calls show it on the main
// thread and wait for the user, so they belong on the blocking pool.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace desktop_shell {

class Shell;

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
  bool operator==(const DialogFilter&) const = default;
};

enum class DialogKind { PickFile, SaveFile, PickFolder };

struct DialogRequest {
  DialogKind kind = DialogKind::PickFile;
  std::string parent;  // the parent window's label; empty for none
  std::vector<DialogFilter> filters;
  std::optional<std::string> title;
  std::optional<std::string> file_name;
  std::optional<std::filesystem::path> directory;
  bool operator==(const DialogRequest&) const = default;
};

// What the user chose: a file-system path, or a URL when the chooser gave a
// location without a local path.
struct DialogAnswer {
  enum class Kind { Path, Url };
  Kind kind = Kind::Path;
  std::string text;
  bool operator==(const DialogAnswer&) const = default;
};

class FileDialog {
 public:
  explicit FileDialog(Shell& shell) : shell_(shell) {}

  FileDialog& parent(std::string window_label);
  FileDialog& add_filter(std::string name, std::vector<std::string> extensions);
  FileDialog& title(std::string title);
  FileDialog& file_name(std::string name);
  FileDialog& directory(std::filesystem::path folder);

  // Show the dialog and wait for the answer; nullopt when cancelled. Never
  // on the main thread: that thread runs the dialog.
  std::optional<DialogAnswer> pick_file();
  std::optional<DialogAnswer> save_file();
  std::optional<DialogAnswer> pick_folder();

  const DialogRequest& request() const { return request_; }

 private:
  std::optional<DialogAnswer> show(DialogKind kind);

  Shell& shell_;
  DialogRequest request_;
};

// A scripted answer as a dialog would give it: "scheme:…" is a URL, any
// other text a path.
DialogAnswer answer_of(std::string_view text);

// The requests that scripted dialogs (`ShellOptions::dialog_answer`) have
// answered in this process, oldest first.
std::vector<DialogRequest> scripted_dialogs();

}  // namespace desktop_shell
