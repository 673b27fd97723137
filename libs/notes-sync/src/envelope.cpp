/*
 * Converts envelopes between a struct and a fixed big-endian byte layout, and builds the byte
 * strings meant for signing and for authenticated encryption. The offsets in parse mirror the
 * order in which header appends fields, so the two must change together. Both to_bytes and
 * signed_bytes start from header, which takes the body length from the current body.
 */
#include "notes_sync/envelope.h"

#include <cstring>

#include "notes_sync/labels.h"

namespace notes_sync {

std::string_view kind_name(Kind k) {
  switch (k) {
    case Kind::Update: return "update";
    case Kind::Snapshot: return "snapshot";
    case Kind::Blob: return "blob";
    case Kind::Presence: return "presence";
    case Kind::MemberList: return "memberList";
    case Kind::KeyWrap: return "keyWrap";
    case Kind::JoinRequest: return "joinRequest";
  }
  return "update";
}

// Checks structure only: the signature is copied out, not verified.
SyncResult<Envelope> Envelope::parse(std::span<const std::uint8_t> b) {
  if (b.size() < kMinSize || b[0] != 1) return base::Err(SyncError::malformed("envelope"));
  const std::uint8_t* p = b.data();
  std::uint64_t n = get_be32(p + 102);
  // The size check above keeps this subtraction from wrapping. Requiring equality rejects both
  // truncated input and trailing bytes.
  if (b.size() - kMinSize != n) return base::Err(SyncError::malformed("envelope"));
  if (p[37] < 1 || p[37] > 7) return base::Err(SyncError::malformed("envelope kind"));
  Envelope e;
  std::memcpy(e.notebook.data(), p + 1, 16);
  std::memcpy(e.doc.data(), p + 17, 16);
  e.epoch = get_be32(p + 33);
  e.kind = static_cast<Kind>(p[37]);
  std::memcpy(e.author.data(), p + 38, 32);
  e.covers = get_be64(p + 70);
  if (e.covers != 0 && e.kind != Kind::Snapshot)
    return base::Err(SyncError::malformed("covers on a non-snapshot envelope"));
  std::memcpy(e.nonce.data(), p + 78, 24);
  e.body.assign(p + kHeaderSize, p + kHeaderSize + n);
  std::memcpy(e.signature.data(), p + kHeaderSize + n, 64);
  return e;
}

Bytes Envelope::header() const {
  Bytes h;
  h.reserve(kHeaderSize);
  h.push_back(1);
  put(h, notebook);
  put(h, doc);
  put_be32(h, epoch);
  h.push_back(static_cast<std::uint8_t>(kind));
  put(h, author);
  put_be64(h, covers);
  put(h, nonce);
  put_be32(h, static_cast<std::uint32_t>(body.size()));
  return h;
}

Bytes Envelope::to_bytes() const {
  Bytes out = header();
  out.reserve(kMinSize + body.size());
  put(out, body);
  put(out, signature);
  return out;
}

// Covers everything except the signature itself, so nonce and body must be final before signing.
// The leading label keeps these signatures distinct from those made over other kinds of message.
Bytes Envelope::signed_bytes() const {
  Bytes m;
  m.reserve(labels::kEnvelopeSignature.size() + kHeaderSize + body.size());
  put(m, labels::kEnvelopeSignature);
  put(m, header());
  put(m, body);
  return m;
}

// Unlike header, this leaves out the nonce and body length, so it can be built before encryption
// has produced a body.
Bytes Envelope::associated_data() const {
  Bytes a;
  put(a, labels::kAssociatedData);
  put(a, notebook);
  put(a, doc);
  put_be32(a, epoch);
  a.push_back(static_cast<std::uint8_t>(kind));
  put(a, author);
  put_be64(a, covers);
  return a;
}

}  // namespace notes_sync
