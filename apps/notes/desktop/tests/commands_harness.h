/*
 * Sends commands by name and gathers each reply in an Answer. The call functions block until the
 * reply is in, while start returns a future so that a test can have several calls running at once.
 * ask adds the wrapping that engine requests need, and the free functions build framed bodies and
 * take record lists apart. A Harness owns its folder, shell and app, and shuts the runtime down
 * before the folder is removed.
 */
#pragma once
// The command handler with real states in a temporary application folder,
// without a window: calls answer through detached invocations.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app_notes_lib/app.h"
#include "app_notes_lib/commands.h"
#include "desktop_shell/shell.h"

namespace app_notes_test {

namespace fs = std::filesystem;

// A default Answer stands for a command nobody knows: found is false and the status is 0. The text
// and json functions throw when data is not JSON, so byte replies are read from data directly.
struct Answer {
  bool found = false;
  int status = 0;
  bool bytes = false;
  std::string data;
  bool ok() const { return status == 200; }
  // A rejection's text, or a JSON reply parsed.
  std::string text() const { return nlohmann::json::parse(data).get<std::string>(); }
  nlohmann::json json() const { return nlohmann::json::parse(data); }
};

// The length counts only the JSON, low byte first; the payload has no length of its own and runs
// to the end of the body.
inline std::string frame(const std::string& json, const std::string& payload = {}) {
  std::string out;
  auto n = static_cast<std::uint32_t>(json.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  return out + json + payload;
}

inline std::string chars(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Reads length-prefixed records until fewer than four bytes remain; such a rest is dropped
// silently. Eight zero bytes give two empty records.
inline std::vector<std::string> split_records(const std::string& s) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at + 4 <= s.size()) {
    std::uint32_t n = 0;
    // Going through an unsigned byte matters: a char of 0x80 or more may be negative and would
    // fill the higher bits with ones.
    for (int i = 0; i < 4; ++i) n |= std::uint32_t(static_cast<std::uint8_t>(s[at + i])) << (8 * i);
    out.push_back(s.substr(at + 4, n));
    at += 4 + n;
  }
  return out;
}

// A file that can't be opened reads as empty, so this does not prove that it exists.
inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Harness {
 public:
  explicit Harness(std::string tag = "cmd") {
    std::string pattern = (fs::temp_directory_path() / ("velkora-" + tag + "-XXXXXX")).string();
    dir = fs::path(::mkdtemp(pattern.data()));
    // The app keeps a plain pointer to the shell, so it is set before the states open.
    app.shell = &shell;
    app.open_states(dir / "app", dir / "notes");
  }
  ~Harness() {
    shell.runtime().shutdown(std::chrono::seconds(30));
    // The error code overload doesn't throw on file errors, which matters inside a destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Starts a call; the future holds its answer.
  std::future<Answer> start(const std::string& name, std::string body, bool bytes) {
    // The reply may come after this function has returned, so the callback shares ownership of the
    // promise.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    auto inv = desktop_shell::Invocation::detached(
        name, std::move(body), bytes, "main", [promise](int status, std::string_view type, std::string data) {
          promise->set_value(Answer{true, status, type == "application/octet-stream", std::move(data)});
        });
    if (!app_notes_lib::command_handler(app, inv)) {
      // Answered by nobody: the shell's own "not found".
      inv.reset();
      // A deferred future never reports ready from wait_for, so a test that waits with a time
      // limit fails on an unknown name.
      return std::async(std::launch::deferred, [] { return Answer{}; });
    }
    return future;
  }
  // Calls and waits as a native caller of the run time does: awake for a
  // few microseconds, then parked.
  Answer call(const std::string& name, const std::string& json = "{}") { return run(name, json, false); }
  Answer call_bytes(const std::string& name, std::string body) { return run(name, std::move(body), true); }
  // The request travels as a string inside the JSON arguments, and the reply is a JSON string that
  // itself holds JSON. Hence one dump here and two parses.
  nlohmann::json ask(const std::string& request) {
    auto a = call("dispatch", nlohmann::json{{"request", request}}.dump());
    return nlohmann::json::parse(a.text());
  }

  fs::path dir;

 private:
  // The callback writes to locals by reference, so this must not return before the reply has
  // arrived.
  Answer run(const std::string& name, std::string body, bool bytes) {
    Answer out;
    desktop_shell::Handoff done;
    auto inv = desktop_shell::Invocation::detached(
        name, std::move(body), bytes, "main", [&out, &done](int status, std::string_view type, std::string data) {
          out = Answer{true, status, type == "application/octet-stream", std::move(data)};
          done.open();
        });
    bool found = app_notes_lib::command_handler(app, inv);
    // Unfound, the release answers it as never answered: nobody's reply.
    inv.reset();
    done.wait();
    if (!found) return Answer{};
    return out;
  }

 public:
  // Declared before app so that it is destroyed after it, since app points to it.
  desktop_shell::Shell shell{desktop_shell::ShellOptions{}};
  app_notes_lib::App app;
};

}  // namespace app_notes_test
