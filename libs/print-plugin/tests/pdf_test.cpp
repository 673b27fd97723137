/*
 * Tests the PDF plug-in from its pure helpers up to real printing. The table tests cover file
 * names, the JSON form of the paper and the size limits, and need no display. The last test starts
 * a shell with one page, prints it from a worker thread with good and bad arguments, and inspects
 * the resulting files with pdfinfo and pdftotext once the shell has stopped. It is skipped unless
 * the environment provides a display.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "shell_plugin_velkora_mobile/pdf.h"
#include "shell_plugin_velkora_mobile/plugin.h"
#include "strict_json/strict_json.h"

namespace pdf = shell_plugin_velkora_mobile::pdf;
namespace fs = std::filesystem;
using pdf::Paper;

// The cases pin the order of the steps: Unicode spaces are trimmed as well as ASCII ones, an
// existing ending keeps its case, and "pdf" without a dot still gets the ending.
TEST(PdfFileName, SuggestionsBecomePdfNames) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", "document.pdf"},
      {" \t\u00a0\u3000 ", "document.pdf"},
      {"Notes", "Notes.pdf"},
      {"  Trip plan \n", "Trip plan.pdf"},
      {"a/b\\c", "a_b_c.pdf"},
      {"/", "_.pdf"},
      {"Report.PDF", "Report.PDF"},
      {"report.Pdf", "report.Pdf"},
      {".pdf", ".pdf"},
      {"pdf", "pdf.pdf"},
      {"Page.docx", "Page.docx.pdf"},
      {"\u2003Résumé\u2003", "Résumé.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf::pdf_file_name(c.in), c.out) << '"' << c.in << '"';
}

// Each case gives either the paper or the exact fault text, so a change of wording in strict_json
// shows up here too.
TEST(Paper, ReadFromTheArgument) {
  struct Case {
    const char* json;
    Paper paper;
    const char* error;  // nullptr: read
  };
  const Case cases[] = {
      {R"({"widthMm": 210, "heightMm": 297})", {210, 297, false}, nullptr},
      {R"({"widthMm": 297.5, "heightMm": 210, "landscape": true, "other": [1]})", {297.5, 210, true}, nullptr},
      {R"([215.9, 279.4])", {215.9, 279.4, false}, nullptr},
      {R"([297, 210, true])", {297, 210, true}, nullptr},
      {R"({"heightMm": 297})", {}, "missing field `widthMm`"},
      {R"({"widthMm": 210})", {}, "missing field `heightMm`"},
      {R"({"widthMm": "210", "heightMm": 297})", {}, "invalid type: string \"210\", expected f64"},
      {R"({"widthMm": 210, "heightMm": 297, "landscape": 1})", {}, "invalid type: integer `1`, expected a boolean"},
      {R"({"widthMm": 210, "heightMm": 297, "landscape": null})", {}, "invalid type: null, expected a boolean"},
      {R"([210])", {}, "invalid length 1, expected struct Paper with 3 elements"},
      {R"([210, 297, false, 1])", {}, "invalid length 4, expected fewer elements in array"},
      {R"("A4")", {}, "invalid type: string \"A4\", expected struct Paper"},
  };
  for (const auto& c : cases) {
    auto v = strict_json::parse(c.json);
    // A case that is not valid JSON would be a mistake in the table, so it stops the test before
    // read_paper is judged.
    ASSERT_TRUE(v) << c.json;
    auto p = pdf::read_paper(*v);
    if (c.error == nullptr) {
      ASSERT_TRUE(p) << c.json << ": " << p.error();
      EXPECT_EQ(*p, c.paper) << c.json;
    } else {
      ASSERT_FALSE(p) << c.json;
      EXPECT_EQ(p.error(), c.error) << c.json;
    }
  }
  // A key given twice never reaches the reader.
  EXPECT_FALSE(strict_json::parse(R"({"widthMm": 210, "widthMm": 211, "heightMm": 297})"));
}

// Pins both edges: 1.0 is refused and 1.001 passes, 5000 passes and 5000.1 is refused. Infinity
// and NaN must be refused as well, and still print readably in the message.
TEST(Paper, SizeLimits) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Paper paper;
    const char* error;
  };
  const Case cases[] = {
      {{210, 297}, nullptr},
      {{5000, 5000}, nullptr},
      {{1.001, 297}, nullptr},
      {{1.0, 297}, "invalid paper size 1 × 297 mm"},
      {{210, 5000.1}, "invalid paper size 210 × 5000.1 mm"},
      {{inf, 297}, "invalid paper size inf × 297 mm"},
      {{210, nan}, "invalid paper size 210 × nan mm"},
      {{-210, 297}, "invalid paper size -210 × 297 mm"},
  };
  for (const auto& c : cases) {
    auto r = pdf::check_paper(c.paper);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << c.paper.width_mm << " " << c.paper.height_mm;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), c.error);
    }
  }
}

TEST(Plugin, InitialisationScript) {
  auto plugin = shell_plugin_velkora_mobile::init();
  EXPECT_EQ(plugin.name, "velkora-mobile");
  EXPECT_EQ(plugin.init_script,
            R"(Object.defineProperty(window, "__VELKORA_PDF__", { value: true, configurable: false });)");
}

namespace {

// Returns what the command writes to standard output, or an empty string if it cannot be started.
// Callers add 2>&1 so that a tool's complaint ends up in the failure message.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  // Goes in as the room in the buffer and comes back as the number of bytes written, to which the
  // buffer is then cut.
  std::size_t n = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &n, out.data());
  out.resize(n);
  return out;
}

// pdfinfo's "Page size: W x H pts" within a point of the millimetres.
bool page_is(const std::string& info, double width_mm, double height_mm) {
  auto at = info.find("Page size:");
  if (at == std::string::npos) return false;
  double w = 0, h = 0;
  // Both numbers must be read; a line in another form counts as a mismatch.
  if (std::sscanf(info.c_str() + at, "Page size: %lf x %lf pts", &w, &h) != 2) return false;
  // An inch is 25.4 mm or 72 points, so 210 mm is about 595.3 points and 297 mm about 841.9.
  auto pts = [](double mm) { return mm / 25.4 * 72; };
  return std::fabs(w - pts(width_mm)) < 1 && std::fabs(h - pts(height_mm)) < 1;
}

// One print job: the constructor takes the inputs, the worker thread fills ok and error, and info
// and text are added after the shell has stopped.
struct Printed {
  Printed(std::string n, Paper p, fs::path f) : name(std::move(n)), paper(p), path(std::move(f)) {}
  std::string name;
  Paper paper;
  fs::path path;
  bool ok = false;
  std::string error;
  std::string info;
  std::string text;
};

}  // namespace

// The real web view under a display of its own (the CTest entry starts it).
TEST(PrintToPdf, RealPagesAndRefusals) {
  // Both variables are required, so an ordinary desktop session with only DISPLAY set does not
  // open a window.
  if (std::getenv("VELKORA_PRINT_DISPLAY") == nullptr || std::getenv("DISPLAY") == nullptr) {
    GTEST_SKIP() << "needs the display the CTest entry starts";
  }
  const std::string page =
      "<!doctype html><html><body><h1>Velkora print check</h1><p>Second line of the page.</p>"
      "</body></html>";
  const auto packed = brotli(page);
  const desktop_shell::Asset assets[] = {{"/index.html", packed}};

  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/velkora-print-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;

  // "landscape" swaps the sides and "flag" sets the flag instead; both must give a 297 × 210 page.
  // "bad paper" and "relative" are refused before a job is posted, while "missing folder" passes
  // those checks and has to fail later.
  std::vector<Printed> jobs = {
      {"a4", {210, 297, false}, dir / "a4.pdf"},
      {"landscape", {297, 210, false}, dir / "landscape.pdf"},
      {"flag", {210, 297, true}, dir / "flag.pdf"},
      {"bad paper", {1.0, 297, false}, dir / "bad.pdf"},
      {"relative", {210, 297, false}, fs::path("relative.pdf")},
      {"missing folder", {210, 297, false}, dir / "missing" / "x.pdf"},
  };
  std::string title;
  std::string gone;

  desktop_shell::ShellOptions o;
  o.app_id = "app.velkora.printtest";
  o.unique = false;
  o.assets = assets;
  o.plugins = {desktop_shell::single_instance_plugin(), desktop_shell::dialog_plugin(),
               shell_plugin_velkora_mobile::init()};
  // Keeps a second page load from starting another worker on the same jobs.
  bool started = false;
  o.on_ready = [](desktop_shell::Shell& shell) {
    desktop_shell::WindowOptions w;
    w.title = "print";
    shell.create_window(w);
  };
  o.on_page_loaded = [&](desktop_shell::Shell& shell, desktop_shell::Window& w) {
    if (started) return;
    started = true;
    // The script tries to overwrite the marker and swallows an exception if the write throws. The
    // marker must still read true and be non-configurable, which gives "[true,false]".
    w.evaluate(
        "(() => { try { window.__VELKORA_PDF__ = false; } catch (e) {} "
        "return [window.__VELKORA_PDF__, Object.getOwnPropertyDescriptor(window, '__VELKORA_PDF__').configurable]; })()",
        [&title](bool, std::string result) { title = result; });
    // print_to_pdf blocks until its job has run on the main thread, so calling it from there would
    // hold up the very job it waits for. A thread of its own leaves the shell free to work.
    std::thread([&shell, &jobs, &gone, dir] {
      for (auto& j : jobs) {
        auto r = pdf::print_to_pdf(shell, "main", j.path, j.paper);
        j.ok = r.has_value();
        if (!r) j.error = r.error().to_string();
      }
      // No window has this label, so the posted job itself must report the failure.
      auto r = pdf::print_to_pdf(shell, "nowhere", dir / "gone.pdf", {210, 297, false});
      gone = r ? "" : r.error().to_string();
      // Posted last, when jobs and gone are already filled, so the checks after run() find
      // complete results.
      shell.post([&shell] { shell.quit(); });
    }).detach();
  };
  // Declared after the variables its callbacks refer to, so it is destroyed before them.
  desktop_shell::Shell shell(std::move(o));
  char arg0[] = "print-test";
  char* argv[] = {arg0, nullptr};
  shell.run(1, argv);

  EXPECT_EQ(title, "[true,false]") << "the page's window.__VELKORA_PDF__, fixed";
  EXPECT_EQ(gone, "the web view of window \"nowhere\" is gone");
  for (auto& j : jobs) {
    // Only jobs that claim success have a file to inspect; the others are judged by their error.
    if (j.ok) {
      j.info = run("pdfinfo '" + j.path.string() + "' 2>&1");
      j.text = run("pdftotext '" + j.path.string() + "' - 2>&1");
    }
  }
  // An unknown name throws, since there is no job to return a reference to.
  auto job = [&](std::string_view name) -> const Printed& {
    for (const auto& j : jobs) {
      if (j.name == name) return j;
    }
    throw std::runtime_error("no job");
  };
  ASSERT_TRUE(job("a4").ok) << job("a4").error;
  EXPECT_TRUE(page_is(job("a4").info, 210, 297)) << job("a4").info;
  EXPECT_NE(job("a4").text.find("Velkora print check"), std::string::npos) << job("a4").text;
  EXPECT_NE(job("a4").text.find("Second line of the page."), std::string::npos);
  for (const char* name : {"landscape", "flag"}) {
    ASSERT_TRUE(job(name).ok) << name << ": " << job(name).error;
    EXPECT_TRUE(page_is(job(name).info, 297, 210)) << name << ": " << job(name).info;
  }
  EXPECT_EQ(job("bad paper").error, "invalid paper size 1 × 297 mm");
  EXPECT_EQ(job("relative").error, "not an absolute path: relative.pdf");
  // Only the presence of an error is checked, because its text comes from the printing layer.
  EXPECT_FALSE(job("missing folder").ok);
  EXPECT_FALSE(job("missing folder").error.empty());
  // The refused paper must leave no file behind; this has to be checked before the folder is
  // removed.
  EXPECT_FALSE(fs::exists(dir / "bad.pdf"));
  fs::remove_all(dir);
}
