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
#include "app_notes_lib/ai_host.h"
#include "app_notes_lib/args.h"
#include "app_notes_lib/assets.h"
#include "app_notes_lib/config.h"
#include "app_notes_lib/launch.h"
#include "app_notes_lib/relay.h"
#include "app_notes_lib/secrets.h"
#include "app_notes_lib/shell_error.h"
#include "app_notes_lib/smoke.h"
#include "desktop_shell/shell.h"
#include "notes_core/dispatch/dispatch.h"
#include "notes_core/host/host.h"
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

bool owned_private_dir(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

struct SessionState {
  std::mutex mutex;
  app_common::session::DirStorage storage;
  app_common::session::Session session;
  explicit SessionState(fs::path dir) : storage(std::move(dir)), session(storage) {}
};

// The one notes host of the process; every engine command holds the lock
// around its single host operation only.
struct NotesState {
  std::mutex mutex;
  notes_core::host::NotesHost host{"desktop"};
};

struct App {
  std::vector<std::string> args;
  NotesState notes;
  smoke::Smoke smoke;
  std::atomic<bool> close_gate{false};
  fs::path app_dir;
  // Loaded once at start-up; "relay_set" writes the file, never this.
  relay::RelayConfig relay;
  // The custom AI origin the policy was built with; never changed.
  std::optional<std::string> ai_origin;
  std::shared_ptr<secrets::NotesSecrets> secrets;
  fs::path notes_root;
  std::unique_ptr<SessionState> session;
  app_common::launch::LaunchQueue launch;
  std::string csp;
  Shell* shell = nullptr;
  const Extras* extras = nullptr;
  bool loaded_once = false;
};

std::string json_text(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }

void spawn(App& app, const InvocationPtr& inv, std::function<void()> body) {
  app.shell->spawn(inv, std::move(body));
}

// What the main thread answers, awaited from a task.
template <class T>
T on_main(App& app, std::function<T()> fn) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  app.shell->post([promise, fn = std::move(fn)] { promise->set_value(fn()); });
  return future.get();
}

void offer(App& app, const std::vector<fs::path>& paths) {
  if (paths.empty()) return;
  if (!app.launch.push(paths)) return;
  if (Window* w = app.shell->window(config::kMainLabel)) w->present();
  app.shell->emit("velkora://open-document", "null");
}

void offer_args(App& app) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) cwd.clear();
  offer(app, app_common::launch::paths_from_args(app.args, cwd));
}

[[noreturn]] void restart(App& app) {
  // No write is cut off: running commands finish first.
  app.shell->runtime().shutdown(kDrainLimit);
  std::vector<std::string> args = app.args;
  if (app.extras && !app.extras->restart_args.empty()) args = app.extras->restart_args;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // In place, so the new process never meets this one's bus name.
  ::execv("/proc/self/exe", argv.data());
  std::fprintf(stderr, "velkora-notes: restart failed: %s\n", std::strerror(errno));
  std::fflush(stderr);
  std::_Exit(0);
}

void smoke_report(App& app, const InvocationPtr& inv) {
  auto parsed = strict_json::parse(inv->body(), kArgsMaxDepth);
  if (inv->body_is_bytes() || !parsed || !parsed->is_object() || !parsed->contains("report")) {
    inv->reject_text("invalid args `report` for command `smoke_report`: missing or not JSON");
    return;
  }
  auto report = smoke::read_report((*parsed)["report"]);
  if (!report) {
    inv->reject_text(fmt::format("invalid args `report` for command `smoke_report`: {}", report.error()));
    return;
  }
  if (!app.smoke.enabled) {
    inv->resolve_json("null");
    return;
  }
  std::string label = inv->window_label();
  std::string title = on_main<std::string>(app, [&app, label] {
    Window* w = app.shell->window(label);
    return w ? w->title() : std::string();
  });
  app.smoke.finish(config::kName, config::kVersion, title, *report);
  inv->resolve_json("null");
}

void relay_set(App& app, const InvocationPtr& inv) {
  auto parsed = strict_json::parse(inv->body(), kArgsMaxDepth);
  if (inv->body_is_bytes() || !parsed || !parsed->is_object()) {
    inv->reject_text("invalid args for command `relay_set`: not a JSON object");
    return;
  }
  auto url = parsed->find("url");
  auto allow = parsed->find("allowHttp");
  if (url == parsed->end() || !url->is_string()) {
    inv->reject_text("invalid args `url` for command `relay_set`: missing or not a string");
    return;
  }
  if (allow == parsed->end() || !allow->is_boolean()) {
    inv->reject_text("invalid args `allowHttp` for command `relay_set`: missing or not a boolean");
    return;
  }
  auto saved = relay::RelayConfig::save(app.app_dir, url->get<std::string>(), allow->get<bool>());
  if (!saved) {
    inv->reject(ShellError::relay(saved.error().to_string()).json());
    return;
  }
  inv->resolve_json(saved->info());
}

void dispatch(App& app, const InvocationPtr& inv) {
  auto parsed = strict_json::parse(inv->body(), kArgsMaxDepth);
  if (inv->body_is_bytes() || !parsed || !parsed->is_object()) {
    inv->reject_text("invalid args for command `dispatch`: not a JSON object");
    return;
  }
  auto request = parsed->find("request");
  if (request == parsed->end() || !request->is_string()) {
    inv->reject_text("invalid args `request` for command `dispatch`: missing or not a string");
    return;
  }
  std::string reply;
  {
    std::lock_guard lock(app.notes.mutex);
    reply = notes_core::dispatch::dispatch_with(app.notes.host, request->get_ref<const std::string&>());
  }
  inv->resolve_json(json_text(reply));
}

void take_launch_files(App& app, const InvocationPtr& inv) {
  auto taken = app.launch.take();
  auto reply = app.shell->runtime().blocking(
      [t = std::move(taken)] { return launch::read_all(t.openable, t.unsupported); });
  if (!reply) {
    inv->reject(ShellError::task(reply.error()).json());
    return;
  }
  if (!*reply) {
    inv->reject(reply->error().json());
    return;
  }
  inv->resolve_bytes(std::move(**reply));
}

bool command_handler(App& app, const InvocationPtr& inv) {
  const std::string& name = inv->command();
  if (name == "ping") {
    inv->resolve_json(json_text(fmt::format("{} {}", config::kName, config::kVersion)));
  } else if (name == "smoke_report") {
    spawn(app, inv, [&app, inv] { smoke_report(app, inv); });
  } else if (name == "relay_get") {
    inv->resolve_json(app.relay.info());
  } else if (name == "relay_set") {
    spawn(app, inv, [&app, inv] { relay_set(app, inv); });
  } else if (name == "ai_key_info") {
    inv->resolve_json(ai_host::key_info(app.secrets->in_file()));
  } else if (name == "ai_host_set") {
    spawn(app, inv, [&app, inv] {
      auto reply = ai_host::ai_host_set(app.app_dir, app.ai_origin, inv->body_is_bytes() ? "" : inv->body());
      if (reply) inv->resolve_json(std::move(*reply));
      else inv->reject(std::move(reply.error()));
    });
  } else if (secrets::is_secret_command(name)) {
    spawn(app, inv, [&app, inv] { secrets::secret_command(app.shell->runtime(), app.secrets, inv); });
  } else if (name == "dispatch") {
    spawn(app, inv, [&app, inv] { dispatch(app, inv); });
  } else if (name == "take_launch_files") {
    spawn(app, inv, [&app, inv] { take_launch_files(app, inv); });
  } else if (name == "close_now") {
    Window* w = app.shell->window(inv->window_label());
    if (w == nullptr) {
      inv->reject_text("window not found");
      return true;
    }
    app.close_gate.store(true);
    inv->resolve_json("null");
    w->close();
  } else if (name == "restart") {
    restart(app);
  } else {
    return app.extras && app.extras->command && app.extras->command(*app.shell, inv);
  }
  return true;
}

bool close_requested(App& app, Window& w) {
  if (app.close_gate.load()) {
    if (app.extras && app.extras->closing && w.label() == config::kMainLabel) app.extras->closing->store(true);
    return true;
  }
  app.shell->emit("velkora://close-requested", "null");
  std::string label = w.label();
  Shell* shell = app.shell;
  std::atomic<bool>* gate = &app.close_gate;
  std::thread([shell, gate, label] {
    std::this_thread::sleep_for(kCloseDelay);
    gate->store(true);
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
  app.notes_root = notes_root(docs, home, tmp);
  app.session = std::make_unique<SessionState>(app.app_dir);

  desktop_shell::WindowOptions o;
  o.label = std::string(config::kMainLabel);
  o.title = std::string(config::kName);
  o.icon_rgba = config::icon_rgba();
  o.icon_size = 32;
  shell.create_window(o);
  offer_args(app);
}

}  // namespace

fs::path app_data_dir(const std::optional<fs::path>& data_dir, const fs::path& temp_dir) {
  if (data_dir && !data_dir->empty()) return *data_dir / std::string(config::kIdentifier);
  fs::path p = temp_dir / "velkora-notes";
  ::mkdir(p.c_str(), 0700);
  if (owned_private_dir(p) && ::chmod(p.c_str(), 0700) == 0) return p;
  // Someone else's folder or a link: a fresh one of our own.
  std::string pattern = (temp_dir / "velkora-notes-XXXXXX").string();
  if (char* made = ::mkdtemp(pattern.data())) return fs::path(made);
  return p;
}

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

  desktop_shell::ShellOptions o;
  o.app_id = std::string(config::kIdentifier);
  o.unique = !app.smoke.enabled;
  o.assets = assets::table();
  o.csp = app.csp;
  o.permitted = config::permitted;
  o.on_ready = [&app](Shell& shell) { setup(app, shell); };
  o.on_command = [&app](Shell&, const InvocationPtr& inv) { return command_handler(app, inv); };
  o.on_page_loaded = [&app](Shell& shell, Window& w) {
    if (w.label() != config::kMainLabel) return;
    if (!app.loaded_once) {
      app.loaded_once = true;
      if (app.extras && app.extras->first_load) app.extras->first_load(shell, w);
    }
    if (!app.smoke.enabled) return;
    if (app.smoke.started.exchange(true)) return;
    smoke::watchdog();
    w.evaluate(std::string(smoke::script()));
  };
  o.on_close_requested = [&app](Shell&, Window& w) { return close_requested(app, w); };
  o.on_handover = [&app](Shell& shell, std::vector<std::string> args, std::string cwd) {
    auto paths = app_common::launch::paths_from_args(args, cwd);
    if (paths.empty()) {
      if (Window* w = shell.window(config::kMainLabel)) w->present();
    }
    offer(app, paths);
  };
  o.on_files_dropped = [&app](Shell&, std::vector<fs::path> paths) { offer(app, paths); };

  Shell shell(std::move(o));
  app.shell = &shell;
  // A second launch hands this command line and its working directory over.
  int code = shell.run(argc, argv);
  // A task still stuck after the limit would hold up the pool's threads
  // for good: end without waiting for them.
  if (!shell.runtime().shutdown(kDrainLimit)) std::_Exit(code);
  return code;
}

}  // namespace app_notes_lib
