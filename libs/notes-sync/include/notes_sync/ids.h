#pragma once
// Identifiers, roles and the digests that derive them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "notes_sync/crypto.h"
#include "notes_sync/error.h"

namespace notes_sync {

using NotebookId = std::array<std::uint8_t, 16>;
using DocId = std::array<std::uint8_t, 16>;
using DeviceId = std::array<std::uint8_t, 32>;

// The hex forms; a text of another length is Malformed with the id's kind.
SyncResult<NotebookId> notebook_id_from_hex(std::string_view hex);
SyncResult<DocId> doc_id_from_hex(std::string_view hex);
SyncResult<DeviceId> device_id_from_hex(std::string_view hex);

DeviceId device_id_of(const Key32& ed25519_public);
DocId page_doc_id(const NotebookId& notebook, std::string_view local_page_id);
DocId blob_doc_id(const Key32& epoch0_key, std::string_view blob_id);

// A local document id as the notes name them (it becomes a folder or file
// name): 1 to 128 of A-Z, a-z, 0-9, "-" and "_".
bool is_local_id(std::string_view id);
// A blob id: 64 lower-case hex digits.
bool is_blob_id(std::string_view id);

enum class Role : std::uint8_t { Owner = 0, CoOwner = 1, Edit = 2, Read = 3 };
std::string_view role_name(Role r);
std::optional<Role> role_from_name(std::string_view name);
inline bool is_owner_like(Role r) { return r == Role::Owner || r == Role::CoOwner; }

}  // namespace notes_sync
