/*
 * Holds the key material of a device and of a notebook's epochs, and the byte layouts for storing
 * it and for the content that gets encrypted. Secrets are stored and public halves are derived
 * again on load. The parsers check sizes before they read at fixed offsets, and refuse a record
 * that does not fit its layout exactly.
 */
#include "notes_sync/keys.h"

#include <cstring>

#include "notes_sync/labels.h"

namespace notes_sync {

// The public keys and the device id are computed here from the two secrets, so a stored record
// cannot disagree with itself.
DeviceKeys DeviceKeys::from_secrets(const Key32& sign_seed, const Key32& x25519_secret) {
  DeviceKeys k;
  k.sign_seed = sign_seed;
  k.x25519_secret = x25519_secret;
  k.sign = crypto::sign_seed_keypair(sign_seed);
  k.x25519_public = crypto::x25519_base(x25519_secret);
  k.id = device_id_of(k.sign.public_key);
  return k;
}

SyncResult<DeviceKeys> DeviceKeys::parse(std::span<const std::uint8_t> r) {
  // The size test must come first, since the later tests read the first five bytes. The layout is
  // 4 bytes of mark, 1 of version and two 32-byte secrets, hence the offsets 5 and 37.
  if (r.size() != kSize || std::memcmp(r.data(), "VNDK", 4) != 0 || r[4] != 1)
    return base::Err(SyncError::malformed("device keys"));
  Key32 seed, x;
  std::memcpy(seed.data(), r.data() + 5, 32);
  std::memcpy(x.data(), r.data() + 37, 32);
  return from_secrets(seed, x);
}

Bytes DeviceKeys::to_bytes() const {
  Bytes out;
  put(out, std::string_view("VNDK"));
  out.push_back(1);
  put(out, sign_seed);
  put(out, x25519_secret);
  return out;
}

Bytes EpochKeys::to_bytes() const {
  Bytes out;
  put_be32(out, static_cast<std::uint32_t>(keys_.size()));
  for (const auto& [e, k] : keys_) {
    put_be32(out, e);
    put(out, k);
  }
  return out;
}

SyncResult<EpochKeys> EpochKeys::parse(std::span<const std::uint8_t> r) {
  // An entry is a 4-byte epoch and a 32-byte key. Two keys make 4 + 72 = 76 bytes and need a count
  // of 2; a bare count of 0 is valid and gives no keys.
  if (r.size() < 4 || (r.size() - 4) % 36 != 0 || get_be32(r.data()) != (r.size() - 4) / 36)
    return base::Err(SyncError::malformed("epoch keys"));
  EpochKeys out;
  std::uint64_t prev = 0;
  for (std::size_t at = 4; at < r.size(); at += 36) {
    std::uint32_t e = get_be32(r.data() + at);
    // Epochs must rise strictly, which rules out duplicates. The first entry is exempt because
    // prev starts at 0 and epoch 0 is valid.
    if (at > 4 && e <= prev) return base::Err(SyncError::malformed("epoch keys"));
    prev = e;
    Key32 k;
    std::memcpy(k.data(), r.data() + at + 4, 32);
    out.keys_.emplace(e, k);
  }
  return out;
}

Key32 EpochKeys::subkey(const Key32& epoch_key, std::uint32_t epoch, std::string_view word) {
  Bytes info;
  put(info, word);
  put_be32(info, epoch);
  return crypto::hkdf32(as_bytes(labels::kNotebookKey), epoch_key, info);
}

SyncResult<Bytes> ContentPayload::to_bytes() const {
  // The length field has two bytes, high byte first: 300 is stored as 1 and 44, and 65535 is the
  // most it can hold.
  if (id.size() > 65535) return base::Err(SyncError::plain("id too long"));
  Bytes out;
  out.reserve(3 + id.size() + data.size());
  out.push_back(tag);
  out.push_back(static_cast<std::uint8_t>(id.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(id.size()));
  put(out, id);
  put(out, data);
  return out;
}

SyncResult<ContentPayload> ContentPayload::parse(std::span<const std::uint8_t> b) {
  if (b.size() < 3) return base::Err(SyncError::plain("malformed content payload"));
  if (b[0] < Notebook || b[0] > BlobData) return base::Err(SyncError::plain("unknown content tag"));
  std::size_t m = (std::size_t{b[1]} << 8) | b[2];
  // Subtracting is fine here because the size is known to be at least 3.
  if (b.size() - 3 < m) return base::Err(SyncError::plain("malformed content payload"));
  ContentPayload c;
  c.tag = b[0];
  c.id.assign(reinterpret_cast<const char*>(b.data()) + 3, m);
  // Ids become folder and file names on the desktop.
  if (c.tag == BlobData ? !is_blob_id(c.id) : !is_local_id(c.id))
    return base::Err(SyncError::plain("malformed content payload"));
  c.data.assign(b.begin() + 3 + static_cast<std::ptrdiff_t>(m), b.end());
  return c;
}

}  // namespace notes_sync
