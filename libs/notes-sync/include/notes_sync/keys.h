#pragma once
// This device's key record and a notebook's epoch keys.
#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "notes_sync/crypto.h"
#include "notes_sync/error.h"
#include "notes_sync/ids.h"

namespace notes_sync {

struct DeviceKeys {
  static constexpr std::size_t kSize = 69;  // "VNDK", version 1, two secrets

  Key32 sign_seed{};
  Key32 x25519_secret{};
  // Derived.
  crypto::SignKeys sign{};
  Key32 x25519_public{};
  DeviceId id{};

  static DeviceKeys from_secrets(const Key32& sign_seed, const Key32& x25519_secret);
  static SyncResult<DeviceKeys> parse(std::span<const std::uint8_t> record);
  Bytes to_bytes() const;
};

// Epoch number to its 32-byte key. Record: count, then (epoch, key)
// ascending, integers 4 bytes big-endian.
class EpochKeys {
 public:
  bool empty() const { return keys_.empty(); }
  std::optional<std::uint32_t> current() const {
    if (keys_.empty()) return std::nullopt;
    return keys_.rbegin()->first;
  }
  const Key32* find(std::uint32_t epoch) const {
    auto it = keys_.find(epoch);
    return it == keys_.end() ? nullptr : &it->second;
  }
  // Adds what is not held yet; held keys stay.
  void add(std::uint32_t epoch, const Key32& key) { keys_.emplace(epoch, key); }
  void merge(const EpochKeys& other) {
    for (const auto& [e, k] : other.keys_) add(e, k);
  }
  std::size_t size() const { return keys_.size(); }

  Bytes to_bytes() const;
  static SyncResult<EpochKeys> parse(std::span<const std::uint8_t> record);

  // HKDF subkey of an epoch key for a purpose word.
  static Key32 subkey(const Key32& epoch_key, std::uint32_t epoch, std::string_view word);

 private:
  std::map<std::uint32_t, Key32> keys_;
};

// The plaintext of document and blob envelopes.
struct ContentPayload {
  enum Tag : std::uint8_t { Notebook = 1, Page = 2, BlobData = 3 };
  std::uint8_t tag = Notebook;
  std::string id;
  Bytes data;

  // "id too long" past 65535 bytes.
  SyncResult<Bytes> to_bytes() const;
  // "malformed content payload", "unknown content tag".
  static SyncResult<ContentPayload> parse(std::span<const std::uint8_t> bytes);
};

}  // namespace notes_sync
