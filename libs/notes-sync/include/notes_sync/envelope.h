#pragma once
// The envelope: the unit on the relay, a fixed big-endian layout.
#include <cstdint>
#include <span>
#include <string_view>

#include "notes_sync/crypto.h"
#include "notes_sync/error.h"
#include "notes_sync/ids.h"

namespace notes_sync {

enum class Kind : std::uint8_t {
  Update = 1, Snapshot = 2, Blob = 3, Presence = 4, MemberList = 5, KeyWrap = 6, JoinRequest = 7,
};
std::string_view kind_name(Kind k);

struct Envelope {
  static constexpr std::size_t kHeaderSize = 106;
  static constexpr std::size_t kMinSize = 170;

  NotebookId notebook{};
  DocId doc{};
  std::uint32_t epoch = 0;
  Kind kind = Kind::Update;
  DeviceId author{};
  std::uint64_t covers = 0;
  Nonce24 nonce{};
  Bytes body;
  Sig64 signature{};

  static SyncResult<Envelope> parse(std::span<const std::uint8_t> bytes);
  Bytes to_bytes() const;
  // The 106-byte header.
  Bytes header() const;
  // Label, header, body: what the author signs.
  Bytes signed_bytes() const;
  // Label, notebook, doc, epoch, kind, author, covers.
  Bytes associated_data() const;

  void sign(const std::array<std::uint8_t, 64>& secret_key) {
    signature = crypto::sign_detached(signed_bytes(), secret_key);
  }
  // The author's key must digest to the author id and verify the signature.
  bool verify(const Key32& author_key) const {
    return device_id_of(author_key) == author && crypto::verify_detached(signature, signed_bytes(), author_key);
  }
};

}  // namespace notes_sync
