#pragma once
// The reply of "take_launch_files": a JSON record {failed, files,
// unsupported}, then one record per file read, in queue order.
#include <filesystem>
#include <span>
#include <string>

#include "app_notes_lib/shell_error.h"
#include "base/result.h"

namespace app_notes_lib::launch {

base::Result<std::string, ShellError> read_all(std::span<const std::filesystem::path> openable,
                                               std::span<const std::filesystem::path> unsupported);

}  // namespace app_notes_lib::launch
