#pragma once
// Start-up of the desktop application: the managed states, the hooks and
// the command handler over the window layer.
#include <filesystem>
#include <optional>
#include <string>

namespace app_notes_lib {

// Runs the application; returns the process's exit code when the last
// window has closed and running commands have finished.
int run(int argc, char** argv);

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
