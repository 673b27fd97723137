#pragma once
// The per-device sync core: this device's keys and the sharing state of
// every shared notebook. Each method is one `sync_*` operation of the page's
// module (sync_device_create ... sync_take_payload); ids are hex text, JSON
// results are text, and a failure is a SyncError whose text the page shows.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "notes_sync/book.h"

namespace notes_sync {

struct ShareCreated {
  std::string json;  // {"notebook": id}
  Bytes genesis;
};

class SyncCore {
 public:
  // A new DeviceKeys record; nothing is installed.
  Bytes device_create();
  // Installs the keys; the device id.
  SyncResult<std::string> device_load(std::span<const std::uint8_t> record);
  SyncResult<void> book_load(std::span<const std::uint8_t> bytes);
  SyncResult<Bytes> book_save(std::string_view notebook) const;
  SyncResult<void> book_forget(std::string_view notebook);
  SyncResult<void> set_local_id(std::string_view notebook, std::string_view local_id);

  SyncResult<ShareCreated> share_create(std::string_view local_id, std::string_view owner_name);
  SyncResult<std::string> join_start(std::string_view fragment, std::uint64_t now);
  SyncResult<Bytes> join_request(std::string_view notebook, std::string_view name, std::uint64_t now);
  SyncResult<std::string> status(std::string_view notebook) const;
  SyncResult<std::string> doc_id(std::string_view notebook, std::string_view local_id) const;
  SyncResult<std::string> blob_doc_id(std::string_view notebook, std::string_view blob_id) const;

  // Client frames. `docs` is a JSON list of [doc id, from].
  SyncResult<Bytes> subscribe(std::string_view notebook, std::string_view docs);
  Bytes publish(std::uint32_t tag, std::span<const std::uint8_t> envelope) const;
  SyncResult<Bytes> fetch_blob(std::string_view notebook, std::string_view blob_id) const;
  SyncResult<Bytes> stop_sharing(std::string_view notebook, std::uint64_t now) const;

  SyncResult<Bytes> seal_doc(std::string_view notebook, std::string_view local_id, std::uint64_t covers,
                             std::span<const std::uint8_t> update);
  SyncResult<Bytes> seal_blob(std::string_view notebook, std::string_view blob_id, std::span<const std::uint8_t> data);
  SyncResult<Bytes> seal_presence(std::string_view notebook, std::span<const std::uint8_t> payload);
  SyncResult<Bytes> reencrypt(std::string_view notebook, std::span<const std::uint8_t> envelope);
  static SyncResult<std::uint32_t> envelope_epoch(std::span<const std::uint8_t> envelope);

  SyncResult<std::string> invite_create(std::string_view notebook, std::string_view role, std::string_view relay_hint,
                                        std::uint64_t now);
  SyncResult<std::vector<Bytes>> admit(std::string_view notebook, std::string_view invite_id);
  SyncResult<void> decline(std::string_view notebook, std::string_view invite_id);
  SyncResult<std::vector<Bytes>> remove(std::string_view notebook, std::string_view device);
  SyncResult<Bytes> set_role(std::string_view notebook, std::string_view device, std::string_view role);

  // One relay frame to one event (JSON); never throws.
  std::string handle(std::string_view notebook, std::span<const std::uint8_t> frame, std::uint64_t now) noexcept;
  // The payload of the last event that had one (then empty).
  Bytes take_payload();

 private:
  struct Named {
    Member member;
    std::string name;
  };

  SyncResult<SyncBook*> book(std::string_view notebook);
  SyncResult<const SyncBook*> book(std::string_view notebook) const;
  SyncResult<const DeviceKeys*> keys() const;
  std::vector<Named> named_members(const SyncBook& b) const;
  std::string member_name(const SyncBook& b, const MemberList& l, const Member& m) const;
  Member member_of(const SyncBook& b, const DeviceKeys& k, std::uint32_t epoch, const Key32& epoch_key,
                   const Key32& sign_public, const Key32& x25519_public, Role role, std::string_view name) const;
  SyncResult<Bytes> next_version(SyncBook& b, std::vector<Named> members, std::uint32_t epoch,
                                 const Key32& epoch_key, bool commit);
  SyncResult<Bytes> key_wrap(const SyncBook& b, const EpochKeys& keys, const DeviceId& recipient,
                             const Key32& x25519_public) const;
  SyncResult<Bytes> seal(SyncBook& b, Kind kind, const DocId& doc, std::uint64_t covers,
                         std::span<const std::uint8_t> plain);

  // Checks of an incoming envelope up to its signature and epoch; the author.
  SyncResult<const Member*> check(const SyncBook& b, const Envelope& e) const;
  SyncResult<Bytes> open_content(const SyncBook& b, const Envelope& e) const;
  // A document or blob envelope checked, opened and its content read.
  SyncResult<ContentPayload> open_payload(const SyncBook& b, const Envelope& e) const;
  SyncResult<std::uint32_t> take_key_wrap(SyncBook& b, std::span<const std::uint8_t> envelope);
  SyncResult<JoinRecord> take_join_request(SyncBook& b, std::span<const std::uint8_t> envelope, std::uint64_t now);

  std::string handle_frame(std::string_view notebook, std::span<const std::uint8_t> frame, std::uint64_t now);

  std::optional<DeviceKeys> keys_;
  std::map<NotebookId, SyncBook> books_;
  Bytes payload_;
};

}  // namespace notes_sync
