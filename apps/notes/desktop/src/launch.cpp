/*
 * Reads the files given at launch and packs them into one reply of consecutive records. The first
 * record is a JSON head that lists failed, read and unsupported names, and the contents follow as
 * one record per read file. A file that can't be read is listed in the head and does not fail the
 * call.
 */
#include "app_notes_lib/launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_common/launch.h"
#include "app_notes_lib/args.h"

namespace app_notes_lib::launch {

namespace {

// The whole file, or the failure's text.
base::Result<std::string, std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Err(std::string(std::strerror(errno)));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return base::Err(std::string(std::strerror(err)));
  }
  // A record's length field is 32 bits wide.
  if (static_cast<std::uint64_t>(st.st_size) > std::numeric_limits<std::uint32_t>::max()) {
    ::close(fd);
    return base::Err(std::string("file too large"));
  }
  std::string data;
  // The reported size is just a hint for the buffer; the loop reads until the end of the file.
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return base::Err(std::string(std::strerror(err)));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    // Checked again because the file may have grown since fstat.
    if (data.size() > std::numeric_limits<std::uint32_t>::max()) {
      ::close(fd);
      return base::Err(std::string("file too large"));
    }
  }
  ::close(fd);
  return data;
}

}  // namespace

base::Result<std::string, ShellError> read_all(std::span<const std::filesystem::path> openable,
                                               std::span<const std::filesystem::path> unsupported) {
  using json = nlohmann::json;
  json failed = json::array(), files = json::array(), skipped = json::array();
  std::vector<std::string> contents;
  for (const auto& p : openable) {
    std::string name = app_common::launch::file_name(p);
    auto data = read_file(p);
    if (!data) {
      failed.push_back(name + ": " + data.error());
      continue;
    }
    // Name and contents are added together, so the order of "files" matches the order of the
    // records after the head. With two files read, files[1] belongs to the third record.
    files.push_back(std::move(name));
    contents.push_back(std::move(*data));
  }
  for (const auto& p : unsupported) skipped.push_back(app_common::launch::file_name(p));
  json head = json::object();
  head["failed"] = std::move(failed);
  head["files"] = std::move(files);
  head["unsupported"] = std::move(skipped);
  std::string reply;
  BASE_TRY_VOID(push_record(reply, head.dump()));
  // An error from push_record drops the whole reply.
  for (const auto& c : contents) BASE_TRY_VOID(push_record(reply, c));
  return reply;
}

}  // namespace app_notes_lib::launch
