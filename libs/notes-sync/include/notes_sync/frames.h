#pragma once
// Relay frames in the compact serialisation: the client messages this
// device sends and the relay messages it reads.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "notes_sync/error.h"
#include "notes_sync/ids.h"

namespace notes_sync {

// The relay's answer codes, 0 to 15.
std::optional<std::string_view> relay_code_name(std::uint32_t code);

Bytes subscribe_frame(const NotebookId& notebook, const Key32& sign_public, const Sig64& signature,
                      const std::vector<std::pair<DocId, std::uint64_t>>& docs);
Bytes publish_frame(std::uint32_t tag, std::span<const std::uint8_t> envelope);
Bytes fetch_blob_frame(const NotebookId& notebook, const DocId& blob);
Bytes stop_sharing_frame(const NotebookId& notebook, const Key32& sign_public, std::uint64_t time,
                         const Sig64& signature);

struct RelayMessage {
  enum Tag : std::uint32_t {
    Challenge = 0, Subscribed, Pending, Admitted, Revoked, Deleted, Deliver, CaughtUp, Presence, Members, Keys,
    JoinRequest, Blob, BlobMissing, Accepted, Rejected, Error,
  };
  std::uint32_t tag = Challenge;
  NotebookId notebook{};
  DocId doc{};
  Key32 nonce{};
  std::uint64_t seq = 0;  // seq, or last
  std::uint32_t out_tag = 0;
  std::uint32_t code = 0;
  Bytes envelope;
  std::vector<Bytes> member_lists, key_wraps, join_requests;
  std::vector<std::pair<DocId, std::uint64_t>> docs;

  // "malformed relay message" for anything but exactly one message.
  static SyncResult<RelayMessage> parse(std::span<const std::uint8_t> frame);
  // Whether the message names a notebook in its first field.
  bool has_notebook() const {
    return tag == Subscribed || (tag >= Pending && tag <= Deleted) || tag == CaughtUp || tag == BlobMissing;
  }
};

}  // namespace notes_sync
