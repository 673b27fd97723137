#pragma once
// Where the back end keeps secrets: the system secret store (Secret Service
// over the session bus), and for the assistant's API keys a protected file
// in the application data folder when that store is missing or broken.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_common/secret_store.h"
#include "desktop_shell/shell.h"

namespace app_notes_lib::secrets {

using app_common::ConnectorError;
using app_common::SecretStore;

// Every entry lives under this service; the entry name is the account.
inline constexpr std::string_view kService = "Velkora connections";
inline constexpr std::string_view kAiPrefix = "velkora-ai-";

// "velkora-ai-" followed by at least one of a-z, 0-9 and "-".
bool is_ai_entry(std::string_view name);

// The system secret store; stateless.
class KeyringSecrets final : public SecretStore {
 public:
  base::Result<std::optional<std::string>, ConnectorError> get(std::string_view name) override;
  base::Result<void, ConnectorError> set(std::string_view name, std::string_view secret) override;
  base::Result<void, ConnectorError> delete_(std::string_view name) override;
};

// The store the program uses: AI entries fall back to "<name>.key" files of
// `dir`; every other name goes to the inner store unchanged.
class NotesSecrets final : public SecretStore {
 public:
  NotesSecrets(std::filesystem::path dir, std::shared_ptr<SecretStore> inner)
      : dir_(std::move(dir)), inner_(std::move(inner)) {}

  base::Result<std::optional<std::string>, ConnectorError> get(std::string_view name) override;
  base::Result<void, ConnectorError> set(std::string_view name, std::string_view secret) override;
  base::Result<void, ConnectorError> delete_(std::string_view name) override;

  // Whether the AI key most recently read or written lives in a file.
  bool in_file() const { return in_file_.load(); }
  std::filesystem::path file_of(std::string_view name) const;
  base::Result<void, ConnectorError> remove_file(std::string_view name);

 private:
  base::Result<void, ConnectorError> write_file(std::string_view name, std::string_view secret);

  std::filesystem::path dir_;
  std::shared_ptr<SecretStore> inner_;
  std::atomic<bool> in_file_{false};
};

// The bodies of "connector_secret_get", "connector_secret_set" and
// "connector_secret_delete": the store's work runs on the blocking pool, a
// failure rejects the call with the ConnectorError object. Never traced.
void secret_command(desktop_shell::TaskRuntime& runtime, const std::shared_ptr<SecretStore>& store,
                    const desktop_shell::InvocationPtr& inv);
// One call on `store`: the reply's JSON text, or the rejection value's JSON
// text (the ConnectorError object, or the argument error's text).
base::Result<std::string, std::string> secret_call(SecretStore& store, std::string_view command,
                                                  std::string_view body);
// Whether `command` is one of the three.
bool is_secret_command(std::string_view command);

}  // namespace app_notes_lib::secrets
