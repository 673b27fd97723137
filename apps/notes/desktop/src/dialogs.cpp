/*
 * Turns dialog answers into paths and file names, prepares the open and save dialogs, and replaces
 * files as a whole. A save follows a link to its real file, creates a temporary file in the same
 * folder, lets a writer fill it by path, then flushes it and renames it over the target. Until
 * that rename the old file is untouched, and a failed step removes the temporary file. Writing
 * bytes is one such writer; other code can pass its own, such as a PDF print.
 */
#include "app_notes_lib/dialogs.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "desktop_shell/assets.h"
#include "unicode/unicode.h"

namespace app_notes_lib {

namespace fs = std::filesystem;
using desktop_shell::DialogAnswer;

namespace {

// A string_view need not end in NUL, so the length is checked first and exactly 9 characters are
// compared, ignoring ASCII case.
bool is_localhost(std::string_view host) {
  return host.size() == 9 && g_ascii_strncasecmp(host.data(), "localhost", 9) == 0;
}

ShellError io_error(int err) { return ShellError::io(std::strerror(err)); }

// A fresh name beside the target, created here so that nobody else has it.
base::Result<std::pair<fs::path, int>, ShellError> create_beside(const fs::path& target) {
  // The counter keeps names apart within this process, and the random part makes a clash with
  // other processes unlikely. The random engine is per thread because it is not made for shared
  // use.
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  fs::path dir = target.parent_path();
  std::string base = target.filename().string();
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path temp = dir / fmt::format(".{}.{:x}{:x}.tmp", base, random() & 0xffffff, counter++);
    // O_EXCL makes the open fail if the name exists, links included, so an existing file is never
    // reused. Mode 0666 leaves a new file's permissions to the umask.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{temp, fd};
    // Only a taken name is worth another try; a missing folder or a refused permission would fail
    // the same way 16 times.
    if (errno != EEXIST) return base::Err(io_error(errno));
  }
  return base::Err(ShellError::io(std::strerror(EEXIST)));
}

// Where a save lands: through a link, at the file it names.
fs::path resolved(const fs::path& target) {
  std::error_code ec;
  // symlink_status looks at the link itself, where status would follow it. If the link cannot be
  // resolved, the given path is kept and the rename then replaces the link.
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    fs::path real = fs::canonical(target, ec);
    if (!ec) return real;
  }
  return target;
}

// Repeats after short writes and interrupted calls until the view is empty; empty input succeeds
// without a write.
base::Result<void, ShellError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Err(io_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Flushes the finished temporary file, gives it the old file's mode and
// moves it over the target.
base::Result<void, ShellError> commit(const fs::path& temp, const fs::path& target) {
  // Opened anew by name because the writer may have replaced the placeholder with a different
  // file, which an older descriptor would not refer to.
  int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Err(io_error(errno));
  struct stat old;
  // Only an existing target passes on its mode; a new one keeps the mode the temporary file has.
  // The mask 07777 drops the file type bits and keeps the permission and special bits.
  if (::stat(target.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0) {
    int err = errno;
    ::close(fd);
    return base::Err(io_error(err));
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return base::Err(io_error(err));
  }
  ::close(fd);
  // Both names are in one folder, so the rename stays on one file system and swaps the file in a
  // single step.
  if (::rename(temp.c_str(), target.c_str()) != 0) return base::Err(io_error(errno));
  // The rename itself reaches the disk with the folder.
  int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

base::Result<fs::path, ShellError> into_path(const DialogAnswer& answer) {
  if (answer.kind == DialogAnswer::Kind::Path) return fs::path(answer.text);
  std::string_view url = answer.text;
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return base::Err(ShellError::non_file_path());
  std::string_view rest = url.substr(colon + 1);
  // The query and fragment are cut before decoding, so an encoded "%3F" or "%23" remains part of
  // the file name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !is_localhost(host)) return base::Err(ShellError::non_file_path());
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  // A path that does not start at the root is no hierarchical path.
  if (rest.empty() || rest.front() != '/') return base::Err(ShellError::non_file_path());
  // Its segments decoded and joined by "/" again.
  std::string path = desktop_shell::percent_decode(rest);
  // The kernel would stop at a decoded NUL and open a shorter path.
  if (path.find('\0') != std::string::npos) return base::Err(ShellError::non_file_path());
  return fs::path(path);
}

std::string file_name_text(const fs::path& path) {
  std::string s = path.native();
  // "a/b/", "a/b/." and "a/b" all name "b"; "a/.." names nothing.
  while (true) {
    // The size checks stop "/" and "/." from being stripped to nothing. "a/b/./" loses "/", then
    // "/.", and yields "b".
    if (s.size() > 1 && s.back() == '/') {
      s.pop_back();
    } else if (s.size() > 2 && s.compare(s.size() - 2, 2, "/.") == 0) {
      s.resize(s.size() - 2);
    } else {
      break;
    }
  }
  std::size_t slash = s.rfind('/');
  std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
  if (name == ".." || name == ".") return {};
  return unicode::sanitize_utf8(name);
}

// Takes what follows the last dot of the last path part: "x/notes.tar.gz" gives "gz". ".profile",
// "notes" and "notes." give none, since a leading dot marks a hidden file and a trailing one
// leaves no text.
std::optional<std::string> save_extension(std::string_view suggested_name) {
  std::size_t slash = suggested_name.rfind('/');
  std::string_view name = slash == std::string_view::npos ? suggested_name : suggested_name.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  std::string ext = unicode::sanitize_utf8(name.substr(dot + 1));
  if (ext.empty()) return std::nullopt;
  return ext;
}

desktop_shell::FileDialog open_dialog(desktop_shell::Shell& shell, std::string window_label, const OpenArgs& args) {
  desktop_shell::FileDialog d(shell);
  d.parent(std::move(window_label));
  for (const auto& f : args.filters) d.add_filter(f.name, f.extensions);
  if (args.dialog && args.dialog->title) d.title(*args.dialog->title);
  return d;
}

desktop_shell::FileDialog save_dialog(desktop_shell::Shell& shell, std::string window_label, const SaveArgs& args) {
  desktop_shell::FileDialog d(shell);
  d.parent(std::move(window_label));
  d.file_name(args.suggested_name);
  // Without an extension no filter is added, even if the page sent a filter name, because there
  // would be no pattern to go with it.
  if (auto ext = save_extension(args.suggested_name)) {
    std::string label = args.dialog && args.dialog->filter_name ? *args.dialog->filter_name : *ext;
    d.add_filter(std::move(label), {*ext});
  }
  if (args.dialog && args.dialog->title) d.title(*args.dialog->title);
  return d;
}

// The writer gets the path of an existing empty file and must leave the complete content under
// that name; it may delete and recreate the file. The target changes only after it reports
// success.
base::Result<void, ShellError> replace_file(const fs::path& target_path, const FileWriter& write) {
  fs::path target = resolved(target_path);
  BASE_TRY(made, create_beside(target));
  auto [temp, fd] = made;
  ::close(fd);
  auto written = write(temp);
  if (written) written = commit(temp, target);
  if (!written) {
    // The cleanup has its own error code, so a failed removal does not hide the error that is
    // returned.
    std::error_code ec;
    fs::remove(temp, ec);
  }
  return written;
}

base::Result<void, ShellError> write_whole_file(const fs::path& target_path, std::string_view bytes) {
  return replace_file(target_path, [bytes](const fs::path& temp) -> base::Result<void, ShellError> {
    // There is no O_CREAT: the placeholder must still be there, and a vanished one is an error.
    int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return base::Err(io_error(errno));
    auto r = write_all(fd, bytes);
    ::close(fd);
    return r;
  });
}

}  // namespace app_notes_lib
