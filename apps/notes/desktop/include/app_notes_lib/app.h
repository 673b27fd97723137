#pragma once
// The managed states of the desktop back end and what every command body
// shares: the states' locks, the JSON argument reader and the hand-offs to
// the runtime and the main thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_common/launch.h"
#include "app_common/session.h"
#include "app_notes_lib/args.h"
#include "app_notes_lib/folders.h"
#include "app_notes_lib/relay.h"
#include "app_notes_lib/shell_error.h"
#include "app_notes_lib/smoke.h"
#include "base/result.h"
#include "desktop_shell/shell.h"
#include "notes_core/host/host.h"

namespace app_notes_lib {

struct Extras;

// Which managed mutexes the calling thread holds, so that tests can see
// the lock order kept: `NotesState` and `FolderState` never together,
// `SessionState` never before `FolderState`.
enum class Held : unsigned { Notes = 1, Folders = 2, Session = 4 };
// Times a thread broke that order since start.
std::uint64_t lock_order_faults();
// The longest time one guard held that state since the last reset, in
// nanoseconds (what a waiting command can be kept waiting).
std::uint64_t longest_hold_ns(Held which);
void reset_longest_holds();

// A managed state's guard: locks its mutex and marks it held by this thread.
class StateLock {
 public:
  StateLock(std::mutex& m, Held which);
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
  Held which_;
  std::chrono::steady_clock::time_point since_;
};

// The one notes host of the process; engine commands hold the lock around
// their single host operation only.
struct NotesState {
  std::mutex mutex;
  std::unique_ptr<notes_core::host::NotesHost> host = std::make_unique<notes_core::host::NotesHost>("desktop");
};

// The folder registry; its operations run with the lock held throughout.
struct FolderState {
  std::mutex mutex;
  Folders folders;
  FolderState(std::filesystem::path app_dir, std::filesystem::path notes_root)
      : folders(Folders::load(std::move(app_dir), std::move(notes_root))) {}
};

// The recent list.
struct SessionState {
  std::mutex mutex;
  app_common::session::DirStorage storage;
  app_common::session::Session session;
  explicit SessionState(std::filesystem::path dir) : storage(std::move(dir)), session(storage) {}
  // Records that the folder was opened now; a failure to write is dropped.
  void record(const OpenedFolder& folder);
};

// What a folder picker is asked for.
struct FolderPick {
  std::string window_label;
  std::optional<std::string> title;
  // Set only when it names an existing directory.
  std::optional<std::filesystem::path> start;
};
// Shows a folder picker and waits for it (it is called on the blocking
// pool): the chosen folder, none when cancelled, or the failure (a URL that
// is no local path gives `NonFilePath`).
using FolderPicker =
    std::function<base::Result<std::optional<std::filesystem::path>, ShellError>(const FolderPick&)>;

struct App {
  std::vector<std::string> args;
  NotesState notes;
  std::unique_ptr<FolderState> folders;
  std::unique_ptr<SessionState> session;
  smoke::Smoke smoke;
  std::atomic<bool> close_gate{false};
  std::filesystem::path app_dir;
  // Loaded once at start-up; "relay_set" writes the file, never this.
  relay::RelayConfig relay;
  std::filesystem::path notes_root;
  app_common::launch::LaunchQueue launch;
  std::string csp;
  desktop_shell::Shell* shell = nullptr;
  const Extras* extras = nullptr;
  bool loaded_once = false;
  // The dialog layer's folder picker; unset, the pickers fail.
  FolderPicker pick_folder;

  // Creates the states over the application data folder and the notes root.
  void open_states(std::filesystem::path app_dir, std::filesystem::path notes_root);
};

// Ends this process and starts it again with the same command line, once
// running commands have finished.
[[noreturn]] void restart_process(App& app);

// A JSON string holding `s` (bytes that are not UTF-8 replaced).
std::string json_text(std::string_view s);
// Rejects the call with `e`'s text.
void reject(const desktop_shell::InvocationPtr& inv, const ShellError& e);
void reject_folder(const desktop_shell::InvocationPtr& inv, const FolderError& e);
// Answers the byte strings as records, the buffer sized once.
void resolve_records(const desktop_shell::InvocationPtr& inv, const std::vector<notes_core::effects::Bytes>& items);

// What `fn` answers on the main thread, awaited from a task.
template <class T>
T on_main(App& app, std::function<T()> fn) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  app.shell->post([promise, fn = std::move(fn)] { promise->set_value(fn()); });
  return future.get();
}

// The JSON arguments of a command, read before any state is touched. Every
// reader answers none after rejecting the call with the argument error.
class JsonArgs {
 public:
  static std::optional<JsonArgs> read(const desktop_shell::InvocationPtr& inv);

  std::optional<std::string> text(std::string_view key) const;
  // Absent or null: an empty inner value.
  std::optional<std::optional<std::string>> text_or_null(std::string_view key) const;
  std::optional<std::optional<bool>> bool_or_null(std::string_view key) const;
  std::optional<std::optional<DialogText>> dialog(std::string_view key) const;
  const nlohmann::json* find(std::string_view key) const;
  void fail(std::string_view key, std::string_view why) const;

 private:
  JsonArgs(desktop_shell::InvocationPtr inv, nlohmann::json value) : inv_(std::move(inv)), value_(std::move(value)) {}
  desktop_shell::InvocationPtr inv_;
  nlohmann::json value_;
};

}  // namespace app_notes_lib
