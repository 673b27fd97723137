#pragma once
// Short-lived per-key states shared between peers (carets, selections): each
// key holds the newest value by its sender's clock and is forgotten a
// lifetime after it last arrived here. Times are milliseconds, handed in by
// the caller so that tests and the page drive the same code.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_common/value.h"

namespace mavo_internal::ephemeral {

// One record of the codec: a value, or none for a deletion.
struct Entry {
  std::string key;
  std::optional<mavo_common::MavoValue> value;
  std::int64_t clock = 0;
  friend bool operator==(const Entry&, const Entry&) = default;
};

enum class By : std::uint8_t { Local = 0, Import = 1, Timeout = 2 };

struct Change {
  By by = By::Local;
  std::vector<std::string> added;
  std::vector<std::string> updated;
  std::vector<std::string> removed;
  bool empty() const { return added.empty() && updated.empty() && removed.empty(); }
};

// Version byte 1, the number of entries, then per entry its key, an optional
// value and its clock (compact record coding).
std::vector<std::uint8_t> encode_entries(const std::vector<Entry>& entries);
// DecodeError for anything but one whole, well-formed record list.
base::Result<std::vector<Entry>, mavo_common::error::MavoError> decode_entries(std::span<const std::uint8_t> bytes);

class EphemeralStore {
 public:
  static constexpr std::int64_t kDefaultLifetimeMs = 30000;
  explicit EphemeralStore(std::int64_t lifetime_ms = kDefaultLifetimeMs) : lifetime_(lifetime_ms) {}

  std::int64_t lifetime() const { return lifetime_; }
  // Both give the bytes of the local update, also for an unchanged value.
  std::vector<std::uint8_t> set(std::string_view key, mavo_common::MavoValue value, std::int64_t now, Change& change);
  std::vector<std::uint8_t> delete_(std::string_view key, std::int64_t now, Change& change);
  // Merges encoded entries; nothing changes when the bytes are bad.
  base::Result<Change, mavo_common::error::MavoError> apply(std::span<const std::uint8_t> bytes, std::int64_t now);
  // Forgets what arrived a lifetime ago or earlier.
  Change remove_outdated(std::int64_t now);

  std::optional<mavo_common::MavoValue> get(std::string_view key) const;
  // Keys with a value, in key order.
  std::vector<std::string> keys() const;
  std::vector<std::pair<std::string, mavo_common::MavoValue>> all_states() const;
  // Empty bytes' record list when the key has no value.
  std::vector<std::uint8_t> encode(std::string_view key) const;
  std::vector<std::uint8_t> encode_all() const;
  // Whether anything (values or deletion marks) is held, so needs expiring.
  bool holds_records() const { return !records_.empty(); }

 private:
  struct Record {
    std::optional<mavo_common::MavoValue> value;
    std::int64_t clock = 0;
    std::int64_t arrived = 0;
  };
  std::vector<std::uint8_t> write_local(std::string_view key, std::optional<mavo_common::MavoValue> value,
                                        std::int64_t now, Change& change);

  std::int64_t lifetime_;
  // Ordered by key: encodings and listings come out the same everywhere.
  std::map<std::string, Record, std::less<>> records_;
};

}  // namespace mavo_internal::ephemeral
