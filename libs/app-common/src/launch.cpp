/*
 * Turns program arguments into paths of existing regular files and holds them in a queue until
 * they are taken, split by file extension into openable and unsupported ones. An argument may be a
 * plain path or a file URL; paths_from_args decodes it, resolves it against the working directory
 * and drops it if it names no regular file. LaunchQueue guards its list with one mutex, so paths
 * can be pushed and taken from different threads. The extension is judged when the queue is taken,
 * not when a path is pushed.
 */
#include "app_common/launch.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/utf8.h"

namespace app_common::launch {

namespace {

// Both letter cases count, so 'c' and 'C' give 12; -1 marks a character that is no hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// stat follows symbolic links, so a link to a file counts, while a folder or a path that cannot be
// examined does not.
bool names_regular_file(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::string> file_url_path(std::string_view text) {
  if (text.size() < 7) return std::nullopt;
  std::string_view scheme = text.substr(0, 7);
  if (scheme != "file://" && scheme != "FILE://") return std::nullopt;
  std::string_view rest = text.substr(7);
  if (rest.empty()) return std::nullopt;
  if (rest.size() >= 9 && rest.substr(0, 9) == "localhost") {
    rest.remove_prefix(9);
    if (rest.empty()) return std::nullopt;
  }
  if (rest.front() != '/') return std::nullopt;
  std::string path;
  path.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c != '%') {
      path += c;
      continue;
    }
    // Both digits must lie inside the text: in "/tmp/a%2" the '%' is at index 6 of 8 characters,
    // and 6 + 2 >= 8 refuses it.
    if (i + 2 >= rest.size()) return std::nullopt;
    int hi = hex_value(rest[i + 1]);
    int lo = hex_value(rest[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Checked after decoding, since one character can span several escapes, as in %c3%a9.
  if (!base::is_valid_utf8(path)) return std::nullopt;
  if (path.find('\0') != std::string::npos) return std::nullopt;
  // A drive letter loses the slash before it: "/C:/x.md" becomes "C:/x.md".
  if (path.size() > 2 && path[0] == '/' && is_ascii_letter(path[1]) && path[2] == ':') {
    path.erase(0, 1);
  }
  return path;
}

std::vector<std::filesystem::path> paths_from_args(std::span<const std::string> args,
                                                   const std::filesystem::path& cwd) {
  std::vector<std::filesystem::path> out;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.empty() || a.front() == '-' || !base::is_valid_utf8(a)) continue;
    // A NUL cannot reach the kernel: the path tested would not be the one
    // opened.
    if (a.find('\0') != std::string::npos) continue;
    // Text that is no acceptable file URL is taken as a plain path.
    std::filesystem::path p = file_url_path(a).value_or(a);
    if (p.is_relative()) p = cwd / p;
    if (names_regular_file(p)) out.push_back(std::move(p));
  }
  return out;
}

bool openable(const std::filesystem::path& path, std::span<const std::string_view> table) {
  std::string name = path.filename().native();
  auto dot = name.rfind('.');
  // A dot in front starts a hidden name, not an extension, so ".md" is refused.
  if (dot == std::string::npos || dot == 0) return false;
  std::string_view ext = std::string_view(name).substr(dot + 1);
  if (ext.empty() || !base::is_valid_utf8(ext)) return false;
  return std::any_of(table.begin(), table.end(),
                     [&](std::string_view e) { return ascii_iequal(e, ext); });
}

std::string file_name(const std::filesystem::path& path) {
  // A trailing separator leaves an empty last component.
  const std::string raw = path.filename().native();
  std::string out;
  out.reserve(raw.size());
  std::size_t pos = 0;
  while (pos < raw.size()) {
    std::size_t start = pos;
    // The loop relies on pos moving forward even when no character could be decoded.
    auto c = base::next_utf8_scalar(raw, pos);
    if (c) {
      out.append(raw, start, pos - start);
    } else {
      base::append_utf8(out, 0xFFFD);
    }
  }
  return out;
}

bool LaunchQueue::push(std::span<const std::filesystem::path> paths) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t before = queue_.size();
  for (const auto& p : paths) {
    // The search also covers paths added earlier in this call, so a repeat within one batch is
    // dropped too.
    if (std::find(queue_.begin(), queue_.end(), p) == queue_.end()) queue_.push_back(p);
  }
  return queue_.size() > before;
}

Taken LaunchQueue::take(std::span<const std::string_view> table) {
  std::lock_guard<std::mutex> lock(mutex_);
  Taken t;
  // Moving the paths out and clearing the list happen under one lock, so no push can fall in
  // between and be lost.
  for (auto& p : queue_) {
    (openable(p, table) ? t.openable : t.unsupported).push_back(std::move(p));
  }
  queue_.clear();
  return t;
}

std::size_t LaunchQueue::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

}  // namespace app_common::launch
