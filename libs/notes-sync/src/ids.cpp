/*
 * Parses hex ids, derives ids by hashing, and checks the spelling of local ids, blob ids and role
 * names. The derived ids are SHA-256 over a label and the inputs, so devices with the same inputs
 * reach the same id without asking each other.
 */
#include "notes_sync/ids.h"

#include <algorithm>
#include <cstring>

#include "notes_sync/labels.h"

namespace notes_sync {

namespace {

// The length has to match exactly: a 16-byte id needs 32 hex digits, so "00" decodes to one byte
// and fails with the name given in what.
template <std::size_t N>
SyncResult<std::array<std::uint8_t, N>> id_from_hex(std::string_view hex, const char* what) {
  auto b = crypto::from_hex(hex);
  if (!b || b->size() != N) return base::Err(SyncError::malformed(what));
  std::array<std::uint8_t, N> a;
  std::memcpy(a.data(), b->data(), N);
  return a;
}

DocId first16(const std::array<std::uint8_t, 32>& d) {
  DocId id;
  std::memcpy(id.data(), d.data(), 16);
  return id;
}

}  // namespace

SyncResult<NotebookId> notebook_id_from_hex(std::string_view hex) { return id_from_hex<16>(hex, "NotebookId"); }
SyncResult<DocId> doc_id_from_hex(std::string_view hex) { return id_from_hex<16>(hex, "DocId"); }
SyncResult<DeviceId> device_id_from_hex(std::string_view hex) { return id_from_hex<32>(hex, "DeviceId"); }

DeviceId device_id_of(const Key32& ed25519_public) {
  Bytes m;
  put(m, labels::kDeviceId);
  put(m, ed25519_public);
  return crypto::sha256(m);
}

// The inputs are joined without lengths. That stays unambiguous because the notebook id has a
// fixed size and the one variable part comes last.
DocId page_doc_id(const NotebookId& notebook, std::string_view local_page_id) {
  Bytes m;
  put(m, labels::kPageDoc);
  put(m, notebook);
  put(m, local_page_id);
  return first16(crypto::sha256(m));
}

// Hashing in the key of epoch 0, not the current one, keeps a blob's id the same after a key
// rotation.
DocId blob_doc_id(const Key32& epoch0_key, std::string_view blob_id) {
  Bytes m;
  put(m, labels::kBlobId);
  put(m, epoch0_key);
  put(m, blob_id);
  return first16(crypto::sha256(m));
}

bool is_local_id(std::string_view id) {
  return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool is_blob_id(std::string_view id) {
  return id.size() == 64 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string_view role_name(Role r) {
  switch (r) {
    case Role::Owner: return "owner";
    case Role::CoOwner: return "coOwner";
    case Role::Edit: return "edit";
    case Role::Read: return "read";
  }
  return "read";
}

// Searches through role_name, so the spellings live in one place.
std::optional<Role> role_from_name(std::string_view name) {
  for (Role r : {Role::Owner, Role::CoOwner, Role::Edit, Role::Read})
    if (role_name(r) == name) return r;
  return std::nullopt;
}

}  // namespace notes_sync
