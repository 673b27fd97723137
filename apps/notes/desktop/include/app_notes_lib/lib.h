#pragma once
// Start-up of the desktop application: the managed states, the hooks and
// the command handler over the window layer.
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop_shell/shell.h"

namespace app_notes_lib {

// What a driver of the application adds to it: commands of its own, a hook
// at the first finished load of "main", and the command line a restart
// starts again (the driver's own options included).
struct Extras {
  std::function<bool(desktop_shell::Shell&, const desktop_shell::InvocationPtr&)> command;
  std::function<void(desktop_shell::Shell&, desktop_shell::Window&)> first_load;
  std::vector<std::string> restart_args;
  // Set when a close of "main" has been let through.
  std::atomic<bool>* closing = nullptr;
  // What every file dialog answers instead of showing: a path, a URL or
  // "cancel".
  std::optional<std::string> dialog_answer;
};

// Runs the application; returns the process's exit code when the last
// window has closed and running commands have finished.
int run(int argc, char** argv, const Extras* extras = nullptr);

// The application data folder: the XDG data directory joined with the
// identifier; without one, "velkora-notes" in the temporary directory, made
// 0700 and used only when it is this user's own directory and no link.
std::filesystem::path app_data_dir(const std::optional<std::filesystem::path>& data_dir,
                                   const std::filesystem::path& temp_dir);

// The default parent of new notebook folders.
std::filesystem::path notes_root(const std::optional<std::filesystem::path>& documents,
                                 const std::optional<std::filesystem::path>& home,
                                 const std::filesystem::path& temp_dir);

}  // namespace app_notes_lib
