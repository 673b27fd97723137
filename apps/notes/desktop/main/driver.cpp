// The application with a script: `velkora-notes-driver [--timeout S]
// [--dialog-answer PATH|URL|cancel] --script FILE [arguments…]` runs FILE as the body of an async function in
// the page after the first load, prints its result as JSON and exits 0; a
// rejection or the timeout exits 1, a window closed first exits 3.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "app_notes_lib/lib.h"
#include "strict_json/strict_json.h"

using desktop_shell::InvocationPtr;
using desktop_shell::Shell;
using json = nlohmann::json;

namespace {

// This text goes in front of the script in the same function body, so the script uses `shell` and
// `driver` as plain locals and cannot declare either name again at its top level.
constexpr std::string_view kPrelude = R"JS(
const shell = window.__VELKORA_SHELL__;
const driver = Object.freeze({
  invoke: (command, args) => shell.invoke(command, args),
  screenshot: (path) => shell.invoke('driver_screenshot', { path: String(path) }),
  requestClose: () => shell.invoke('driver_request_close'),
});
)JS";

// A non-object, a missing key and a value that is not a string all read as the empty string, so
// callers cannot tell them from a real "". The key is checked first because indexing a const json
// object needs an existing key.
std::string text_arg(const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return {};
  return args[key].get<std::string>();
}

// True means the name was one of the driver's and its branch has taken the call over; false leaves
// the call unanswered for the caller.
bool driver_command(Shell& shell, const InvocationPtr& inv) {
  const std::string& name = inv->command();
  json args = json::object();
  // A byte body, or text that does not parse, leaves `args` an empty object: the branches below
  // then see missing arguments instead of failing here.
  if (!inv->body_is_bytes()) {
    auto parsed = strict_json::parse(inv->body());
    if (parsed) args = std::move(*parsed);
  }
  if (name == "driver_echo") {
    // On the main thread, as bare as a command gets.
    if (inv->body_is_bytes()) {
      inv->resolve_bytes(inv->body());
    } else {
      inv->resolve_json(inv->body());
    }
  } else if (name == "driver_echo_task") {
    shell.spawn(inv, [inv] {
      if (inv->body_is_bytes()) {
        inv->resolve_bytes(inv->body());
      } else {
        inv->resolve_json(inv->body());
      }
    });
  } else if (name == "driver_reject") {
    inv->reject(inv->body_is_bytes() ? "null" : inv->body());
  } else if (name == "driver_throw") {
    // The task ends by an exception without answering `inv`, so what the page gets depends on how
    // the shell treats a throwing task.
    shell.spawn(inv, [] { throw std::runtime_error("boom"); });
  } else if (name == "driver_screenshot") {
    std::string path = text_arg(args, "path");
    shell.spawn(inv, [&shell, inv, path] {
      // g_spawn_sync waits until the child exits, so it runs on the blocking pool while the task
      // awaits the outcome.
      auto r = shell.runtime().blocking([path] {
        gchar* argv[] = {const_cast<gchar*>("import"), const_cast<gchar*>("-window"),
                         const_cast<gchar*>("root"), const_cast<gchar*>(path.c_str()), nullptr};
        gint status = 0;
        GError* error = nullptr;
        // `status` counts only once the spawn itself succeeded; a non-zero exit or death by a
        // signal makes it non-zero.
        bool ok = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                               nullptr, &status, &error) &&
                  status == 0;
        if (error) g_error_free(error);
        return ok;
      });
      // `r` is false when the job could not run, `*r` when the program failed; both give the same
      // rejection.
      if (r && *r) {
        inv->resolve_json("null");
      } else {
        inv->reject_text("screenshot failed");
      }
    });
  } else if (name == "driver_xdotool") {
    // Keys and windows of the real dialogs, inside this display: true when
    // xdotool succeeded (a search that finds nothing fails).
    std::vector<std::string> words = {"xdotool"};
    // Elements that are not strings are skipped: ["key", 5, "Return"] runs `xdotool key Return`.
    if (args.is_object() && args.contains("args") && args["args"].is_array()) {
      for (const auto& a : args["args"]) {
        if (a.is_string()) words.push_back(a.get<std::string>());
      }
    }
    shell.spawn(inv, [&shell, inv, words] {
      auto r = shell.runtime().blocking([words] {
        // These pointers borrow from the lambda's own copy of `words`, which must stay unchanged
        // until the child has exited.
        std::vector<gchar*> argv;
        for (const auto& w : words) argv.push_back(const_cast<gchar*>(w.c_str()));
        argv.push_back(nullptr);
        gint status = 0;
        bool ok = g_spawn_sync(nullptr, argv.data(), nullptr,
                               GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                               nullptr, nullptr, nullptr, nullptr, &status, nullptr) &&
                  status == 0;
        return ok;
      });
      inv->resolve_json(r && *r ? "true" : "false");
    });
  } else if (name == "driver_request_close") {
    // The call is answered before the close is posted, so the reply does not wait on a window that
    // is going away. The window is looked up inside the posted function because it may be gone by
    // then.
    inv->resolve_json("null");
    shell.post([&shell] {
      if (auto* w = shell.window("main")) w->close();
    });
  } else if (name == "driver_title") {
    auto* w = shell.window(inv->window_label());
    inv->resolve_json(json(w ? w->title() : std::string()).dump());
  } else if (name == "driver_emit") {
    std::string payload = args.is_object() && args.contains("payload") ? args["payload"].dump() : "null";
    shell.emit(text_arg(args, "event"), payload);
    inv->resolve_json("null");
  } else if (name == "driver_listeners") {
    inv->resolve_json(std::to_string(shell.listeners(text_arg(args, "event"))));
  } else if (name == "driver_env") {
    // An unset variable answers null, one set to nothing answers "".
    const char* v = std::getenv(text_arg(args, "name").c_str());
    inv->resolve_json(v ? json(v).dump() : "null");
  } else if (name == "driver_setenv") {
    ::setenv(text_arg(args, "name").c_str(), text_arg(args, "value").c_str(), 1);
    inv->resolve_json("null");
  } else if (name == "driver_exists") {
    inv->resolve_json(::access(text_arg(args, "path").c_str(), F_OK) == 0 ? "true" : "false");
  } else if (name == "driver_slow_write") {
    // A write that is still running when the window closes.
    std::string path = text_arg(args, "path");
    // Anything but an integer counts as 0, so "250" in quotes does not wait at all.
    int ms = args.is_object() && args.contains("ms") && args["ms"].is_number_integer() ? args["ms"].get<int>() : 0;
    shell.spawn(inv, [inv, path, ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      // The temporary stream is destroyed at the end of this statement, which flushes and closes
      // the file before the call is answered.
      std::ofstream(path) << "written";
      inv->resolve_json("null");
    });
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> all(argv, argv + argc);
  // `rest` is the command line the application sees: the program name and whatever the driver does
  // not take itself.
  std::vector<std::string> rest = {all.empty() ? std::string("velkora-notes-driver") : all[0]};
  std::string script_path;
  std::optional<std::string> dialog_answer;
  int timeout = 60;
  for (std::size_t i = 1; i < all.size(); ++i) {
    // An option in last place has no value and falls through to `rest`; a lone `--script` thus
    // ends in the usage text. When an option is repeated, the last value wins.
    if (all[i] == "--script" && i + 1 < all.size()) {
      script_path = all[++i];
    } else if (all[i] == "--dialog-answer" && i + 1 < all.size()) {
      dialog_answer = all[++i];
    } else if (all[i] == "--timeout" && i + 1 < all.size()) {
      timeout = std::atoi(all[++i].c_str());
    } else {
      rest.push_back(all[i]);
    }
  }
  if (script_path.empty()) {
    std::fprintf(stderr, "usage: velkora-notes-driver [--timeout S] [--dialog-answer PATH|cancel] --script FILE [arguments]\n");
    return 2;
  }
  std::ifstream in(script_path);
  if (!in) {
    std::fprintf(stderr, "driver: cannot read %s\n", script_path.c_str());
    return 2;
  }
  std::stringstream body;
  body << in.rdbuf();
  std::string script = std::string(kPrelude) + body.str();

  // Static, so the captureless callback below can read it.
  static std::atomic<bool> closing{false};
  app_notes_lib::Extras extras;
  extras.closing = &closing;
  extras.command = driver_command;
  // The full command line, not `rest`, so a restarted process gets its script and options again.
  extras.restart_args = all;
  extras.dialog_answer = dialog_answer;
  // The clock starts at the first load; time spent before it does not count towards the timeout.
  extras.first_load = [script, timeout](Shell&, desktop_shell::Window& w) {
    std::thread([timeout] {
      std::this_thread::sleep_for(std::chrono::seconds(timeout));
      std::fprintf(stderr, "driver: timeout after %d s\n", timeout);
      std::fflush(stderr);
      // _Exit skips destructors and need not flush stdio, hence the explicit flush before it.
      std::_Exit(1);
    }).detach();
    w.call_async(script, [](bool ok, std::string result) {
      if (ok) {
        std::fprintf(stdout, "%s\n", result.c_str());
        std::fflush(stdout);
        std::_Exit(0);
      }
      // A page torn down by the close ends its script; the exit code of a
      // closed window says so.
      if (closing.load()) return;
      std::fprintf(stderr, "driver: script failed: %s\n", result.c_str());
      std::fflush(stderr);
      std::_Exit(1);
    });
  };
  // The pointers refer to the strings in `rest`, which must not change while the application runs;
  // the closing null is not counted in argc.
  std::vector<char*> args;
  for (auto& a : rest) args.push_back(a.data());
  args.push_back(nullptr);
  app_notes_lib::run(static_cast<int>(rest.size()), args.data(), &extras);
  // The window closed before the script finished.
  return 3;
}
