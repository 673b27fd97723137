#pragma once
// The window layer: one GtkApplication, windows with a WebKitGTK web view,
// the page scheme "app:" served from the asset table, the command scheme
// "ipc:" and the page interface window.__VELKORA_SHELL__. The application
// code above it sees no GTK or WebKit type.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_shell/assets.h"
#include "desktop_shell/runtime.h"

namespace desktop_shell {

class Shell;
class Window;

// One command call from the page. It is answered exactly once, from any
// thread: later answers are ignored, and one never answered is rejected
// when the last holder lets go.
class Invocation {
 public:
  struct Impl;
  explicit Invocation(std::unique_ptr<Impl> impl);
  ~Invocation();
  Invocation(const Invocation&) = delete;
  Invocation& operator=(const Invocation&) = delete;

  const std::string& command() const;
  // A JSON text (the page passed a value) or raw bytes (a byte array).
  bool body_is_bytes() const;
  const std::string& body() const;
  const std::string& window_label() const;

  // 200 with a JSON value's text.
  void resolve_json(std::string json_text);
  // 200 with raw bytes.
  void resolve_bytes(std::string bytes);
  // 400 with the rejection value as JSON text.
  void reject(std::string json_text);
  // 400 with a JSON string holding `text`.
  void reject_text(std::string_view text);
  bool answered() const;

  // An invocation that answers to `sink` instead of a page request, for
  // callers without a window (tests, benchmarks, fuzzing).
  using Sink = std::function<void(int status, std::string_view content_type, std::string data)>;
  static std::shared_ptr<Invocation> detached(std::string command, std::string body, bool bytes,
                                              std::string window_label, Sink sink);

 private:
  std::unique_ptr<Impl> impl_;
};
using InvocationPtr = std::shared_ptr<Invocation>;

struct WindowOptions {
  std::string label = "main";
  std::string title;
  int width = 1200;
  int height = 800;
  int min_width = 800;
  int min_height = 600;
  std::string url = "app://localhost/index.html";
  // 8-bit RGBA rows of a square icon; empty for none.
  std::span<const std::uint8_t> icon_rgba;
  int icon_size = 0;
};

// A shell plug-in: its name, a script that runs in every page before the
// page's own scripts, and set-up when the application starts.
struct Plugin {
  std::string name;
  std::string init_script;
  std::function<void(Shell&)> setup;
};
// The shell's own plug-ins, registered first: the single running instance
// (see `ShellOptions::unique`) and the file dialogs (`desktop_shell/dialog.h`).
Plugin single_instance_plugin();
Plugin dialog_plugin();

struct ShellOptions {
  std::string app_id;
  // One instance per session bus; a second launch hands over and ends.
  bool unique = true;
  AssetTable assets;
  // The Content-Security-Policy of every page response; none adds nothing.
  std::optional<std::string> csp;
  // In registration order; their scripts run in that order, after the page
  // interface.
  std::vector<Plugin> plugins;
  // Every file dialog answers this without showing anything: a path, a URL,
  // or "cancel". For tests that drive the application.
  std::optional<std::string> dialog_answer;
  // Whether the window labelled `label` may call the shell command `key`
  // ("plugin:window|set_title").
  std::function<bool(std::string_view key, std::string_view label)> permitted;

  // Hooks, all on the main thread.
  std::function<void(Shell&)> on_ready;
  // Answers the application's own commands; false: unknown.
  std::function<bool(Shell&, const InvocationPtr&)> on_command;
  std::function<void(Shell&, Window&)> on_page_loaded;
  // False refuses the close.
  std::function<bool(Shell&, Window&)> on_close_requested;
  // A second launch's arguments (program included) and working directory.
  std::function<void(Shell&, std::vector<std::string>, std::string)> on_handover;
  // Files the page left to the shell (a drop WebKit would open).
  std::function<void(Shell&, std::vector<std::filesystem::path>)> on_files_dropped;
};

class Window {
 public:
  const std::string& label() const { return label_; }
  std::string title() const;
  void set_title(std::string_view title);
  // Asks the window to close; the close-request hook decides.
  void close();
  void present();
  // Runs a script in the page; `done` (on the main thread) gets the result
  // as JSON text or an error text.
  void evaluate(std::string script,
                std::function<void(bool ok, std::string result)> done = nullptr);
  // Runs `body` as the body of an async function in the page and awaits
  // its promise; `done` (main thread) gets the value as JSON text or the
  // rejection's text.
  void call_async(std::string body, std::function<void(bool ok, std::string result)> done);
  // The page's URL.
  std::string uri() const;
  // Shows the system print dialog for the page (main thread; it returns
  // when the dialog closes, a chosen print carries on after that).
  void print();
  // Prints the page into a PDF file without a dialog on a custom paper of
  // `width_mm` × `height_mm` (the smaller side as width) with no margins.
  // `done` runs once on the main thread: nullopt when the print finished,
  // else WebKit's failure message.
  struct PdfPage {
    double width_mm = 0;
    double height_mm = 0;
    bool landscape = false;
    std::string output_uri;  // file:///…
  };
  void print_to_pdf(const PdfPage& page, std::function<void(std::optional<std::string> failure)> done);

  struct Native;
  Native* native() const { return native_.get(); }
  Window(std::string label, std::unique_ptr<Native> native);
  ~Window();

 private:
  std::string label_;
  std::unique_ptr<Native> native_;
};

class Shell {
 public:
  explicit Shell(ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs the event loop until the last window closes. Returns the exit code
  // of the loop (0), or 1 when the application cannot register.
  int run(int argc, char** argv);

  // Main thread only.
  Window* create_window(const WindowOptions& options);
  Window* window(std::string_view label);
  void quit();

  // Any thread.
  void post(std::function<void()> fn);
  void emit(std::string event, std::string payload_json = "null");
  TaskRuntime& runtime() { return runtime_; }
  // Runs a command's body as a task: whatever it throws rejects the call
  // with "internal error: …", and a call the closing application can no
  // longer run is refused, so every call is answered once.
  template <class F>
  void spawn(const InvocationPtr& inv, F body) {
    bool ok = runtime_.spawn([inv, body = std::move(body)]() mutable {
      run_task(*inv, [](void* b) { (*static_cast<F*>(b))(); }, &body);
    });
    if (!ok) inv->reject_text("the application is closing");
  }
  const ShellOptions& options() const { return options_; }

  // Names of the registered plug-ins, in order.
  std::vector<std::string> plugin_names() const;

  // Page listeners per event, for tests of the interface.
  std::size_t listeners(std::string_view event) const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  static void run_task(Invocation& inv, void (*call)(void*), void* body);

  ShellOptions options_;
  TaskRuntime runtime_;
  std::unique_ptr<Impl> impl_;
};

// Whether a request of the command scheme reaches a command: a POST to
// ipc://localhost from the view of the window "main" while it shows the
// embedded page, with that page's Origin. Others are answered 403.
bool ipc_caller_allowed(std::string_view window_label, std::string_view view_uri,
                        std::string_view origin, std::string_view method, std::string_view request_uri);

// The script that defines window.__VELKORA_SHELL__ before any page script.
std::string_view page_interface_script();

}  // namespace desktop_shell
