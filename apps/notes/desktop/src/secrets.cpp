/*
 * Keeps named secrets in the system keyring through libsecret, with a private file as fallback for
 * AI entries. A page call enters at secret_command, which moves the blocking work to the runtime;
 * secret_call checks the JSON arguments and picks the store operation. NotesSecrets passes other
 * names straight to its inner store, while an AI entry is tried there first and in a file second.
 * The flag in_file_ records where the last completed AI operation found or left its key. Names
 * must pass is_ai_entry before a file path is built from them.
 */
#include "app_notes_lib/secrets.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app_notes_lib/args.h"
#include "base/debug_string.h"
#include "base/utf8.h"
#include "strict_json/strict_json.h"

namespace app_notes_lib::secrets {

namespace fs = std::filesystem;
using app_common::ConnectorErrorKind;
using app_common::io_error_text;
using app_common::storage_err;

namespace {

// Lookup, store and clear all identify an entry by the service and account pair, so renaming
// either attribute would leave stored entries unfound. The null name ends the attribute list. The
// schema is static because its address is handed to libsecret on each call.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.velkora.Connections",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes ownership of the error and frees it, so callers must not touch it afterwards. Null is
// accepted, since a store call can return false without setting an error; the general text is used
// then.
ConnectorError client_err(GError* error) {
  ConnectorError e = storage_err(error && error->message ? error->message : "secret service failure");
  if (error) g_error_free(error);
  return e;
}

// Accepts 1 to 64 ASCII letters, digits, hyphens or underscores: "ai-x_1" passes, while "", "a.b"
// and a 65-character name are refused. The keyring methods call this before they reach libsecret.
base::Result<std::string, ConnectorError> entry(std::string_view name) {
  bool ok = !name.empty() && name.size() <= 64;
  for (char c : name) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    ok = ok && allowed;
  }
  if (!ok)
    return base::Err(ConnectorError{ConnectorErrorKind::Invalid, "invalid connection id " + base::debug_quoted(name),
                                    std::nullopt});
  return std::string(name);
}

bool is_no_such_file(int err) { return err == ENOENT; }

}  // namespace

// Needs at least one character after the prefix, so the bare prefix is no AI entry. The rest
// allows only lower-case letters, digits and hyphens; without a slash or dot there, it cannot lead
// file_of into another folder.
bool is_ai_entry(std::string_view name) {
  if (name.size() <= kAiPrefix.size() || name.substr(0, kAiPrefix.size()) != kAiPrefix) return false;
  for (char c : name.substr(kAiPrefix.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

base::Result<std::optional<std::string>, ConnectorError> KeyringSecrets::get(std::string_view name) {
  auto account = entry(name);
  if (!account) return base::Err(account.error());
  GError* error = nullptr;
  // The temporary service string lives until the whole call expression ends, which covers this
  // synchronous lookup. The final null closes the attribute list.
  gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "service", std::string(kService).c_str(),
                                             "account", account->c_str(), nullptr);
  if (error) return base::Err(client_err(error));
  // Null without an error means no such entry, reported as an empty optional and not as a failure.
  if (!found) return std::optional<std::string>();
  std::string secret(found);
  // The result belongs to the caller and needs libsecret's own free function, so it is copied into
  // a string first.
  secret_password_free(found);
  return std::optional<std::string>(std::move(secret));
}

base::Result<void, ConnectorError> KeyringSecrets::set(std::string_view name, std::string_view secret) {
  auto account = entry(name);
  if (!account) return base::Err(account.error());
  GError* error = nullptr;
  std::string label = std::string(kService) + ": " + *account;
  // A string_view need not end in a zero byte, which the C call requires, hence the copy.
  std::string value(secret);
  gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                               nullptr, &error, "service", std::string(kService).c_str(), "account",
                                               account->c_str(), nullptr);
  if (error || !stored) return base::Err(client_err(error));
  return {};
}

base::Result<void, ConnectorError> KeyringSecrets::delete_(std::string_view name) {
  auto account = entry(name);
  if (!account) return base::Err(account.error());
  GError* error = nullptr;
  // False without an error: there was no such entry, which is fine.
  secret_password_clear_sync(schema(), nullptr, &error, "service", std::string(kService).c_str(), "account",
                             account->c_str(), nullptr);
  if (error) return base::Err(client_err(error));
  return {};
}

fs::path NotesSecrets::file_of(std::string_view name) const { return dir_ / (std::string(name) + ".key"); }

base::Result<std::optional<std::string>, ConnectorError> NotesSecrets::get(std::string_view name) {
  if (!is_ai_entry(name)) return inner_->get(name);
  // An error from the inner store is treated like a missing entry here: both go on to the file.
  if (auto found = inner_->get(name); found && *found) {
    in_file_.store(false);
    return found;
  }
  int fd = ::open(file_of(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // A missing file is the normal "no key" answer; other open errors are reported and leave
    // in_file_ as it was.
    if (is_no_such_file(err)) {
      in_file_.store(false);
      return std::optional<std::string>();
    }
    return base::Err(storage_err(io_error_text(err)));
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt the read before any data arrives, so it is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return base::Err(storage_err(io_error_text(err)));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!base::is_valid_utf8(text)) return base::Err(storage_err("stream did not contain valid UTF-8"));
  in_file_.store(true);
  return std::optional<std::string>(std::move(text));
}

// Replaces the key file in one step: write a temporary file in the same folder, close it, then
// rename it. Sharing the folder keeps the rename within one file system. Every failure after the
// temporary file exists removes it again.
base::Result<void, ConnectorError> NotesSecrets::write_file(std::string_view name, std::string_view secret) {
  std::error_code ec;
  // Owner-only from the start: the folder holds nothing but keys.
  fs::create_directories(dir_.parent_path(), ec);
  // The error code of create_directories is ignored because a missing parent makes this mkdir fail
  // and report it. An existing folder is accepted with the mode it has.
  if (::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) return base::Err(storage_err(io_error_text(errno)));
  // A fresh 0600 file renamed over the old one: an old file's wider mode
  // never carries over, and a torn write never loses the previous key.
  std::string tmp = (dir_ / ("." + std::string(name) + ".key.XXXXXX")).string();
  // The X characters are overwritten in place, so from here tmp holds the real name that unlink
  // and rename need.
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return base::Err(storage_err(io_error_text(errno)));
  // The caller passes errno as an argument, so its value is taken before close and unlink can
  // change it.
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return base::Err(storage_err(io_error_text(err)));
  };
  if (::fchmod(fd, 0600) != 0) return fail(errno);
  std::size_t done = 0;
  // A write may take only part of the data: of 100 bytes it might accept 60, and the next round
  // then sends the remaining 40.
  while (done < secret.size()) {
    ssize_t n = ::write(fd, secret.data() + done, secret.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    done += static_cast<std::size_t>(n);
  }
  // Close can still report a write error, so it is checked before the rename. The fail helper is
  // not used because it would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return base::Err(storage_err(io_error_text(err)));
  }
  if (::rename(tmp.c_str(), file_of(name).c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return base::Err(storage_err(io_error_text(err)));
  }
  return {};
}

// An AI key counts as stored in the inner store only once it reads back identical; only then is
// the file copy removed. A failed store, a failed read or a different value leads to the file
// instead.
base::Result<void, ConnectorError> NotesSecrets::set(std::string_view name, std::string_view secret) {
  if (!is_ai_entry(name)) return inner_->set(name, secret);
  if (inner_->set(name, secret)) {
    auto back = inner_->get(name);
    if (back && *back && **back == secret) {
      auto removed = remove_file(name);
      // If the old file cannot be removed, the call fails although the inner store already holds
      // the new key, and in_file_ stays unchanged.
      if (!removed) return removed;
      in_file_.store(false);
      return {};
    }
  }
  // What the system store may hold from the first step stays there.
  auto written = write_file(name, secret);
  if (!written) return written;
  in_file_.store(true);
  return {};
}

base::Result<void, ConnectorError> NotesSecrets::delete_(std::string_view name) {
  if (!is_ai_entry(name)) return inner_->delete_(name);
  (void)inner_->delete_(name);
  auto removed = remove_file(name);
  if (!removed) return removed;
  in_file_.store(false);
  return {};
}

// A file that is already gone counts as removed, so set and delete_ can call this without checking
// first.
base::Result<void, ConnectorError> NotesSecrets::remove_file(std::string_view name) {
  if (::unlink(file_of(name).c_str()) != 0 && !is_no_such_file(errno))
    return base::Err(storage_err(io_error_text(errno)));
  return {};
}

bool is_secret_command(std::string_view command) {
  return command == "connector_secret_get" || command == "connector_secret_set" ||
         command == "connector_secret_delete";
}

// Returns JSON text on both sides: the reply on success, the error on failure. A found secret
// becomes a JSON string; an absent one, a set or a delete gives null.
base::Result<std::string, std::string> secret_call(SecretStore& store, std::string_view command,
                                                  std::string_view body) {
  auto parsed = strict_json::parse(body, kArgsMaxDepth);
  auto refuse = [&](std::string text) {
    return base::Err(nlohmann::json(std::move(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  };
  if (!parsed || !parsed->is_object())
    return refuse("invalid args for command `" + std::string(command) + "`: not a JSON object");
  std::string missing;
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    auto it = parsed->find(key);
    if (it != parsed->end() && it->is_string()) return it->get<std::string>();
    // Only the first missing argument is kept, so a set call with neither argument reports "id".
    if (missing.empty()) missing = key;
    return std::nullopt;
  };
  auto id = text_arg("id");
  std::optional<std::string> secret;
  if (command == "connector_secret_set") secret = text_arg("secret");
  if (!missing.empty())
    return refuse("invalid args `" + missing + "` for command `" + std::string(command) +
                  "`: missing or not a string");
  if (command == "connector_secret_get") {
    auto got = store.get(*id);
    if (!got) return base::Err(got.error().json());
    if (!*got) return std::string("null");
    return nlohmann::json(**got).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  // The secret is dereferenced only for set, where the check above has already proved it present.
  auto r = command == "connector_secret_set" ? store.set(*id, *secret) : store.delete_(*id);
  if (!r) return base::Err(r.error().json());
  return std::string("null");
}

void secret_command(desktop_shell::TaskRuntime& runtime, const std::shared_ptr<SecretStore>& store,
                    const desktop_shell::InvocationPtr& inv) {
  if (inv->body_is_bytes()) {
    inv->reject_text("invalid args for command `" + inv->command() + "`: not a JSON object");
    return;
  }
  if (!store) {
    inv->reject(storage_err("the secret store is not available").json());
    return;
  }
  // The lambda captures by reference, which relies on blocking handing back its result before this
  // function goes on. The outer error means the task failed; the inner one comes from secret_call
  // and is JSON already.
  auto done = runtime.blocking([&] { return secret_call(*store, inv->command(), inv->body()); });
  if (!done) inv->reject(storage_err(done.error()).json());
  else if (!*done) inv->reject(std::move(done->error()));
  else inv->resolve_json(std::move(**done));
}

}  // namespace app_notes_lib::secrets
