#pragma once
// This device's sharing key record: kept in the system secret store, or,
// where that store is missing or broken, in a file of the application data
// folder. The page never stores it; it reads and writes it through
// "device_keys_get" and "device_keys_set".
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_notes_lib/shell_error.h"
#include "base/result.h"

namespace app_notes_lib::device_keys {

// The secret-store entry (under the service "Velkora connections") and the
// fallback file in the application data folder.
inline constexpr std::string_view kEntry = "velkora-notes-device-keys";
inline constexpr std::string_view kFile = "device-keys.hex";

// Two lower-case digits per byte.
std::string to_hex(std::string_view bytes);
// Pairs of digits in either case; none for an odd length or any other character.
std::optional<std::string> from_hex(std::string_view text);

// The one secret-store entry the record lives in. Failures of the store are
// not reported: they send the record to the file. Unset functions stand for
// a missing store.
struct SecretEntry {
  std::function<std::optional<std::string>()> get;  // none: no entry, or a failure
  std::function<bool(std::string_view)> set;        // false: a failure
  std::function<bool()> remove;                     // false: a failure
};

// The entry in a secret store whose get, set and delete_ answer results
// (the process's store); its failures are dropped as the commands want.
template <class Store>
SecretEntry entry_of(std::shared_ptr<Store> store) {
  return {[store]() -> std::optional<std::string> {
            auto r = store->get(kEntry);
            if (!r || !*r) return std::nullopt;
            return std::move(**r);
          },
          [store](std::string_view text) { return static_cast<bool>(store->set(kEntry, text)); },
          [store]() { return static_cast<bool>(store->delete_(kEntry)); }};
}

struct Loaded {
  std::string record;  // empty when there is none
  bool in_file = false;
};

// The storage steps of "device_keys_get"; never fails: a missing, unreadable
// or corrupt record reads as none.
Loaded load(const SecretEntry& entry, const std::filesystem::path& app_dir);
// The storage steps of "device_keys_set": whether the record went to the file.
base::Result<bool, ShellError> store(const SecretEntry& entry, const std::filesystem::path& app_dir,
                                     std::string_view record);
// Writes the file whole or not at all: a new file of mode 0600 beside it,
// flushed, then renamed over it.
base::Result<void, ShellError> write_file(const std::filesystem::path& path, std::string_view text);

}  // namespace app_notes_lib::device_keys
