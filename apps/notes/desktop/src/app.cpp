/*
 * Holds the locking, start-up state, reply and argument helpers that commands share. StateLock
 * takes a mutex, counts acquisitions in the wrong order and tracks the longest hold for each kind,
 * which the functions near the top report. Replies leave as JSON text or as length-prefixed
 * records. JsonArgs reads named arguments and rejects the call itself when one does not fit.
 */
#include "app_notes_lib/app.h"

#include <chrono>

#include <fmt/format.h>

#include "model_notes/records.h"
#include "strict_json/strict_json.h"

namespace app_notes_lib {

namespace {

// Bit set of the kinds this thread holds now. Being per thread, it can be read before any lock is
// taken.
thread_local unsigned t_held = 0;
std::atomic<std::uint64_t> g_faults{0};
std::atomic<std::uint64_t> g_longest[3];

std::atomic<std::uint64_t>& longest(Held which) {
  switch (which) {
    case Held::Notes: return g_longest[0];
    case Held::Folders: return g_longest[1];
    case Held::Session: break;
  }
  return g_longest[2];
}

}  // namespace

std::uint64_t lock_order_faults() { return g_faults.load(); }

std::uint64_t longest_hold_ns(Held which) { return longest(which).load(); }

void reset_longest_holds() {
  for (auto& l : g_longest) l.store(0);
}

// The order is checked before the wait, so a wrong order is counted even if the wait never ends. A
// fault is only counted; the lock is still taken.
StateLock::StateLock(std::mutex& m, Held which) : which_(which) {
  const auto bit = static_cast<unsigned>(which);
  const auto notes = static_cast<unsigned>(Held::Notes);
  const auto folders = static_cast<unsigned>(Held::Folders);
  const auto session = static_cast<unsigned>(Held::Session);
  // Notes must not be taken while Folders is held, nor Folders while Notes or Session is held. A
  // thread that holds Session and asks for Folders adds one fault; Folders first and then Session
  // adds none.
  bool fault = (bit == notes && (t_held & folders)) || (bit == folders && (t_held & (notes | session)));
  if (fault) g_faults.fetch_add(1);
  lock_ = std::unique_lock(m);
  t_held |= bit;
  // The clock starts once the mutex is held, so time spent waiting is not counted as holding.
  since_ = std::chrono::steady_clock::now();
}

// This body runs before lock_ is destroyed, so the hold is recorded and the bit cleared while the
// mutex is still held.
StateLock::~StateLock() {
  auto held = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since_).count());
  auto& top = longest(which_);
  std::uint64_t seen = top.load(std::memory_order_relaxed);
  // A failed exchange reloads seen. With held 50 and seen 30, another thread storing 70 makes the
  // exchange fail and the loop stop, so the larger value stays.
  while (held > seen && !top.compare_exchange_weak(seen, held, std::memory_order_relaxed)) {
  }
  t_held &= ~static_cast<unsigned>(which_);
}

// Takes the session lock itself, so the caller must not hold it: the mutex is not recursive.
void SessionState::record(const OpenedFolder& folder) {
  StateLock lock(mutex, Held::Session);
  app_common::session::RecentEntry entry;
  entry.name = folder.name;
  entry.path = folder.path;
  entry.opened_at = app_common::session::now_ms();
  (void)session.add_recent(std::move(entry));
}

void App::open_states(std::filesystem::path dir, std::filesystem::path root) {
  app_dir = std::move(dir);
  notes_root = std::move(root);
  // Both states are built from the members, because the parameters have been moved from by now.
  folders = std::make_unique<FolderState>(app_dir, notes_root);
  session = std::make_unique<SessionState>(app_dir);
}

std::string json_text(std::string_view s) {
  // Engine replies are plain ASCII: escaped without building a value, as the
  // JSON library would. Other text goes through the library, which also
  // replaces bytes that are not UTF-8.
  for (char ch : s) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative and
    // be missed.
    if (static_cast<unsigned char>(ch) >= 0x80) {
      return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  std::string out;
  out.reserve(s.size() + s.size() / 4 + 2);
  model_notes::write_json_string(out, s);
  return out;
}

void reject(const desktop_shell::InvocationPtr& inv, const ShellError& e) { inv->reject(e.json()); }

void reject_folder(const desktop_shell::InvocationPtr& inv, const FolderError& e) {
  reject(inv, ShellError::folder(e.to_string()));
}

// Each item costs four length bytes plus its data, so items of 3 and 5 bytes make a reply of 16.
// If one item is too large the whole call is rejected and the partial reply is dropped.
void resolve_records(const desktop_shell::InvocationPtr& inv, const std::vector<notes_core::effects::Bytes>& items) {
  std::size_t total = 0;
  for (const auto& b : items) total += 4 + b.size();
  std::string reply;
  reply.reserve(total);
  for (const auto& b : items) {
    auto pushed = push_record(reply, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    if (!pushed) return reject(inv, pushed.error());
  }
  inv->resolve_bytes(std::move(reply));
}

// A byte body, malformed JSON and a value that is not an object share one rejection. An empty
// result means the call is already answered, so the caller just returns.
std::optional<JsonArgs> JsonArgs::read(const desktop_shell::InvocationPtr& inv) {
  std::optional<nlohmann::json> parsed;
  if (!inv->body_is_bytes()) {
    if (auto p = strict_json::parse(inv->body(), kArgsMaxDepth)) parsed = std::move(*p);
  }
  if (!parsed || !parsed->is_object()) {
    inv->reject_text(fmt::format("invalid args for command `{}`: not a JSON object", inv->command()));
    return std::nullopt;
  }
  return JsonArgs(inv, std::move(*parsed));
}

void JsonArgs::fail(std::string_view key, std::string_view why) const {
  inv_->reject_text(fmt::format("invalid args `{}` for command `{}`: {}", key, inv_->command(), why));
}

// The pointer refers into value_, so it must not outlive this object.
const nlohmann::json* JsonArgs::find(std::string_view key) const {
  auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

std::optional<std::string> JsonArgs::text(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (v == nullptr || !v->is_string()) {
    fail(key, "missing or not a string");
    return std::nullopt;
  }
  return v->get<std::string>();
}

// An empty outer optional means the call was rejected; an empty inner one means the key was absent
// or null. Callers must test the outer one first.
std::optional<std::optional<std::string>> JsonArgs::text_or_null(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) {
    fail(key, "not a string or null");
    return std::nullopt;
  }
  return std::optional<std::string>(v->get<std::string>());
}

std::optional<std::optional<bool>> JsonArgs::bool_or_null(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<bool>();
  if (!v->is_boolean()) {
    fail(key, "not a boolean or null");
    return std::nullopt;
  }
  return std::optional<bool>(v->get<bool>());
}

std::optional<std::optional<DialogText>> JsonArgs::dialog(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<DialogText>();
  // The fault text from read_record becomes the reason given in the rejection.
  auto record = read_record<DialogText>(*v);
  if (!record) {
    fail(key, record.error());
    return std::nullopt;
  }
  return std::optional<DialogText>(std::move(*record));
}

}  // namespace app_notes_lib
