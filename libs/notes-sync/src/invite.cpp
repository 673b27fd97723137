/*
 * Derives an invite's id and join key from its secret, and converts the invite token to and from
 * the text carried in a link fragment. The token is a compact record behind a version byte,
 * wrapped in base64url. Parsing checks the form alone; whether the expiry has passed is left to
 * the caller.
 */
#include "notes_sync/invite.h"

#include <cstring>

#include "base/compact.h"
#include "notes_sync/labels.h"

namespace notes_sync {

InviteId invite_id_of(const Key32& secret) {
  Bytes b = crypto::hkdf_sha256(as_bytes(labels::kInvite), secret, as_bytes(labels::kInviteIdWord), 16);
  InviteId id;
  std::memcpy(id.data(), b.data(), 16);
  return id;
}

// Shares secret and label with invite_id_of but uses a different info, so knowing the id does not
// give the key. The notebook id in the info ties the key to one notebook.
Key32 join_key_of(const Key32& secret, const NotebookId& notebook) {
  Bytes info;
  put(info, labels::kJoinSealWord);
  put(info, notebook);
  return crypto::hkdf32(as_bytes(labels::kInvite), secret, info);
}

Bytes InviteToken::to_bytes() const {
  Bytes out;
  base::compact::Writer w(out);
  w.write_u8(1);
  w.write_raw(notebook);
  w.write_raw(secret);
  w.write_variant(static_cast<std::uint32_t>(role));
  w.write_str(relay_hint);
  w.write_u64(expiry);
  return out;
}

SyncResult<InviteToken> InviteToken::parse(std::span<const std::uint8_t> bytes) {
  base::compact::Reader r(bytes);
  auto bad = [] { return base::Err(SyncError::bad_invite("invalid fields")); };
  auto version = r.read_u8();
  if (!version) return bad();
  // Checked before the other fields, so a token of another version gets its own message instead of
  // "invalid fields".
  if (*version != 1) return base::Err(SyncError::bad_invite("unknown version"));
  InviteToken t;
  auto nb = r.read_raw(16);
  auto secret = r.read_raw(32);
  if (!nb || !secret) return bad();
  std::memcpy(t.notebook.data(), nb->data(), 16);
  std::memcpy(t.secret.data(), secret->data(), 32);
  auto role = r.read_variant();
  if (!role || *role > 3) return bad();
  t.role = static_cast<Role>(*role);
  auto hint = r.read_str();
  if (!hint || hint->size() > kMaxRelayHint) return bad();
  t.relay_hint = std::string(*hint);
  auto expiry = r.read_u64();
  if (!expiry || !r.at_end()) return bad();
  t.expiry = *expiry;
  return t;
}

std::string InviteToken::fragment() const { return crypto::base64url(to_bytes()); }

SyncResult<InviteToken> InviteToken::from_fragment(std::string_view fragment) {
  auto bytes = crypto::from_base64url(fragment);
  if (!bytes) return base::Err(SyncError::bad_invite("not base64url"));
  return parse(*bytes);
}

// Cuts to at most max bytes without splitting a character. "aé" is 61 C3 A9; with max 2 the byte
// at index 2 is a continuation, n steps back to 1, and "a" remains.
std::string cut_utf8(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  std::size_t n = max;
  // Step back over continuation bytes to the start of the cut character.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

}  // namespace notes_sync
