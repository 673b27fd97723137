#pragma once
// The recent-notebook list: "recent.json" in the application data folder,
// newest first, at most ten entries. Nothing is kept in memory: every
// operation reads the file and every change rewrites it whole.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace app_common::session {

inline constexpr std::size_t kMaxRecent = 10;
inline constexpr std::string_view kRecentFile = "recent.json";

struct RecentEntry {
  std::string name;
  std::optional<std::string> path;
  std::optional<std::string> blob_id;
  double opened_at = 0;

  // The path when there is one, else the name.
  const std::string& key() const { return path ? *path : name; }
  bool operator==(const RecentEntry&) const = default;
};

struct SessionError {
  enum class Kind { InvalidName, Io };
  Kind kind;
  // The refused name, or the failed operation's text.
  std::string detail;

  static SessionError invalid_name(std::string name) { return {Kind::InvalidName, std::move(name)}; }
  static SessionError io(std::string text) { return {Kind::Io, std::move(text)}; }
  std::string to_string() const;
  bool operator==(const SessionError&) const = default;
};

template <class T>
using SessionResult = base::Result<T, SessionError>;

// Puts `entry` first: entries of the same key leave, then those past the
// tenth. Removed entries that shared the new entry's blob id lose it, so a
// caller deleting their copies keeps the one still in use. Answers the
// removed entries in that order.
std::vector<RecentEntry> push_recent(std::vector<RecentEntry>& list, RecentEntry entry);

// The compact JSON array written to "recent.json".
std::string encode_recent(const std::vector<RecentEntry>& list);
// Reads the file's text; none when it is not an array of entries.
std::optional<std::vector<RecentEntry>> decode_recent(std::string_view text);

// Milliseconds since the Unix epoch, whole, as a double; 0 before it.
double now_ms();

class Storage {
 public:
  virtual ~Storage() = default;
  virtual SessionResult<std::optional<std::string>> read(std::string_view name) = 0;
  virtual SessionResult<void> write(std::string_view name, std::string_view text) = 0;
};

// Not empty, no leading ".", only ASCII letters, digits, "-", "." and "_".
bool valid_storage_name(std::string_view name);

// Files of one folder. A write goes to ".{name}.tmp", is flushed to disk and
// then renamed over the file, so a power loss leaves the old or the new text.
class DirStorage final : public Storage {
 public:
  explicit DirStorage(std::filesystem::path dir) : dir_(std::move(dir)) {}
  const std::filesystem::path& dir() const { return dir_; }
  SessionResult<std::optional<std::string>> read(std::string_view name) override;
  SessionResult<void> write(std::string_view name, std::string_view text) override;

 private:
  std::filesystem::path dir_;
};

class Session {
 public:
  explicit Session(Storage& storage) : storage_(&storage) {}

  // The file's entries; a missing or unreadable list is the empty list.
  SessionResult<std::vector<RecentEntry>> recent();
  SessionResult<void> write_recent(const std::vector<RecentEntry>& list);
  SessionResult<std::vector<RecentEntry>> add_recent(RecentEntry entry);
  // Always writes, so a missing file becomes "[]".
  SessionResult<std::vector<RecentEntry>> remove_recent(std::string_view key);
  // The first entry whose path equals `path`; path-less entries never match.
  SessionResult<std::optional<RecentEntry>> recent_path(std::string_view path);

 private:
  Storage* storage_;
};

}  // namespace app_common::session
