/*
 * Reads a paper size from JSON, proposes a file name and prints a window's page into a PDF file.
 * read_paper looks only at shape and types; the range is left to check_paper, which print_to_pdf
 * runs before anything else. Printing crosses threads: the caller posts a job to the shell and
 * blocks on a future, and the job or its print callback fills the matching promise. Failures come
 * back as error values, with the text meant for the user.
 */
#include "shell_plugin_velkora_mobile/pdf.h"

#include <glib.h>

#include <cmath>
#include <future>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "strict_json/strict_json.h"
#include "unicode/unicode.h"

namespace shell_plugin_velkora_mobile::pdf {

namespace {

using json = nlohmann::json;

// Integers and floats both pass, so 210 becomes 210.0; a number inside a string is refused.
base::Result<double, std::string> millimetres(const json& v) {
  if (!v.is_number()) return base::Err(strict_json::invalid_type(v, "f64").message);
  return v.get<double>();
}

base::Result<bool, std::string> flag(const json& v) {
  if (!v.is_boolean()) return base::Err(strict_json::invalid_type(v, "a boolean").message);
  return v.get<bool>();
}

bool ends_with_pdf(std::string_view name) {
  // Without this test, size() - 4 would wrap around for a short name and substr would throw.
  if (name.size() < 4) return false;
  std::string_view tail = name.substr(name.size() - 4);
  // The tail is not NUL-terminated, hence the explicit length; the comparison ignores case for
  // ASCII letters whatever the locale.
  return g_ascii_strncasecmp(tail.data(), ".pdf", 4) == 0;
}

// What the main thread sends back: no failure is success.
struct Outcome {
  std::optional<error::Error> failure;
};

}  // namespace

base::Result<Paper, std::string> read_paper(const json& v) {
  Paper p;
  if (v.is_object()) {
    bool width = false;
    bool height = false;
    // Unknown keys are skipped. A value of the wrong type ends the loop at once, so it is reported
    // ahead of a missing field.
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() == "widthMm") {
        BASE_TRY(w, millimetres(*it));
        p.width_mm = w;
        width = true;
      } else if (it.key() == "heightMm") {
        BASE_TRY(h, millimetres(*it));
        p.height_mm = h;
        height = true;
      } else if (it.key() == "landscape") {
        BASE_TRY(l, flag(*it));
        p.landscape = l;
      }
    }
    if (!width) return base::Err(strict_json::missing_field("widthMm").message);
    if (!height) return base::Err(strict_json::missing_field("heightMm").message);
    return p;
  }
  if (v.is_array()) {
    // The length is judged before any element, so ["a"] is reported as length 1, not as a wrong
    // type.
    if (v.size() < 2) return base::Err(strict_json::invalid_length(v.size(), "struct Paper with 3 elements").message);
    if (v.size() > 3) return base::Err(strict_json::invalid_length(v.size(), "fewer elements in array").message);
    BASE_TRY(w, millimetres(v[0]));
    BASE_TRY(h, millimetres(v[1]));
    p.width_mm = w;
    p.height_mm = h;
    if (v.size() == 3) {
      BASE_TRY(l, flag(v[2]));
      p.landscape = l;
    }
    return p;
  }
  return base::Err(strict_json::invalid_type(v, "struct Paper").message);
}

std::string pdf_file_name(std::string_view suggested) {
  // The order matters: trimming first lets a blank suggestion count as empty and become
  // "document", while "/" has turned into "_" before the empty test and gives "_.pdf".
  std::string name(unicode::trim(suggested));
  for (char& c : name) {
    if (c == '/' || c == '\\') c = '_';
  }
  if (name.empty()) name = "document";
  if (ends_with_pdf(name)) return name;
  return fmt::format("{}.pdf", name);
}

base::Result<void, error::Error> check_paper(const Paper& paper) {
  auto fits = [](double mm) { return std::isfinite(mm) && mm > 1.0 && mm <= 5000.0; };
  if (!fits(paper.width_mm) || !fits(paper.height_mm)) {
    return base::Err(error::Error::message(
        fmt::format("invalid paper size {} × {} mm", paper.width_mm, paper.height_mm)));
  }
  return {};
}

base::Result<void, error::Error> print_to_pdf(desktop_shell::Shell& shell, const std::string& window_label,
                                              const std::filesystem::path& path, const Paper& paper,
                                              std::chrono::milliseconds limit) {
  BASE_TRY_VOID(check_paper(paper));
  if (!path.is_absolute()) return base::Err(error::Error::message(fmt::format("not an absolute path: {}", path.string())));
  GError* uri_error = nullptr;
  // On failure GLib returns null and may set uri_error; the URI and the error are both the
  // caller's to free, and the message is copied before its owner is released.
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &uri_error);
  if (uri == nullptr) {
    std::string text = uri_error ? uri_error->message : "not a file path";
    if (uri_error) g_error_free(uri_error);
    return base::Err(error::Error::message(std::move(text)));
  }
  desktop_shell::Window::PdfPage page{paper.width_mm, paper.height_mm, paper.landscape, uri};
  g_free(uri);

  // A one-shot channel: a late answer after the time-out goes nowhere.
  auto channel = std::make_shared<std::promise<Outcome>>();
  auto answer = channel->get_future();
  // The job may still be queued or printing after a time-out has ended this call, so the label,
  // page and channel are captured by value. The shell is captured by reference and must outlive
  // the job.
  shell.post([&shell, window_label, page, channel] {
    // The window is looked up when the job runs, because it may have closed since the call.
    desktop_shell::Window* w = shell.window(window_label);
    if (w == nullptr) {
      channel->set_value({error::Error::shell(fmt::format("the web view of window \"{}\" is gone", window_label))});
      return;
    }
    w->print_to_pdf(page, [channel](std::optional<std::string> failure) {
      if (failure) {
        channel->set_value({error::Error::message(std::move(*failure))});
      } else {
        channel->set_value({});
      }
    });
  });
  // Running out of time ends only the wait: the posted job is not withdrawn, so the file may still
  // appear later.
  if (answer.wait_for(limit) != std::future_status::ready) {
    return base::Err(error::Error::message("printing to PDF timed out"));
  }
  Outcome outcome;
  try {
    outcome = answer.get();
  } catch (const std::future_error&) {
    // The main thread dropped the job unrun.
    return base::Err(error::Error::message("printing to PDF timed out"));
  }
  if (outcome.failure) return base::Err(std::move(*outcome.failure));
  std::error_code ec;
  // With the error_code overload a failed lookup does not throw; it counts as a file that was not
  // written.
  if (!std::filesystem::is_regular_file(path, ec)) return base::Err(error::Error::message("the PDF was not written"));
  return {};
}

}  // namespace shell_plugin_velkora_mobile::pdf
