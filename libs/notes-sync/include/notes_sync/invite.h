#pragma once
// Invitations: the secret behind a join link, its token, and the keys
// derived from it.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "notes_sync/error.h"
#include "notes_sync/ids.h"

namespace notes_sync {

using InviteId = std::array<std::uint8_t, 16>;

inline constexpr std::size_t kMaxRelayHint = 256;
inline constexpr std::size_t kMaxDisplayName = 256;
inline constexpr std::uint64_t kInviteLifetime = 604800;  // 7 days

InviteId invite_id_of(const Key32& secret);
Key32 join_key_of(const Key32& secret, const NotebookId& notebook);

// What the link fragment carries.
struct InviteToken {
  NotebookId notebook{};
  Key32 secret{};
  Role role = Role::Edit;
  std::string relay_hint;
  std::uint64_t expiry = 0;

  Bytes to_bytes() const;
  // BadInvite "invalid fields" or "unknown version".
  static SyncResult<InviteToken> parse(std::span<const std::uint8_t> bytes);
  std::string fragment() const;
  // BadInvite "not base64url" besides the above.
  static SyncResult<InviteToken> from_fragment(std::string_view fragment);
};

// An invitation this device created.
struct Invitation {
  InviteId id{};
  NotebookId notebook{};
  Key32 secret{};
  Role role = Role::Edit;
  std::uint64_t expiry = 0;
  bool used = false;
};

// A join request the owner's device has accepted for review.
struct JoinRecord {
  Key32 sign_public{};
  Key32 x25519_public{};
  Role role = Role::Edit;
  InviteId invite{};
  std::string name;
};

// `text` cut to at most `max` bytes at a UTF-8 character boundary.
std::string cut_utf8(std::string_view text, std::size_t max);

}  // namespace notes_sync
