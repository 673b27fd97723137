#pragma once
// The file dialogs of the commands: turning a dialog's answer into a path,
// running the dialog and its file work on the blocking pool, the dialogs of
// "open_file" and "save_file", and writing a whole file or nothing.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "app_notes_lib/args.h"
#include "app_notes_lib/shell_error.h"
#include "base/result.h"
#include "desktop_shell/dialog.h"
#include "desktop_shell/shell.h"

namespace app_notes_lib {

// A path as it is; a URL with a hierarchical path and no host (or
// "localhost") as the path of its percent-decoded segments; any other URL
// is `NonFilePath`.
base::Result<std::filesystem::path, ShellError> into_path(const desktop_shell::DialogAnswer& answer);

// Runs `job` (answering base::Result<T, ShellError>) on the blocking pool
// and awaits it; a job that throws or cannot start is `Task`.
template <class F>
auto blocking(desktop_shell::Shell& shell, F job) -> std::invoke_result_t<F&> {
  auto r = shell.runtime().blocking(std::move(job));
  if (!r) return base::Err(ShellError::task(std::move(r).error()));
  return std::move(*r);
}

// The last component of a path as text (U+FFFD for bytes that are not
// UTF-8); empty when it has none.
std::string file_name_text(const std::filesystem::path& path);

// The extension "save_file" filters by: the text after the last "." of the
// name's last component; none for a name without one or whose only dot
// leads, and none when it is empty.
std::optional<std::string> save_extension(std::string_view suggested_name);

// The dialogs of "open_file" and "save_file" for the calling window.
desktop_shell::FileDialog open_dialog(desktop_shell::Shell& shell, std::string window_label, const OpenArgs& args);
desktop_shell::FileDialog save_dialog(desktop_shell::Shell& shell, std::string window_label, const SaveArgs& args);

// The whole file or nothing: the bytes go to a temporary file beside the
// target, flushed and renamed over it; an existing file keeps its
// permission bits, and on failure the temporary file goes and the old file
// stays.
base::Result<void, ShellError> write_whole_file(const std::filesystem::path& target, std::string_view bytes);

// The same for a writer of its own (the print to PDF): `write` fills the
// temporary path it is given, then that file replaces the target.
using FileWriter = std::function<base::Result<void, ShellError>(const std::filesystem::path& temporary)>;
base::Result<void, ShellError> replace_file(const std::filesystem::path& target, const FileWriter& write);

}  // namespace app_notes_lib
