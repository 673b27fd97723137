/*
 * Encodes the frames sent to the relay and decodes the messages that come back, both as
 * base::compact records. Each builder writes a variant number first and then its fields in wire
 * order, with signatures handed in ready-made. RelayMessage::parse goes the other way:
 * read_message fills the fields that belong to the tag, and the frame counts as valid only when it
 * is used up to its last byte. Envelopes pass through as plain bytes and are not opened here.
 */
#include "notes_sync/frames.h"

#include <array>
#include <cstring>

#include "base/compact.h"
#include "read_fixed.h"

namespace notes_sync {

namespace {

using base::compact::Reader;
using base::compact::Writer;

// The index is the code on the wire, so an entry put in the middle would rename the codes after
// it. The array size is also the limit in read_code: 15 (Internal) passes and 16 makes the whole
// message malformed.
constexpr std::array<std::string_view, 16> kCodes = {
    "Malformed", "BadSignature", "NotMember", "Forbidden", "WrongEpoch", "StaleEpoch",
    "MemberList", "NotFound", "NotSubscribed", "TooLarge", "QuotaExceeded", "RateLimited",
    "Outdated", "InviteUsed", "TooManyRequests", "Internal"};

using detail::read_fixed;

bool read_byte_seq(Reader& r, std::vector<Bytes>& out) {
  auto n = r.read_len(1);
  if (!n) return false;
  out.reserve(*n);
  for (std::size_t i = 0; i < *n; ++i) {
    auto b = r.read_bytes();
    if (!b) return false;
    out.emplace_back(b->begin(), b->end());
  }
  return true;
}

// Fields that the tag does not use keep their defaults. A false result can leave m half filled,
// which is why parse drops it instead of handing it on.
bool read_message(Reader& r, RelayMessage& m) {
  auto tag = r.read_variant();
  if (!tag) return false;
  m.tag = *tag;
  auto read_u64 = [&](std::uint64_t& v) {
    auto x = r.read_u64();
    if (x) v = *x;
    return x.has_value();
  };
  auto read_u32 = [&](std::uint32_t& v) {
    auto x = r.read_u32();
    if (x) v = *x;
    return x.has_value();
  };
  auto read_envelope = [&] {
    auto b = r.read_bytes();
    if (b) m.envelope.assign(b->begin(), b->end());
    return b.has_value();
  };
  auto read_code = [&] { return read_u32(m.code) && m.code < kCodes.size(); };
  switch (m.tag) {
    case RelayMessage::Challenge:
      // The u16 is not kept but has to be read, or parse would find bytes left over.
      return read_fixed(r, m.nonce) && r.read_u16().has_value();
    case RelayMessage::Subscribed: {
      if (!read_fixed(r, m.notebook) || !read_byte_seq(r, m.member_lists) || !read_byte_seq(r, m.key_wraps) ||
          !read_byte_seq(r, m.join_requests))
        return false;
      // 17 is the least an entry can take: 16 bytes of doc id and at least one for the number
      // after it.
      auto n = r.read_len(17);
      if (!n) return false;
      m.docs.resize(*n);
      for (auto& [doc, last] : m.docs)
        if (!read_fixed(r, doc) || !read_u64(last)) return false;
      return true;
    }
    case RelayMessage::Pending:
    case RelayMessage::Admitted:
    case RelayMessage::Revoked:
    case RelayMessage::Deleted:
      return read_fixed(r, m.notebook);
    case RelayMessage::Deliver:
      return read_u64(m.seq) && read_envelope();
    case RelayMessage::CaughtUp:
      return read_fixed(r, m.notebook) && read_fixed(r, m.doc) && read_u64(m.seq);
    case RelayMessage::Presence:
    case RelayMessage::Members:
    case RelayMessage::Keys:
    case RelayMessage::JoinRequest:
    case RelayMessage::Blob:
      return read_envelope();
    case RelayMessage::BlobMissing:
      return read_fixed(r, m.notebook) && read_fixed(r, m.doc);
    case RelayMessage::Accepted:
      return read_u32(m.out_tag) && read_u64(m.seq);
    case RelayMessage::Rejected:
      return read_u32(m.out_tag) && read_code();
    case RelayMessage::Error: {
      if (!read_code()) return false;
      // The doc id is optional. When the tag says it is absent, m.doc stays as it was and the
      // frame must end here.
      auto present = r.read_option_tag();
      if (!present) return false;
      return !*present || read_fixed(r, m.doc);
    }
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string_view> relay_code_name(std::uint32_t code) {
  if (code >= kCodes.size()) return std::nullopt;
  return kCodes[code];
}

Bytes subscribe_frame(const NotebookId& notebook, const Key32& sign_public, const Sig64& signature,
                      const std::vector<std::pair<DocId, std::uint64_t>>& docs) {
  Bytes out;
  Writer w(out);
  w.write_variant(0);
  w.write_raw(notebook);
  w.write_raw(sign_public);
  // The signature goes out as a byte string with its length, while the id and the key before it
  // are raw fixed-size fields.
  w.write_bytes(signature);
  w.write_len(docs.size());
  for (const auto& [doc, from] : docs) {
    w.write_raw(doc);
    w.write_u64(from);
  }
  return out;
}

Bytes publish_frame(std::uint32_t tag, std::span<const std::uint8_t> envelope) {
  Bytes out;
  Writer w(out);
  w.write_variant(2);
  w.write_u32(tag);
  w.write_bytes(envelope);
  return out;
}

Bytes fetch_blob_frame(const NotebookId& notebook, const DocId& blob) {
  Bytes out;
  Writer w(out);
  w.write_variant(3);
  w.write_raw(notebook);
  w.write_raw(blob);
  return out;
}

Bytes stop_sharing_frame(const NotebookId& notebook, const Key32& sign_public, std::uint64_t time,
                         const Sig64& signature) {
  Bytes out;
  Writer w(out);
  w.write_variant(4);
  w.write_raw(notebook);
  w.write_raw(sign_public);
  w.write_u64(time);
  w.write_bytes(signature);
  return out;
}

SyncResult<RelayMessage> RelayMessage::parse(std::span<const std::uint8_t> frame) {
  Reader r(frame);
  RelayMessage m;
  // A frame that reads well but has even one byte left over is refused too.
  if (!read_message(r, m) || !r.at_end()) return base::Err(SyncError::malformed("relay message"));
  return m;
}

}  // namespace notes_sync
