/*
 * Starts the desktop app, connects the shell's callbacks to the app state and ends or restarts the
 * process. run fills the App object in order of need: the data directory first, then the settings
 * read from it, then the policy built from those. The shell calls setup when it is ready, which
 * opens the state, creates the main window and queues files from the command line. Files from a
 * second launch or a drop take the same path through offer. Closing takes two passes, with
 * close_gate deciding whether a request is refused or let through.
 */
#include "app_notes_lib/lib.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_common/launch.h"
#include "app_common/session.h"
#include "app_notes_lib/app.h"
#include "app_notes_lib/args.h"
#include "app_notes_lib/assets.h"
#include "app_notes_lib/commands.h"
#include "app_notes_lib/config.h"
#include "app_notes_lib/file_commands.h"
#include "app_notes_lib/launch.h"
#include "app_notes_lib/ai_host.h"
#include "app_notes_lib/device_keys.h"
#include "app_notes_lib/relay.h"
#include "app_notes_lib/secrets.h"
#include "app_notes_lib/shell_error.h"
#include "app_notes_lib/smoke.h"
#include "desktop_shell/shell.h"
#include "notes_core/dispatch/dispatch.h"
#include "notes_core/host/host.h"
#include "shell_plugin_velkora_mobile/plugin.h"
#include "strict_json/strict_json.h"

namespace app_notes_lib {

namespace fs = std::filesystem;
using desktop_shell::InvocationPtr;
using desktop_shell::Shell;
using desktop_shell::Window;

namespace {

constexpr auto kCloseDelay = std::chrono::seconds(5);
// Running commands get this long to finish before the process ends.
constexpr auto kDrainLimit = std::chrono::seconds(30);

// lstat does not follow links, so a link to a directory fails the test even if the target is ours.
bool owned_private_dir(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

void offer(App& app, const std::vector<fs::path>& paths) {
  if (paths.empty()) return;
  // When push returns false, neither the window nor the page hears of the paths.
  if (!app.launch.push(paths)) return;
  if (Window* w = app.shell->window(config::kMainLabel)) w->present();
  // The event carries no paths, just the news that some are waiting in app.launch.
  app.shell->emit("velkora://open-document", "null");
}

void offer_args(App& app) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  // A working directory that no longer exists leaves cwd empty instead of stopping the launch.
  if (ec) cwd.clear();
  offer(app, app_common::launch::paths_from_args(app.args, cwd));
}

}  // namespace

[[noreturn]] void restart_process(App& app) {
  // No write is cut off: running commands finish first.
  app.shell->runtime().shutdown(kDrainLimit);
  std::vector<std::string> args = app.args;
  if (app.extras && !app.extras->restart_args.empty()) args = app.extras->restart_args;
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here to execv.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // In place, so the new process never meets this one's bus name.
  ::execv("/proc/self/exe", argv.data());
  // Reached only when execv failed, since on success it does not return.
  std::fprintf(stderr, "velkora-notes: restart failed: %s\n", std::strerror(errno));
  std::fflush(stderr);
  // Ends without running destructors or exit handlers; the runtime has been shut down already.
  std::_Exit(0);
}

namespace {

// Returns whether the window may close now. With the gate shut, it tells the page, refuses, and
// starts a timer that opens the gate and asks again, so a page that doesn't answer can't hold the
// window open.
bool close_requested(App& app, Window& w) {
  if (app.close_gate.load()) {
    if (app.extras && app.extras->closing && w.label() == config::kMainLabel) app.extras->closing->store(true);
    return true;
  }
  app.shell->emit("velkora://close-requested", "null");
  // The label is kept instead of the window pointer, because the window may be gone when the timer
  // ends. The lookup below then finds nothing and does nothing.
  std::string label = w.label();
  Shell* shell = app.shell;
  std::atomic<bool>* gate = &app.close_gate;
  std::thread([shell, gate, label] {
    std::this_thread::sleep_for(kCloseDelay);
    gate->store(true);
    // The close is posted to the shell, not called from the timer thread.
    shell->post([shell, label] {
      if (Window* win = shell->window(label)) win->close();
    });
  }).detach();
  return false;
}

fs::path temp_dir() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : tmp;
}

void setup(App& app, Shell& shell) {
  fs::path tmp = temp_dir();
  std::optional<fs::path> docs, home;
  if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); d && *d) docs = fs::path(d);
  if (const char* h = g_get_home_dir(); h && *h) home = fs::path(h);
  // The state is opened before the window exists, so a page can't ask for notebooks that are not
  // loaded yet.
  app.open_states(app.app_dir, notes_root(docs, home, tmp));
  app.pick_folder = dialog_folder_picker(shell);

  desktop_shell::WindowOptions o;
  o.label = std::string(config::kMainLabel);
  o.title = std::string(config::kName);
  o.icon_rgba = config::icon_rgba();
  o.icon_size = 32;
  shell.create_window(o);
  // Comes after create_window, so that offer finds a main window to bring forward.
  offer_args(app);
}

}  // namespace

// Uses the user's data directory when there is one. Otherwise it falls back to a folder in the
// temporary directory, which other users can write to as well, hence the checks on owner and type.
fs::path app_data_dir(const std::optional<fs::path>& data_dir, const fs::path& temp_dir) {
  if (data_dir && !data_dir->empty()) return *data_dir / std::string(config::kIdentifier);
  fs::path p = temp_dir / "velkora-notes";
  ::mkdir(p.c_str(), 0700);
  // mkdir fails on a folder left by an earlier run, so its result is not used and this test
  // decides. chmod narrows a folder that had wider rights.
  if (owned_private_dir(p) && ::chmod(p.c_str(), 0700) == 0) return p;
  // Someone else's folder or a link: a fresh one of our own.
  std::string pattern = (temp_dir / "velkora-notes-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so pattern must be a writable string.
  if (char* made = ::mkdtemp(pattern.data())) return fs::path(made);
  return p;
}

// Prefers the documents folder, then home, then the temporary directory; an empty path counts as
// none.
fs::path notes_root(const std::optional<fs::path>& documents, const std::optional<fs::path>& home,
                    const fs::path& temp_dir) {
  if (documents && !documents->empty()) return *documents / "Velkora Notes";
  if (home && !home->empty()) return *home / "Velkora Notes";
  return temp_dir / "Velkora Notes";
}

int run(int argc, char** argv, const Extras* extras) {
  App app;
  app.extras = extras;
  for (int i = 0; i < argc; ++i) app.args.emplace_back(argv[i]);
  app.smoke.enabled = smoke::Smoke::from_args(app.args);
  // The relay setting and the policy built from it are fixed for the run.
  const char* data = g_get_user_data_dir();
  std::optional<fs::path> data_dir;
  if (data && *data) data_dir = fs::path(data);
  app.app_dir = app_data_dir(data_dir, temp_dir());
  app.relay = relay::RelayConfig::load(app.app_dir);
  app.ai_origin = ai_host::load_ai_host(app.app_dir);
  app.csp = relay::policy_header(
      relay::csp(app.relay.url, app.ai_origin ? std::optional<std::string_view>(*app.ai_origin) : std::nullopt));
  app.secrets = std::make_shared<secrets::NotesSecrets>(app.app_dir / "secrets",
                                                        std::make_shared<secrets::KeyringSecrets>());
  // The sharing device keys live in the same store.
  app.device_secret = device_keys::entry_of(app.secrets);

  desktop_shell::ShellOptions o;
  o.app_id = std::string(config::kIdentifier);
  // A smoke run must start its own process instead of handing over to an instance already running.
  o.unique = !app.smoke.enabled;
  o.assets = assets::table();
  o.csp = app.csp;
  o.permitted = config::permitted;
  o.plugins = {desktop_shell::single_instance_plugin(), desktop_shell::dialog_plugin(),
               shell_plugin_velkora_mobile::init()};
  if (extras) o.dialog_answer = extras->dialog_answer;
  // The callbacks hold app by reference. That works because app is declared before shell and is
  // therefore destroyed after it.
  o.on_ready = [&app](Shell& shell) { setup(app, shell); };
  o.on_command = [&app](Shell& shell, const InvocationPtr& inv) {
    // The app's own commands go first, and extras see just those left unhandled.
    if (command_handler(app, inv)) return true;
    return app.extras && app.extras->command && app.extras->command(shell, inv);
  };
  o.on_page_loaded = [&app](Shell& shell, Window& w) {
    if (w.label() != config::kMainLabel) return;
    // Pages can load again after a reload; the hook runs for the first load of the main window.
    if (!app.loaded_once) {
      app.loaded_once = true;
      if (app.extras && app.extras->first_load) app.extras->first_load(shell, w);
    }
    if (!app.smoke.enabled) return;
    // exchange returns the old value, so a reload does not start the script twice.
    if (app.smoke.started.exchange(true)) return;
    smoke::watchdog();
    w.evaluate(std::string(smoke::script()));
  };
  o.on_close_requested = [&app](Shell&, Window& w) { return close_requested(app, w); };
  o.on_handover = [&app](Shell& shell, std::vector<std::string> args, std::string cwd) {
    auto paths = app_common::launch::paths_from_args(args, cwd);
    // A second launch without files just brings the window forward. With files, offer does that
    // itself.
    if (paths.empty()) {
      if (Window* w = shell.window(config::kMainLabel)) w->present();
    }
    offer(app, paths);
  };
  o.on_files_dropped = [&app](Shell&, std::vector<fs::path> paths) { offer(app, paths); };

  Shell shell(std::move(o));
  // Must be set before run, because setup and the other callbacks reach the shell through app.
  app.shell = &shell;
  // A second launch hands this command line and its working directory over.
  int code = shell.run(argc, argv);
  // A task still stuck after the limit would hold up the pool's threads
  // for good: end without waiting for them.
  if (!shell.runtime().shutdown(kDrainLimit)) std::_Exit(code);
  return code;
}

}  // namespace app_notes_lib
