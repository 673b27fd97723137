/*
 * Keeps a short list of recently opened entries as JSON text in a folder. Session reads the whole
 * list through its storage, changes it in memory and writes it back whole; DirStorage maps a
 * checked name to a file and replaces that file by renaming a finished temporary one. A missing or
 * undecodable list counts as empty, while a failing read or write comes back as a SessionError.
 */
#include "app_common/session.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/debug_string.h"
#include "base/utf8.h"
#include "strict_json/strict_json.h"

namespace app_common::session {

namespace {

using json = nlohmann::json;

// The outer optional tells whether the type was acceptable, the inner one whether there was text:
// null gives a present but empty value, a number gives nullopt.
std::optional<std::optional<std::string>> read_optional_text(const json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (v.is_string()) return std::optional<std::string>{v.get<std::string>()};
  return std::nullopt;
}

// Takes two forms: an array of exactly four values in the order name, path, blob id, time, or an
// object. In an object only name and openedAt are required; unknown keys are skipped, and an
// absent path or blobId stays empty.
std::optional<RecentEntry> read_entry(const json& v) {
  RecentEntry e;
  if (v.is_array()) {
    if (v.size() != 4 || !v[0].is_string() || !v[3].is_number()) return std::nullopt;
    auto path = read_optional_text(v[1]);
    auto blob = read_optional_text(v[2]);
    if (!path || !blob) return std::nullopt;
    e.name = v[0].get<std::string>();
    e.path = std::move(*path);
    e.blob_id = std::move(*blob);
    e.opened_at = v[3].get<double>();
    return e;
  }
  if (!v.is_object()) return std::nullopt;
  bool have_name = false, have_opened = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    if (k == "name") {
      if (!it->is_string()) return std::nullopt;
      e.name = it->get<std::string>();
      have_name = true;
    } else if (k == "openedAt") {
      if (!it->is_number()) return std::nullopt;
      e.opened_at = it->get<double>();
      have_opened = true;
    } else if (k == "path" || k == "blobId") {
      auto t = read_optional_text(*it);
      if (!t) return std::nullopt;
      (k == "path" ? e.path : e.blob_id) = std::move(*t);
    }
  }
  if (!have_name || !have_opened) return std::nullopt;
  return e;
}

json optional_json(const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); }

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

std::string SessionError::to_string() const {
  switch (kind) {
    case Kind::InvalidName: return fmt::format("invalid storage name {}", base::debug_quoted(detail));
    case Kind::Io: return fmt::format("storage error: {}", detail);
  }
  return detail;
}

// Puts the entry in front and returns what left the list: first those with the same key, then
// those pushed off the end. With ten entries and a limit of ten, a new key makes eleven and the
// last one leaves; a key already present once swaps one for one and nothing falls off.
std::vector<RecentEntry> push_recent(std::vector<RecentEntry>& list, RecentEntry entry) {
  std::vector<RecentEntry> removed;
  std::vector<RecentEntry> kept;
  kept.reserve(list.size() + 1);
  const std::string key = entry.key();
  for (auto& e : list) {
    if (e.key() == key) {
      removed.push_back(std::move(e));
    } else {
      kept.push_back(std::move(e));
    }
  }
  kept.insert(kept.begin(), std::move(entry));
  if (kept.size() > kMaxRecent) {
    for (std::size_t i = kMaxRecent; i < kept.size(); ++i) removed.push_back(std::move(kept[i]));
    kept.resize(kMaxRecent);
  }
  // A removed entry must not name the blob that the new front entry still uses, so its id is
  // cleared before it is returned.
  if (kept.front().blob_id) {
    for (auto& r : removed) {
      if (r.blob_id == kept.front().blob_id) r.blob_id.reset();
    }
  }
  list = std::move(kept);
  return removed;
}

std::string encode_recent(const std::vector<RecentEntry>& list) {
  // Written by hand: nlohmann's objects sort their keys. Its number form is
  // the shortest that reads back, an integral value with ".0".
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& e = list[i];
    if (i) out += ',';
    out += "{\"name\":";
    // dump throws on text that is not valid UTF-8; write_recent turns that into an error.
    out += json(e.name).dump();
    out += ",\"path\":";
    out += optional_json(e.path).dump();
    out += ",\"blobId\":";
    out += optional_json(e.blob_id).dump();
    out += ",\"openedAt\":";
    out += json(e.opened_at).dump();
    out += '}';
  }
  out += ']';
  return out;
}

std::optional<std::vector<RecentEntry>> decode_recent(std::string_view text) {
  auto parsed = strict_json::parse(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<RecentEntry> list;
  list.reserve(parsed->size());
  for (const auto& v : *parsed) {
    auto e = read_entry(v);
    // One bad entry refuses the whole list, so no partial list is returned.
    if (!e) return std::nullopt;
    list.push_back(std::move(*e));
  }
  return list;
}

double now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before the epoch gives 0 rather than a negative time.
  return ms < 0 ? 0.0 : static_cast<double>(ms);
}

// Without '/' a name cannot leave the storage folder. Refusing a leading dot rules out "..", and
// also keeps the temporary names used by write, such as ".recent.json.tmp", apart from those a
// caller can pass.
bool valid_storage_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

SessionResult<std::optional<std::string>> DirStorage::read(std::string_view name) {
  if (!valid_storage_name(name)) return base::Err(SessionError::invalid_name(std::string(name)));
  const auto file = dir_ / std::string(name);
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // A file that does not exist is no error: the result succeeds with an empty optional.
    if (err == ENOENT) return std::optional<std::string>{};
    return base::Err(SessionError::io(errno_text(err)));
  }
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return base::Err(SessionError::io(errno_text(err)));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!base::is_valid_utf8(text)) {
    return base::Err(SessionError::io("stream did not contain valid UTF-8"));
  }
  return std::optional<std::string>{std::move(text)};
}

// The old file stays untouched until the new text is complete: it goes to a temporary file in the
// same folder, and rename then swaps it in as one step. Any failure before that leaves the
// previous content readable.
SessionResult<void> DirStorage::write(std::string_view name, std::string_view text) {
  if (!valid_storage_name(name)) return base::Err(SessionError::invalid_name(std::string(name)));
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) return base::Err(SessionError::io(ec.message()));
  const auto tmp = dir_ / fmt::format(".{}.tmp", name);
  const auto target = dir_ / std::string(name);
  // O_TRUNC empties a temporary file that an earlier failed write left behind.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return base::Err(SessionError::io(errno_text(errno)));
  std::size_t done = 0;
  while (done < text.size()) {
    // One call may take fewer bytes than asked, so the rest is offered again from done onwards.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return base::Err(SessionError::io(errno_text(err)));
    }
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename: otherwise a power loss can leave an empty
  // file under the real name.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return base::Err(SessionError::io(errno_text(err)));
  }
  // Some file systems report a write error only at close, so this too must succeed before the
  // rename.
  if (::close(fd) != 0) return base::Err(SessionError::io(errno_text(errno)));
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    return base::Err(SessionError::io(errno_text(errno)));
  }
  return {};
}

SessionResult<std::vector<RecentEntry>> Session::recent() {
  auto text = storage_->read(kRecentFile);
  if (!text) return base::Err(std::move(text).error());
  if (!*text) return std::vector<RecentEntry>{};
  auto list = decode_recent(**text);
  // An undecodable list reads as empty, so the next add_recent or remove_recent replaces it.
  if (!list) return std::vector<RecentEntry>{};
  return std::move(*list);
}

SessionResult<void> Session::write_recent(const std::vector<RecentEntry>& list) {
  std::string text;
  try {
    text = encode_recent(list);
  } catch (const std::exception& e) {
    return base::Err(SessionError::io(e.what()));
  }
  return storage_->write(kRecentFile, text);
}

SessionResult<std::vector<RecentEntry>> Session::add_recent(RecentEntry entry) {
  BASE_TRY(list, recent());
  push_recent(list, std::move(entry));
  BASE_TRY_VOID(write_recent(list));
  return list;
}

// The list is written back even when no key matched, so calling this with no file present creates
// one holding "[]".
SessionResult<std::vector<RecentEntry>> Session::remove_recent(std::string_view key) {
  BASE_TRY(list, recent());
  std::vector<RecentEntry> kept;
  for (auto& e : list) {
    if (e.key() != key) kept.push_back(std::move(e));
  }
  BASE_TRY_VOID(write_recent(kept));
  return kept;
}

SessionResult<std::optional<RecentEntry>> Session::recent_path(std::string_view path) {
  BASE_TRY(list, recent());
  for (auto& e : list) {
    // Compares the path alone, not the key: an entry without a path is not found here, even if its
    // name equals the text.
    if (e.path && *e.path == path) return std::optional<RecentEntry>{std::move(e)};
  }
  return std::optional<RecentEntry>{};
}

}  // namespace app_common::session
