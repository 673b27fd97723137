#pragma once
// Printing the page of a window straight into a PDF file, without a dialog.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "desktop_shell/shell.h"
#include "shell_plugin_velkora_mobile/error.h"

namespace shell_plugin_velkora_mobile::pdf {

struct Paper {
  double width_mm = 0;
  double height_mm = 0;
  bool landscape = false;
  bool operator==(const Paper&) const = default;
};

// {"widthMm", "heightMm", "landscape"?} or [widthMm, heightMm, landscape?];
// the text of a fault is the command's argument error.
base::Result<Paper, std::string> read_paper(const nlohmann::json& value);

// The name the save dialog proposes: trimmed, no slashes, never empty,
// ending in ".pdf".
std::string pdf_file_name(std::string_view suggested);

// Each side finite, above 1 mm and at most 5000 mm.
base::Result<void, error::Error> check_paper(const Paper& paper);

inline constexpr std::chrono::seconds kPrintLimit{120};

// Prints the page of the window `window_label` into the file `path`
// (absolute) on `paper` with no margins. Blocks the calling thread, which
// must not be the main thread, until the file is written, printing fails
// or `limit` passes.
base::Result<void, error::Error> print_to_pdf(desktop_shell::Shell& shell, const std::string& window_label,
                                              const std::filesystem::path& path, const Paper& paper,
                                              std::chrono::milliseconds limit = kPrintLimit);

}  // namespace shell_plugin_velkora_mobile::pdf
