/*
 * Keeps the device key record as hex text in a secret entry, or in a file in the app folder when
 * the entry does not hold it, and serves it to the page. Loading asks the entry first and the file
 * second; storing writes the entry, reads it back and turns to the file if that check fails. Both
 * report whether the file is in use, and the get and set commands save that flag in the app, where
 * the info command reads it without touching storage. Rebinding a device is separate and goes to
 * the notes engine under its lock.
 */
#include "app_notes_lib/device_keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app_notes_lib/commands.h"
#include "app_notes_lib/device_keys_commands.h"
#include "app_notes_lib/relay.h"
#include "notes_core/dispatch/binary.h"

namespace app_notes_lib::device_keys {

namespace fs = std::filesystem;

namespace {

// Returns 0 to 15 for a hex digit in either case and -1 for anything else, which from_hex uses as
// its error mark.
int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A file that cannot be opened and one that fails while being read both give nullopt; an empty
// file gives an empty string.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

// An errno of 0 would read as success in the message, so it is reported as a general I/O error.
ShellError errno_error(int err) { return ShellError::io(std::strerror(err != 0 ? err : EIO)); }

}  // namespace

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes are taken as unsigned: 0xE9 gives indexes 14 and 9, so "e9", while a negative char
  // would index outside the table.
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Refuses odd lengths and any non-hex character instead of returning a partial result. "4f"
// becomes 4 * 16 + 15 = 79, one byte; empty text gives an empty record.
std::optional<std::string> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

Loaded load(const SecretEntry& entry, const fs::path& app_dir) {
  std::optional<std::string> text = entry.get ? entry.get() : std::nullopt;
  // The file is read only when the entry gives no text at all. Entry text that is not valid hex
  // ends in an empty record without a look at the file.
  bool from_file = !text;
  if (from_file) text = read_text(app_dir / kFile);
  if (!text) return {};
  std::optional<std::string> record = from_hex(relay::trim(*text));
  if (!record) return {};
  // An empty record does not count as kept in the file, even if it was read from there.
  return {*record, from_file && !record->empty()};
}

base::Result<void, ShellError> write_file(const fs::path& path, std::string_view text) {
  // A file of our own beside the target: never one left behind with a wider mode.
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkstemp replaces the X characters in place, so from here on temp holds the real name that the
  // cleanup and the rename use.
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return base::Err(errno_error(errno));
  // The error number is passed as an argument, so it is read before close and unlink can overwrite
  // errno.
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return base::Err(errno_error(err));
  };
  if (::fchmod(fd, 0600) != 0) return fail(errno);
  for (std::size_t done = 0; done < text.size();) {
    // write may accept only part of the text, so done advances by what was taken and the loop goes
    // on from there.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  // The content is flushed before the rename, so the target name does not come to stand for data
  // that is still unwritten.
  if (::fsync(fd) != 0) return fail(errno);
  // After a failed close the descriptor must not be closed again, so this path removes the file
  // itself instead of calling fail.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return base::Err(errno_error(err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return base::Err(errno_error(err));
  }
  return {};
}

// Returns true when the record ended up in the file and false when the secret entry holds it.
base::Result<bool, ShellError> store(const SecretEntry& entry, const fs::path& app_dir, std::string_view record) {
  const std::string text = to_hex(record);
  const fs::path file = app_dir / kFile;
  // A successful set is not enough: the entry must also return the same text. Only then is the
  // file copy deleted, so the record is never dropped before its replacement has been read back. A
  // file that was not there is no error.
  if (entry.set && entry.get && entry.set(text) && entry.get() == text) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return base::Err(errno_error(errno));
    return false;
  }
  std::error_code ec;
  fs::create_directories(app_dir, ec);
  if (ec) return base::Err(ShellError::io(ec.message()));
  BASE_TRY_VOID(write_file(file, text));
  return true;
}

}  // namespace app_notes_lib::device_keys

namespace app_notes_lib::cmd {

using desktop_shell::InvocationPtr;

namespace {

std::string keys_info(bool in_file) { return in_file ? R"({"inFile":true})" : R"({"inFile":false})"; }

}  // namespace

void device_keys_get(App& app, const InvocationPtr& inv) {
  auto loaded = app.shell->runtime().blocking([&] { return device_keys::load(app.device_secret, app.app_dir); });
  // This outer failure is the pool's own; load has no error to report, and a missing record
  // arrives as empty bytes.
  if (!loaded) return reject(inv, ShellError::task(loaded.error()));
  app.keys_in_file.exchange(loaded->in_file);
  inv->resolve_bytes(std::move(loaded->record));
}

void device_keys_set(App& app, const InvocationPtr& inv) {
  auto a = args<NoArgs>(inv->body_is_bytes() ? Body::bytes(inv->body()) : Body::json(inv->body()));
  if (!a) return reject(inv, a.error());
  auto stored = app.shell->runtime().blocking(
      [&] { return device_keys::store(app.device_secret, app.app_dir, a->payload); });
  // Two results are nested: the outer one tells whether the job ran, the inner one whether the
  // record was stored. The flag changes only when both succeeded.
  if (!stored) return reject(inv, ShellError::task(stored.error()));
  if (!*stored) return reject(inv, stored->error());
  app.keys_in_file.exchange(**stored);
  inv->resolve_json(keys_info(**stored));
}

void device_keys_info(App& app, const InvocationPtr& inv) { inv->resolve_json(keys_info(app.keys_in_file.load())); }

void rebind_device(App& app, const InvocationPtr& inv) {
  auto a = JsonArgs::read(inv);
  if (!a) return;
  auto from = a->text("from");
  if (!from) return;
  auto to = a->text("to");
  if (!to) return;
  // Declared outside the block so that the lock is released before the error is encoded and the
  // page is answered.
  base::Result<void, notes_core::host::CoreError> r;
  {
    StateLock lock(app.notes.mutex, Held::Notes);
    r = app.notes.host->rebind_device(*from, *to);
  }
  if (!r) return reject(inv, ShellError::message(notes_core::dispatch::binary::error_json(std::move(r.error()))));
  inv->resolve_json("null");
}

}  // namespace app_notes_lib::cmd
