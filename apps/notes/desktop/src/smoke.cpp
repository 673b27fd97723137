/*
 * Runs a start-up self-test of the desktop app and reports it through the exit code. The script
 * waits for the page to render, calls ping and dispatch, and sends both answers back as a report.
 * read_report decodes that report, and Smoke::finish has check judge it, prints one line and exits
 * with 0 or 1. The watchdog exits with 2 if the process is still running when its time is up.
 */
#include "app_notes_lib/smoke.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "base/debug_string.h"
#include "strict_json/strict_json.h"

namespace app_notes_lib::smoke {

namespace {

using json = nlohmann::json;

// Null and text are both valid and stay distinct: null becomes an empty optional, "" an empty
// string. Other types are an error.
base::Result<std::optional<std::string>, std::string> member(const json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (v.is_string()) return std::optional<std::string>{v.get<std::string>()};
  return base::Err(strict_json::invalid_type(v, "a string or null").message);
}

std::string compact(const json& v) {
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// Accepts an array of exactly three values in the order ping, reply, error, or an object with
// those keys. In an object, unknown keys are skipped and absent ones stay empty, leaving check to
// decide whether that matters.
base::Result<Report, std::string> read_report(const json& v) {
  Report r;
  if (v.is_array()) {
    if (v.size() != 3) return base::Err(strict_json::invalid_length(v.size(), "struct Report with 3 elements").message);
    BASE_TRY(p, member(v[0]));
    BASE_TRY(d, member(v[1]));
    BASE_TRY(e, member(v[2]));
    return Report{std::move(p), std::move(d), std::move(e)};
  }
  if (!v.is_object()) return base::Err(strict_json::invalid_type(v, "struct Report").message);
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::optional<std::string>* slot = it.key() == "ping"    ? &r.ping
                                       : it.key() == "reply" ? &r.reply
                                       : it.key() == "error" ? &r.error
                                                             : nullptr;
    if (slot == nullptr) continue;
    BASE_TRY(m, member(*it));
    *slot = std::move(m);
  }
  return r;
}

// Tests run from the earliest cause to the latest, so the message names the first thing that went
// wrong. With name "Notes", version "1.2" and title "My Notes", ping must be "Notes 1.2" and the
// result is "Notes 1.2 | My Notes".
base::Result<std::string, std::string> check(std::string_view name, std::string_view version,
                                             std::string_view title, const Report& report) {
  if (report.error) return base::Err(fmt::format("page script: {}", *report.error));
  if (!report.ping) return base::Err(std::string("no ping reply"));
  const std::string expected = fmt::format("{} {}", name, version);
  if (*report.ping != expected) {
    return base::Err(fmt::format("ping answered {}, expected {}", base::debug_quoted(*report.ping),
                                 base::debug_quoted(expected)));
  }
  if (!report.reply) return base::Err(std::string("no dispatch reply"));
  // The dispatch reply is JSON carried inside a string, so it needs a parse of its own.
  auto parsed = strict_json::parse(*report.reply);
  if (!parsed) return base::Err(fmt::format("dispatch reply is not JSON: {}", parsed.error().message));
  const json& reply = *parsed;
  if (!reply.is_object() || !reply.contains("ok")) {
    return base::Err(fmt::format("dispatch failed: {}", compact(reply)));
  }
  const json& ok = reply["ok"];
  if (!ok.is_object() || !ok.contains("notebooks") || !ok["notebooks"].is_array()) {
    return base::Err(fmt::format("unexpected listNotebooks reply: {}", compact(ok)));
  }
  if (title.find(name) == std::string_view::npos) {
    return base::Err(fmt::format("window title {} lacks {}", base::debug_quoted(title), base::debug_quoted(name)));
  }
  return fmt::format("{} | {}", *report.ping, title);
}

// Polls every 100 ms for a first child of the root element and gives up after 60 s. Any exception,
// including a rejected smoke_report, leads to a report with only the error set.
std::string_view script() {
  static constexpr std::string_view kScript = R"JS((async () => {
  const shell = window.__VELKORA_SHELL__;
  const began = Date.now();
  try {
    for (;;) {
      const root = document.getElementById('root');
      if (root && root.firstElementChild) break;
      if (Date.now() - began > 60000) throw new Error('the UI did not render within 60 s');
      await new Promise((r) => setTimeout(r, 100));
    }
    const ping = await shell.invoke('ping');
    const reply = await shell.invoke('dispatch', { request: JSON.stringify({ type: 'listNotebooks' }) });
    await shell.invoke('smoke_report', { report: { ping, reply, error: null } });
  } catch (e) {
    await shell.invoke('smoke_report', { report: { ping: null, reply: null, error: String(e) } });
  }
})();)JS";
  return kScript;
}

void write_out(std::string_view line) {
  const char* path = std::getenv(std::string(kOutEnv).c_str());
  // Unset and empty both mean that no output file is wanted.
  if (path == nullptr || *path == '\0') return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return;
  out << line << '\n';
}

// Does not return. _Exit skips destructors and stdio flushing, so stderr is flushed by hand and
// write_out closes its stream before returning.
void fail(int code, std::string_view message) {
  std::string line = fmt::format("smoke: FAIL {}", message);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  write_out(line);
  std::_Exit(code);
}

// Does not look at the enabled flag, so it must be started only in a smoke run. The detached
// thread is never cancelled; finish stops it by ending the process.
void watchdog() {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(kWatchdogSeconds));
    fail(2, fmt::format("no report within {} s", kWatchdogSeconds));
  }).detach();
}

bool Smoke::from_args(std::span<const std::string> args) {
  // Starts at 1 to skip the program name. Only the exact word counts, so "--smoke=1" does not
  // match.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--smoke") return true;
  }
  return false;
}

void Smoke::finish(std::string_view name, std::string_view version, std::string_view title,
                   const Report& report) {
  if (!enabled) return;
  auto result = check(name, version, title, report);
  // fail does not return, so the result is known to hold a value below.
  if (!result) fail(1, result.error());
  std::string line = "ok " + *result;
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
  write_out(line);
  std::_Exit(0);
}

}  // namespace app_notes_lib::smoke
