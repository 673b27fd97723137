#pragma once
// Launch files: the paths named on a command line, handed over by a second
// launch or dropped on the window, and the queue that holds them until the
// page takes them.
#include <array>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_common::launch {

inline constexpr std::array<std::string_view, 8> kExtensions = {
    "vnotes", "one", "onepkg", "md", "markdown", "html", "htm", "docx"};

// The local path a file URL names ("file://", "FILE://", optionally
// "localhost", then an absolute path, percent-decoded); none when the text is
// no usable file URL. A decoded NUL makes it unusable: the kernel would open
// the shorter path before it.
std::optional<std::string> file_url_path(std::string_view text);

// The existing regular files that the arguments after the first name, in
// order: options and empty or non-UTF-8 arguments are skipped, file URLs are
// decoded and relative paths joined to `cwd`.
std::vector<std::filesystem::path> paths_from_args(std::span<const std::string> args,
                                                   const std::filesystem::path& cwd);

// Whether the path's extension is in `table`, ASCII case-insensitively.
bool openable(const std::filesystem::path& path,
              std::span<const std::string_view> table = kExtensions);

// The last component as text, invalid UTF-8 replaced by U+FFFD; empty when
// the path has none.
std::string file_name(const std::filesystem::path& path);

struct Taken {
  std::vector<std::filesystem::path> openable;
  std::vector<std::filesystem::path> unsupported;
};

// First in, first out, never two equal paths (compared component by
// component) at once.
class LaunchQueue {
 public:
  // Appends the paths not yet queued; true when the queue grew.
  bool push(std::span<const std::filesystem::path> paths);
  Taken take(std::span<const std::string_view> table = kExtensions);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::filesystem::path> queue_;
};

}  // namespace app_common::launch
