// The shell's own commands: ping, the self-test report, the engine's reset
// and genesis, the relay setting, close, restart and the launch files.
#include <fmt/format.h>

#include "app_notes_lib/commands.h"
#include "app_notes_lib/config.h"
#include "app_notes_lib/launch.h"
#include "model_notes/page_doc.h"
#include "strict_json/strict_json.h"

namespace app_notes_lib::cmd {

using desktop_shell::InvocationPtr;
using desktop_shell::Window;

// The smoke check rebuilds this "name version" text and compares it exactly, so a change of format
// must be made in both places.
void ping(App&, const InvocationPtr& inv) {
  inv->resolve_json(json_text(fmt::format("{} {}", config::kName, config::kVersion)));
}

// Arguments are checked before the enabled flag, so a malformed report is rejected even outside a
// smoke run, while a valid one is answered with null and ignored.
void smoke_report(App& app, const InvocationPtr& inv) {
  std::optional<nlohmann::json> parsed;
  if (!inv->body_is_bytes()) {
    if (auto p = strict_json::parse(inv->body(), kArgsMaxDepth)) parsed = std::move(*p);
  }
  if (!parsed || !parsed->is_object() || !parsed->contains("report")) {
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
  // The window is looked up and read inside on_main. A window that has gone gives an empty title.
  std::string title = on_main<std::string>(app, [&app, label] {
    Window* w = app.shell->window(label);
    return w ? w->title() : std::string();
  });
  // In a smoke run this call ends the process, so the page gets no answer to its report.
  app.smoke.finish(config::kName, config::kVersion, title, *report);
  inv->resolve_json("null");
}

void notes_reset(App& app, const InvocationPtr& inv) {
  // The new host is built before the lock is taken, so the lock covers only the pointer swap.
  auto fresh = std::make_unique<notes_core::host::NotesHost>("desktop");
  {
    StateLock lock(app.notes.mutex, Held::Notes);
    app.notes.host.swap(fresh);
  }
  // The old host goes without the lock held.
  fresh.reset();
  inv->resolve_json("null");
}

void page_genesis(App&, const InvocationPtr& inv) {
  auto bytes = model_notes::page_genesis();
  inv->resolve_bytes(std::string(bytes.begin(), bytes.end()));
}

void relay_get(App& app, const InvocationPtr& inv) { inv->resolve_json(app.relay.info()); }

// Saves the setting under app_dir and answers from the saved value. It does not assign app.relay,
// which is what relay_get reads.
void relay_set(App& app, const InvocationPtr& inv) {
  auto args = JsonArgs::read(inv);
  if (!args) return;
  auto url = args->text("url");
  if (!url) return;
  const nlohmann::json* allow = args->find("allowHttp");
  // The flag must be given as true or false; leaving it out or sending null is refused.
  if (allow == nullptr || !allow->is_boolean()) {
    args->fail("allowHttp", "missing or not a boolean");
    return;
  }
  auto saved = relay::RelayConfig::save(app.app_dir, *url, allow->get<bool>());
  if (!saved) {
    reject(inv, ShellError::relay(saved.error().to_string()));
    return;
  }
  inv->resolve_json(saved->info());
}

// The invocation is not answered here.
void restart(App& app, const InvocationPtr&) { restart_process(app); }

void close_now(App& app, const InvocationPtr& inv) {
  Window* w = app.shell->window(inv->window_label());
  if (w == nullptr) {
    inv->reject_text("window not found");
    return;
  }
  // The gate is set and the reply sent before the close begins, as the page that asked belongs to
  // the window being closed.
  app.close_gate.store(true);
  inv->resolve_json("null");
  w->close();
}

// The launch files are taken first and then moved into the blocking task, which owns them while it
// reads. A failed task and a failed read are rejected separately.
void take_launch_files(App& app, const InvocationPtr& inv) {
  auto taken = app.launch.take();
  auto reply = app.shell->runtime().blocking(
      [t = std::move(taken)] { return launch::read_all(t.openable, t.unsupported); });
  if (!reply) {
    reject(inv, ShellError::task(reply.error()));
    return;
  }
  if (!*reply) {
    reject(inv, reply->error());
    return;
  }
  inv->resolve_bytes(std::move(**reply));
}

}  // namespace app_notes_lib::cmd
