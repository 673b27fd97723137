/*
 * Runs the device side of shared notebooks: it keeps one book per notebook, turns local actions
 * into signed envelopes and relay frames, and turns relay frames into JSON events. Device keys
 * must be loaded before anything is signed, and a relay challenge must have arrived before
 * subscribe works. Outgoing content passes through seal, which encrypts and then signs; delivered
 * content passes through check and then open_content. handle returns the event and leaves
 * decrypted bytes in payload_ for take_payload, until the next frame clears them. Changes stay in
 * memory until the caller stores what book_save returns.
 */
#include "notes_sync/core.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/compact.h"
#include "notes_sync/frames.h"
#include "notes_sync/labels.h"
#include "strict_json/strict_json.h"

namespace notes_sync {

namespace {

using Json = nlohmann::ordered_json;
using base::Err;

SyncError plain(std::string text) { return SyncError::plain(std::move(text)); }

std::string hex(std::span<const std::uint8_t> b) { return crypto::hex(b); }

// The kinds whose body is sealed under an epoch's content subkey. reencrypt relies on this to
// refuse member lists, key wraps and join requests, which are built differently.
bool is_content(Kind k) {
  return k == Kind::Update || k == Kind::Snapshot || k == Kind::Blob || k == Kind::Presence;
}

// A JSON number as an unsigned 64-bit value: negative or NaN as 0, too
// large as the maximum.
std::uint64_t to_u64(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) return v.get<std::int64_t>() < 0 ? 0 : static_cast<std::uint64_t>(v.get<std::int64_t>());
  if (!v.is_number_float()) return 0;
  double d = v.get<double>();
  if (std::isnan(d) || d <= 0) return 0;
  // The bound is 2 to the 64th. It is tested before the cast, as converting a double outside the
  // target range is undefined. Fractions are cut, so 7.9 gives 7.
  if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(d);
}

Json join_json(const JoinRecord& j) {
  return Json{{"inviteId", hex(j.invite)},
              {"device", hex(device_id_of(j.sign_public))},
              {"name", j.name},
              {"role", role_name(j.role)}};
}

// dump throws on a string that is not valid UTF-8, so building an event can fail; handle catches
// that for relay frames.
std::string event(Json j) { return j.dump(); }
// A refused envelope; its doc and seq when they are known.
std::string dropped(const SyncError& why, const Envelope* e, std::optional<std::uint64_t> seq) {
  Json j{{"type", "dropped"}, {"reason", why.to_string()}};
  if (e) j["doc"] = crypto::hex(e->doc);
  if (seq) j["seq"] = *seq;
  return j.dump();
}
std::string invalid(std::string_view reason) { return event({{"type", "invalid"}, {"reason", reason}}); }

SyncResult<Role> parse_role(std::string_view role) {
  auto r = role_from_name(role);
  if (!r) return Err(SyncError::malformed("role"));
  return *r;
}

// Each seal draws a new random nonce, so no counter has to be stored or kept in step between
// devices.
Nonce24 nonce() { return crypto::random_array<24>(); }

// Ties an encrypted name to its notebook and device. A name copied to another member's entry does
// not open there. Sealing in next_version and opening in member_name both depend on this byte
// order.
Bytes name_aad(const NotebookId& nb, const DeviceId& d) {
  Bytes a;
  put(a, labels::kDisplayName);
  put(a, nb);
  put(a, d);
  return a;
}

}  // namespace

// ---- device and books ----

Bytes SyncCore::device_create() {
  // The record is only returned. Nothing is loaded until the caller passes it to device_load.
  auto seed = crypto::random_array<32>();
  auto x = crypto::random_array<32>();
  return DeviceKeys::from_secrets(seed, x).to_bytes();
}

// The keys are replaced only once the record has parsed, so a bad record leaves the earlier
// identity in place.
SyncResult<std::string> SyncCore::device_load(std::span<const std::uint8_t> record) {
  BASE_TRY(k, DeviceKeys::parse(record));
  keys_ = std::move(k);
  return hex(keys_->id);
}

// The gate for whatever signs or unwraps. The pointer leads into keys_, so a later device_load
// changes what it shows.
SyncResult<const DeviceKeys*> SyncCore::keys() const {
  if (!keys_) return Err(plain("no device keys"));
  return &*keys_;
}

// The pointer leads into books_ and must not be used after book_forget has erased the entry.
SyncResult<SyncBook*> SyncCore::book(std::string_view notebook) {
  BASE_TRY(id, notebook_id_from_hex(notebook));
  auto it = books_.find(id);
  if (it == books_.end()) return Err(plain("unknown shared notebook " + std::string(notebook)));
  return &it->second;
}

SyncResult<const SyncBook*> SyncCore::book(std::string_view notebook) const {
  // The cast only reaches the other overload, which looks up and changes nothing.
  auto b = const_cast<SyncCore*>(this)->book(notebook);
  if (!b) return Err(b.error());
  return *b;
}

SyncResult<void> SyncCore::book_load(std::span<const std::uint8_t> bytes) {
  BASE_TRY(b, SyncBook::load(bytes));
  // The id is copied out first, so that the map key does not refer into the book being moved. A
  // book already held under that id is replaced whole.
  NotebookId id = b.notebook;
  books_.insert_or_assign(id, std::move(b));
  return {};
}

SyncResult<Bytes> SyncCore::book_save(std::string_view notebook) const {
  BASE_TRY(b, book(notebook));
  return b->save();
}

// Forgets the book in memory only. No frame is made, so the relay is not told.
SyncResult<void> SyncCore::book_forget(std::string_view notebook) {
  BASE_TRY(b, book(notebook));
  books_.erase(b->notebook);
  return {};
}

// The local id decides which document is the notebook itself: doc_id and seal_doc compare against
// it, and handle_frame checks delivered notebook content against it.
SyncResult<void> SyncCore::set_local_id(std::string_view notebook, std::string_view local_id) {
  BASE_TRY(b, book(notebook));
  b->local_id = std::string(local_id);
  return {};
}

// ---- member lists ----

std::string SyncCore::member_name(const SyncBook& b, const MemberList& l, const Member& m) const {
  // A missing key or a name that does not open gives an empty string, not an error, so status can
  // still list members before their epoch key has arrived.
  const Key32* k = b.keys.find(l.epoch);
  if (k == nullptr) return {};
  Key32 nk = EpochKeys::subkey(*k, l.epoch, labels::kNameWord);
  auto plain_name = crypto::aead_open(nk, m.name_nonce, name_aad(l.notebook, m.device), m.encrypted_name);
  if (!plain_name) return {};
  return std::string(plain_name->begin(), plain_name->end());
}

// Opens the head's names so that next_version can seal them again, under a new nonce and perhaps a
// new epoch key.
std::vector<SyncCore::Named> SyncCore::named_members(const SyncBook& b) const {
  std::vector<Named> out;
  if (const MemberList* h = b.chain.head())
    for (const Member& m : h->members) out.push_back({m, member_name(b, *h, m)});
  return out;
}

// Builds, signs and checks the version after the head: head 4 gives 5, and an empty chain gives 1.
// With commit the book's own chain takes it; without, a copy does, which applies the same rules
// but leaves the book as it was. A caller that passes false has to add the returned bytes itself.
SyncResult<Bytes> SyncCore::next_version(SyncBook& b, std::vector<Named> members, std::uint32_t epoch,
                                         const Key32& epoch_key, bool commit) {
  BASE_TRY(k, keys());
  const MemberList* h = b.chain.head();
  MemberList l;
  l.notebook = b.notebook;
  l.version = h ? h->version + 1 : 1;
  l.epoch = epoch;
  Key32 nk = EpochKeys::subkey(epoch_key, epoch, labels::kNameWord);
  for (Named& n : members) {
    // Keys and role are carried over as given; only the name's nonce and ciphertext are made anew
    // for this version.
    Member m = n.member;
    m.name_nonce = nonce();
    m.encrypted_name = crypto::aead_seal(nk, m.name_nonce, name_aad(b.notebook, m.device),
                                         as_bytes(cut_utf8(n.name, kMaxDisplayName)));
    l.members.push_back(std::move(m));
  }
  Envelope e;
  e.notebook = b.notebook;
  e.epoch = epoch;
  e.kind = Kind::MemberList;
  e.author = k->id;
  e.nonce = nonce();
  e.body = l.to_bytes();
  // The signature covers header and body, so every other field has to be final by now.
  e.sign(k->sign.secret_key);
  Bytes bytes = e.to_bytes();
  if (commit) {
    BASE_TRY_VOID(b.chain.add(b.notebook, bytes));
  } else {
    MemberChain trial = b.chain;
    BASE_TRY_VOID(trial.add(b.notebook, bytes));
  }
  return bytes;
}

// Makes a notebook with a random id, a random key for epoch 0 and this device as sole owner. The
// book enters books_ only after the first member list has been accepted, so a failure leaves
// nothing behind.
SyncResult<ShareCreated> SyncCore::share_create(std::string_view local_id, std::string_view owner_name) {
  BASE_TRY(k, keys());
  SyncBook b;
  b.notebook = crypto::random_array<16>();
  b.local_id = std::string(local_id);
  Key32 key0 = crypto::random_array<32>();
  b.keys.add(0, key0);
  Member me;
  me.device = k->id;
  me.sign_public = k->sign.public_key;
  me.x25519_public = k->x25519_public;
  me.role = Role::Owner;
  BASE_TRY(genesis, next_version(b, {{me, std::string(owner_name)}}, 0, key0, true));
  ShareCreated out{Json{{"notebook", hex(b.notebook)}}.dump(), std::move(genesis)};
  NotebookId id = b.notebook;
  books_.insert_or_assign(id, std::move(b));
  return out;
}

// Seals all the keys in `keys` for one recipient, so a new member also gets the earlier epochs. A
// one-time X25519 key and the recipient's public key give the shared secret from which HKDF
// derives the wrapping key. take_key_wrap repeats these steps, so salt, info and associated data
// must keep the same parts in the same order on both sides.
SyncResult<Bytes> SyncCore::key_wrap(const SyncBook& b, const EpochKeys& keys, const DeviceId& recipient,
                                     const Key32& x25519_public) const {
  BASE_TRY(k, this->keys());
  auto epoch = keys.current();
  // The envelope carries the highest epoch held in `keys`, which in remove is already the new one.
  if (!epoch) return Err(plain("no notebook key yet"));
  Key32 eph = crypto::random_array<32>();
  Key32 eph_public = crypto::x25519_base(eph);
  auto shared = crypto::x25519(eph, x25519_public);
  // The exchange gives no result for a low-order public key, and a wrap for such a key is refused.
  if (!shared) return Err(SyncError::weak_key());
  Bytes salt, info;
  put(salt, eph_public);
  put(salt, x25519_public);
  put(info, labels::kKeyWrap);
  put(info, b.notebook);
  put_be32(info, *epoch);
  put(info, recipient);
  Key32 wrap = crypto::hkdf32(salt, *shared, info);
  Envelope e;
  e.notebook = b.notebook;
  e.epoch = *epoch;
  e.kind = Kind::KeyWrap;
  e.author = k->id;
  e.nonce = nonce();
  // The header fields must be set before this, since they are part of what the seal covers. The
  // recipient and one-time key travel in the open body, so they are added here to tie them to the
  // ciphertext.
  Bytes aad = e.associated_data();
  put(aad, recipient);
  put(aad, eph_public);
  Bytes cipher = crypto::aead_seal(wrap, e.nonce, aad, keys.to_bytes());
  base::compact::Writer w(e.body);
  w.write_raw(recipient);
  w.write_raw(eph_public);
  w.write_bytes(cipher);
  e.sign(k->sign.secret_key);
  return e.to_bytes();
}

// Turns a held join request into a member and returns two envelopes, the list first. The order
// matters to the joining device: take_key_wrap looks up the wrap's author in the chain, which must
// hold the list by then.
SyncResult<std::vector<Bytes>> SyncCore::admit(std::string_view notebook, std::string_view invite_id) {
  BASE_TRY(b, book(notebook));
  auto it = std::find_if(b->joins.begin(), b->joins.end(),
                         [&](const JoinRecord& j) { return hex(j.invite) == invite_id; });
  if (it == b->joins.end()) return Err(plain("no such join request"));
  const MemberList* h = b->chain.head();
  if (h == nullptr) return Err(plain("not a member"));
  const Key32* key = b->keys.find(h->epoch);
  if (key == nullptr) return Err(plain("no notebook key yet"));
  Member m;
  // The device id is computed from the signing key, not taken from the request.
  m.device = device_id_of(it->sign_public);
  m.sign_public = it->sign_public;
  m.x25519_public = it->x25519_public;
  m.role = it->role;
  auto members = named_members(*b);
  members.push_back({m, it->name});
  // The wrap first: a weak key must not leave a half-admitted member.
  BASE_TRY(wrap, key_wrap(*b, b->keys, m.device, m.x25519_public));
  // The epoch stays as it is, because adding a member needs no new key.
  BASE_TRY(list, next_version(*b, std::move(members), h->epoch, *key, true));
  // The request is dropped only when both envelopes exist, so it can be tried again after a
  // failure.
  b->joins.erase(it);
  return std::vector<Bytes>{std::move(list), std::move(wrap)};
}

// The request goes, but its invite stays marked as used, so sending the same request again ends in
// "the invite was already used". Nothing is sent to the applicant.
SyncResult<void> SyncCore::decline(std::string_view notebook, std::string_view invite_id) {
  BASE_TRY(b, book(notebook));
  auto it = std::find_if(b->joins.begin(), b->joins.end(),
                         [&](const JoinRecord& j) { return hex(j.invite) == invite_id; });
  if (it == b->joins.end()) return Err(plain("no such join request"));
  b->joins.erase(it);
  return {};
}

// Removes a member and moves the notebook to a new key that is not wrapped for that device.
// Returns the new list, then one wrap for each remaining member but this device: removing one of
// four members gives a list and two wraps.
SyncResult<std::vector<Bytes>> SyncCore::remove(std::string_view notebook, std::string_view device) {
  BASE_TRY(b, book(notebook));
  BASE_TRY(k, keys());
  BASE_TRY(gone, device_id_from_hex(device));
  const MemberList* h = b->chain.head();
  if (h == nullptr || h->find(gone) == nullptr) return Err(plain("not a member"));
  std::uint32_t epoch = h->epoch + 1;
  Key32 fresh = crypto::random_array<32>();
  // Works on a copy, so a failed list or wrap leaves the book with its old keys.
  EpochKeys next = b->keys;
  next.add(epoch, fresh);
  std::vector<Named> members;
  for (Named& n : named_members(*b))
    if (n.member.device != gone) members.push_back(std::move(n));
  std::vector<Bytes> out;
  // The list is only tried at this point. Committing it before the wraps exist could leave the
  // book in an epoch whose key was never handed out.
  BASE_TRY(list, next_version(*b, members, epoch, fresh, false));
  out.push_back(std::move(list));
  for (const Named& n : members) {
    // This device needs no wrap; it takes the new key from `next` below.
    if (n.member.device == k->id) continue;
    BASE_TRY(wrap, key_wrap(*b, next, n.member.device, n.member.x25519_public));
    out.push_back(std::move(wrap));
  }
  // All envelopes are ready, so the chain and the keys can now move to the new epoch together.
  BASE_TRY_VOID(b->chain.add(b->notebook, out.front()));
  b->keys = std::move(next);
  return out;
}

// Publishes a new list that differs in one role. The epoch and its key stay, so no wraps are
// needed. Whether this device may make the change is decided by the chain when next_version adds
// the list.
SyncResult<Bytes> SyncCore::set_role(std::string_view notebook, std::string_view device, std::string_view role) {
  BASE_TRY(b, book(notebook));
  BASE_TRY(d, device_id_from_hex(device));
  BASE_TRY(r, parse_role(role));
  const MemberList* h = b->chain.head();
  if (h == nullptr || h->find(d) == nullptr) return Err(plain("not a member"));
  const Key32* key = b->keys.find(h->epoch);
  if (key == nullptr) return Err(plain("no notebook key yet"));
  auto members = named_members(*b);
  for (Named& n : members)
    if (n.member.device == d) n.member.role = r;
  return next_version(*b, std::move(members), h->epoch, *key, true);
}

// ---- invitations ----

SyncResult<std::string> SyncCore::invite_create(std::string_view notebook, std::string_view role,
                                                std::string_view relay_hint, std::uint64_t now) {
  BASE_TRY(b, book(notebook));
  BASE_TRY(r, parse_role(role));
  // The co-owner role is still allowed here.
  if (r == Role::Owner) return Err(plain("an invite cannot grant the owner role"));
  if (relay_hint.size() > kMaxRelayHint) return Err(plain("relay hint too long"));
  BASE_TRY(k, keys());
  const MemberList* h = b->chain.head();
  if (h == nullptr || h->find(k->id) == nullptr) return Err(plain("not a member"));
  InviteToken t;
  t.notebook = b->notebook;
  t.secret = crypto::random_array<32>();
  t.role = r;
  t.relay_hint = std::string(relay_hint);
  // The sum is capped so that a huge `now` cannot wrap round to an early expiry. A `now` of 1000
  // gives 605800.
  t.expiry = now > std::numeric_limits<std::uint64_t>::max() - kInviteLifetime
                 ? std::numeric_limits<std::uint64_t>::max()
                 : now + kInviteLifetime;
  // The secret is kept along with the id, since take_join_request needs it to derive the key that
  // opens the answer.
  Invitation inv{invite_id_of(t.secret), t.notebook, t.secret, r, t.expiry, false};
  b->invites.push_back(inv);
  return Json{{"fragment", t.fragment()}, {"inviteId", hex(inv.id)}, {"expiresAt", t.expiry}}.dump();
}

SyncResult<std::string> SyncCore::join_start(std::string_view fragment, std::uint64_t now) {
  BASE_TRY(t, InviteToken::from_fragment(fragment));
  if (now >= t.expiry) return Err(plain("invite expired"));
  // Creates the book when there is none. An existing book keeps its chain and keys and only gets
  // the new token.
  SyncBook& b = books_[t.notebook];
  b.notebook = t.notebook;
  // Filled before the token is moved into the book below.
  Json out{{"notebook", hex(t.notebook)}, {"role", role_name(t.role)}, {"expiresAt", t.expiry}};
  b.joining = std::move(t);
  return out.dump();
}

// Answers an invite with an envelope addressed to its creator. The signing key travels openly,
// while the X25519 key and name are sealed under a key derived from the invite secret, so only a
// holder of that secret can read or make them.
SyncResult<Bytes> SyncCore::join_request(std::string_view notebook, std::string_view name, std::uint64_t now) {
  BASE_TRY(k, keys());
  BASE_TRY(b, book(notebook));
  if (!b->joining) return Err(plain("not joining"));
  const InviteToken& t = *b->joining;
  if (now >= t.expiry) return Err(plain("invite expired"));
  Envelope e;
  e.notebook = t.notebook;
  // For this kind the doc field carries the invite id, which tells the inviting device which
  // secret to use. Epoch and covers stay 0, as take_join_request demands.
  std::memcpy(e.doc.data(), invite_id_of(t.secret).data(), 16);
  e.kind = Kind::JoinRequest;
  e.author = k->id;
  e.nonce = nonce();
  Bytes aad = e.associated_data();
  // Ties the open signing key to the sealed part.
  put(aad, k->sign.public_key);
  Bytes secret_part;
  base::compact::Writer sw(secret_part);
  sw.write_raw(k->x25519_public);
  sw.write_str(cut_utf8(name, kMaxDisplayName));
  Bytes sealed = crypto::aead_seal(join_key_of(t.secret, t.notebook), e.nonce, aad, secret_part);
  base::compact::Writer w(e.body);
  w.write_raw(k->sign.public_key);
  w.write_bytes(sealed);
  e.sign(k->sign.secret_key);
  // Recorded so that status and the "pending" event can report that a request has been made.
  b->requested = true;
  return e.to_bytes();
}

// ---- status and ids ----

SyncResult<std::string> SyncCore::status(std::string_view notebook) const {
  BASE_TRY(b, book(notebook));
  const MemberList* h = b->chain.head();
  Json out{{"notebook", hex(b->notebook)}, {"localId", b->local_id}};
  std::optional<DeviceId> me;
  if (keys_) me = keys_->id;
  // Without a chain the device is still joining, so a shorter object is returned, with no members,
  // epoch or role.
  if (h == nullptr) {
    out["member"] = false;
    out["joining"] = b->joining.has_value();
    out["requested"] = b->requested;
    out["inviteRole"] = b->joining ? Json(role_name(b->joining->role)) : Json(nullptr);
    return out.dump();
  }
  const Member* mine = me ? h->find(*me) : nullptr;
  out["member"] = mine != nullptr;
  // Separates a device that was once listed and no longer is from one that was not listed at all.
  out["removed"] = mine == nullptr && me && b->chain.ever_listed(*me);
  out["role"] = mine ? Json(role_name(mine->role)) : Json(nullptr);
  out["epoch"] = h->epoch;
  out["version"] = h->version;
  // False when a new list has arrived but the key wrap for its epoch has not.
  out["hasKey"] = b->keys.find(h->epoch) != nullptr;
  Json members = Json::array(), names = Json::object();
  for (const Member& m : h->members) {
    std::string name = member_name(*b, *h, m);
    members.push_back({{"device", hex(m.device)}, {"name", name}, {"role", role_name(m.role)},
                       {"me", me && m.device == *me}});
    names[hex(m.device)] = name;
  }
  out["members"] = std::move(members);
  out["names"] = std::move(names);
  Json joins = Json::array(), invites = Json::array();
  for (const JoinRecord& j : b->joins) joins.push_back(join_json(j));
  // Used invites are left out. Expired ones stay, since no clock is passed in, and the page can
  // judge by expiresAt.
  for (const Invitation& i : b->invites)
    if (!i.used) invites.push_back({{"inviteId", hex(i.id)}, {"role", role_name(i.role)}, {"expiresAt", i.expiry}});
  out["joins"] = std::move(joins);
  out["invites"] = std::move(invites);
  return out.dump();
}

SyncResult<std::string> SyncCore::doc_id(std::string_view notebook, std::string_view local_id) const {
  BASE_TRY(b, book(notebook));
  // The notebook's own document has the all-zero id; each page gets an id derived from the
  // notebook and its local id.
  if (local_id == b->local_id) return hex(DocId{});
  return hex(page_doc_id(b->notebook, local_id));
}

SyncResult<std::string> SyncCore::blob_doc_id(std::string_view notebook, std::string_view blob_id) const {
  BASE_TRY(b, book(notebook));
  // Blob ids hang on the key of epoch 0 rather than the current one, so they stay the same after a
  // key change.
  const Key32* k0 = b->keys.find(0);
  if (k0 == nullptr) return Err(plain("no notebook key yet"));
  return hex(notes_sync::blob_doc_id(*k0, blob_id));
}

// ---- client frames ----

SyncResult<Bytes> SyncCore::subscribe(std::string_view notebook, std::string_view docs) {
  BASE_TRY(k, keys());
  BASE_TRY(b, book(notebook));
  // The signature below answers the relay's challenge, so a Challenge frame has to be handled
  // first. The challenge is not part of what save writes.
  if (!b->challenge) return Err(plain("no challenge"));
  auto parsed = strict_json::parse(docs);
  if (!parsed || !parsed->is_array()) return Err(SyncError::malformed("doc list"));
  std::vector<std::pair<DocId, std::uint64_t>> list;
  for (const auto& item : *parsed) {
    // Each item is a pair of hex doc id and sequence number, and one malformed pair refuses the
    // whole list. A number that is out of range is clamped by to_u64 instead.
    if (!item.is_array() || item.size() != 2 || !item[0].is_string()) return Err(SyncError::malformed("doc list"));
    BASE_TRY(doc, doc_id_from_hex(item[0].get<std::string>()));
    list.emplace_back(doc, to_u64(item[1]));
  }
  Bytes m;
  put(m, labels::kAuthentication);
  put(m, *b->challenge);
  put(m, b->notebook);
  return subscribe_frame(b->notebook, k->sign.public_key, crypto::sign_detached(m, k->sign.secret_key), list);
}

Bytes SyncCore::publish(std::uint32_t tag, std::span<const std::uint8_t> envelope) const {
  return publish_frame(tag, envelope);
}

SyncResult<Bytes> SyncCore::fetch_blob(std::string_view notebook, std::string_view blob_id) const {
  BASE_TRY(b, book(notebook));
  // The member function returns hex, which is parsed back into the id the frame needs.
  BASE_TRY(doc, blob_doc_id(notebook, blob_id));
  BASE_TRY(id, doc_id_from_hex(doc));
  return fetch_blob_frame(b->notebook, id);
}

SyncResult<Bytes> SyncCore::stop_sharing(std::string_view notebook, std::uint64_t now) const {
  BASE_TRY(k, keys());
  BASE_TRY(b, book(notebook));
  // The time is signed and also sent in the frame, and both must be the same value for the
  // signature to match. The local book is left alone.
  Bytes m;
  put(m, labels::kStopSharing);
  put(m, b->notebook);
  put_be64(m, now);
  return stop_sharing_frame(b->notebook, k->sign.public_key, now, crypto::sign_detached(m, k->sign.secret_key));
}

// ---- sealing ----

SyncResult<Bytes> SyncCore::seal(SyncBook& b, Kind kind, const DocId& doc, std::uint64_t covers,
                                 std::span<const std::uint8_t> plain_bytes) {
  BASE_TRY(k, keys());
  const MemberList* h = b.chain.head();
  // Membership is checked first because other devices refuse content whose author is missing from
  // their list.
  if (h == nullptr || h->find(k->id) == nullptr) return Err(plain("not a member yet"));
  // Uses the highest epoch held, so the lookup below always finds a key.
  auto epoch = b.keys.current();
  if (!epoch) return Err(plain("no notebook key yet"));
  Envelope e;
  e.notebook = b.notebook;
  e.doc = doc;
  e.epoch = *epoch;
  e.kind = kind;
  e.author = k->id;
  e.covers = covers;
  e.nonce = nonce();
  Key32 ck = EpochKeys::subkey(*b.keys.find(*epoch), *epoch, labels::kContentWord);
  // Doc, epoch, kind, author and covers are part of the associated data, so they must be set
  // before this. Signing comes last because it covers the ciphertext too.
  e.body = crypto::aead_seal(ck, e.nonce, e.associated_data(), plain_bytes);
  e.sign(k->sign.secret_key);
  return e.to_bytes();
}

SyncResult<Bytes> SyncCore::seal_doc(std::string_view notebook, std::string_view local_id, std::uint64_t covers,
                                     std::span<const std::uint8_t> update) {
  BASE_TRY(b, book(notebook));
  ContentPayload c;
  DocId doc{};
  if (local_id == b->local_id) {
    c.tag = ContentPayload::Notebook;
  } else {
    c.tag = ContentPayload::Page;
    doc = page_doc_id(b->notebook, local_id);
  }
  // The local id travels inside the sealed payload. The receiver derives the doc id from it again
  // and compares it with the header.
  c.id = std::string(local_id);
  c.data.assign(update.begin(), update.end());
  BASE_TRY(payload, c.to_bytes());
  // The value of covers picks the kind: 0 makes an update, while 42 makes a snapshot that carries
  // 42 in its header.
  return seal(*b, covers ? Kind::Snapshot : Kind::Update, doc, covers, payload);
}

// The blob id must be the lower-case hex SHA-256 of the data, because a receiver drops a blob
// whose content hashes to anything else.
SyncResult<Bytes> SyncCore::seal_blob(std::string_view notebook, std::string_view blob_id,
                                      std::span<const std::uint8_t> data) {
  BASE_TRY(b, book(notebook));
  BASE_TRY(doc_hex, blob_doc_id(notebook, blob_id));
  BASE_TRY(doc, doc_id_from_hex(doc_hex));
  ContentPayload c{ContentPayload::BlobData, std::string(blob_id), Bytes(data.begin(), data.end())};
  BASE_TRY(payload, c.to_bytes());
  return seal(*b, Kind::Blob, doc, 0, payload);
}

SyncResult<Bytes> SyncCore::seal_presence(std::string_view notebook, std::span<const std::uint8_t> payload) {
  BASE_TRY(b, book(notebook));
  // The payload is sealed as it is, without the tag and id that documents and blobs carry, so the
  // receiving side opens it with open_content rather than open_payload.
  return seal(*b, Kind::Presence, DocId{}, 0, payload);
}

// Moves one of this device's envelopes to the current epoch: written at epoch 2 and opened with
// that key, it comes out at epoch 3 if that is the highest held. Kind, doc and covers are kept;
// nonce and signature are new.
SyncResult<Bytes> SyncCore::reencrypt(std::string_view notebook, std::span<const std::uint8_t> envelope) {
  BASE_TRY(b, book(notebook));
  BASE_TRY(k, keys());
  BASE_TRY(e, Envelope::parse(envelope));
  // The new envelope is signed by this device, so another author's content would change hands.
  if (e.author != k->id) return Err(SyncError::not_own_envelope());
  if (e.notebook != b->notebook) return Err(SyncError::wrong_notebook());
  if (!is_content(e.kind)) return Err(SyncError::wrong_kind(kind_name(e.kind)));
  BASE_TRY(content, open_content(*b, e));
  return seal(*b, e.kind, e.doc, e.covers, content);
}

SyncResult<std::uint32_t> SyncCore::envelope_epoch(std::span<const std::uint8_t> envelope) {
  BASE_TRY(e, Envelope::parse(envelope));
  return e.epoch;
}

// ---- opening ----

SyncResult<const Member*> SyncCore::check(const SyncBook& b, const Envelope& e) const {
  // The checks run in order: notebook, membership, role, signature, epoch. The author is judged by
  // the newest list, so an envelope from a removed member is refused even if it was written before
  // the removal.
  if (e.notebook != b.notebook) return Err(SyncError::wrong_notebook());
  const MemberList* h = b.chain.head();
  const Member* author = h ? h->find(e.author) : nullptr;
  if (author == nullptr) return Err(SyncError::not_member());
  bool allowed = true;
  switch (e.kind) {
    case Kind::Update: case Kind::Snapshot: case Kind::Blob: allowed = author->role != Role::Read; break;
    case Kind::Presence: break;
    case Kind::MemberList: case Kind::KeyWrap: allowed = is_owner_like(author->role); break;
    // A listed member has no reason to ask to join; real requests go through take_join_request
    // instead.
    case Kind::JoinRequest: allowed = false; break;
  }
  if (!allowed) return Err(SyncError::forbidden(role_name(author->role), kind_name(e.kind)));
  if (!e.verify(author->sign_public)) return Err(SyncError::bad_signature());
  // Older epochs pass, newer ones do not: with the list at epoch 3, an envelope of epoch 2 is
  // accepted and one of epoch 4 is refused. The head exists here, since the author was found in
  // it.
  if (e.epoch > h->epoch) return Err(SyncError::wrong_epoch(e.epoch, h->epoch));
  // Points into the chain's head, so it must not be kept across a change of the chain.
  return author;
}

// Only decrypts; judging the author and the signature is left to the caller.
SyncResult<Bytes> SyncCore::open_content(const SyncBook& b, const Envelope& e) const {
  const Key32* key = b.keys.find(e.epoch);
  // A device that holds no key at all gets a different message from one that lacks just this
  // epoch.
  if (key == nullptr) return Err(b.keys.empty() ? plain("no notebook key yet") : SyncError::missing_epoch_key(e.epoch));
  Key32 ck = EpochKeys::subkey(*key, e.epoch, labels::kContentWord);
  auto plain_bytes = crypto::aead_open(ck, e.nonce, e.associated_data(), e.body);
  if (!plain_bytes) return Err(SyncError::decrypt());
  return std::move(*plain_bytes);
}

SyncResult<ContentPayload> SyncCore::open_payload(const SyncBook& b, const Envelope& e) const {
  BASE_TRY_VOID(check(b, e));
  BASE_TRY(opened, open_content(b, e));
  return ContentPayload::parse(opened);
}

// The receiving half of key_wrap. The author must be an owner or co-owner in the current list,
// which is why member lists have to be taken before wraps.
SyncResult<std::uint32_t> SyncCore::take_key_wrap(SyncBook& b, std::span<const std::uint8_t> envelope) {
  BASE_TRY(k, keys());
  BASE_TRY(e, Envelope::parse(envelope));
  if (e.kind != Kind::KeyWrap) return Err(SyncError::wrong_kind(kind_name(e.kind)));
  BASE_TRY_VOID(check(b, e));
  base::compact::Reader r(e.body);
  auto recipient = r.read_raw(32);
  auto eph = r.read_raw(32);
  auto cipher = r.read_bytes();
  if (!recipient || !eph || !cipher || !r.at_end()) return Err(SyncError::malformed("key wrap"));
  // Refused before any key work, since a wrap for another device could not be opened here.
  if (!std::equal(recipient->begin(), recipient->end(), k->id.begin()))
    return Err(plain("key wrap for another device"));
  Key32 eph_public;
  std::memcpy(eph_public.data(), eph->data(), 32);
  auto shared = crypto::x25519(k->x25519_secret, eph_public);
  if (!shared) return Err(SyncError::weak_key());
  Bytes salt, info;
  put(salt, eph_public);
  // This device's own public key stands where the sender put the recipient's.
  put(salt, k->x25519_public);
  put(info, labels::kKeyWrap);
  put(info, b.notebook);
  put_be32(info, e.epoch);
  put(info, k->id);
  Key32 wrap = crypto::hkdf32(salt, *shared, info);
  Bytes aad = e.associated_data();
  put(aad, k->id);
  put(aad, eph_public);
  auto record = crypto::aead_open(wrap, e.nonce, aad, *cipher);
  if (!record) return Err(SyncError::decrypt());
  BASE_TRY(keys, EpochKeys::parse(*record));
  // Adds only the epochs not held yet; a key already held for an epoch is not replaced.
  b.keys.merge(keys);
  return e.epoch;
}

// Checks a request against the invites this device created and queues it for admit or decline. It
// does not use check, because the author is not a member yet.
SyncResult<JoinRecord> SyncCore::take_join_request(SyncBook& b, std::span<const std::uint8_t> envelope,
                                                   std::uint64_t now) {
  BASE_TRY(e, Envelope::parse(envelope));
  if (e.kind != Kind::JoinRequest) return Err(SyncError::wrong_kind(kind_name(e.kind)));
  if (e.notebook != b.notebook) return Err(SyncError::wrong_notebook());
  if (const MemberList* h = b.chain.head())
    if (const Member* m = h->find(e.author)) return Err(SyncError::forbidden(role_name(m->role), "joinRequest"));
  base::compact::Reader r(e.body);
  auto pk = r.read_raw(32);
  auto sealed = r.read_bytes();
  if (!pk || !sealed || !r.at_end()) return Err(SyncError::malformed("join request"));
  JoinRecord j;
  std::memcpy(j.sign_public.data(), pk->data(), 32);
  // The key comes from the request itself. verify also demands that it digests to the author id,
  // so the two cannot disagree.
  if (!e.verify(j.sign_public)) return Err(SyncError::bad_signature());
  if (e.epoch != 0 || e.covers != 0) return Err(SyncError::malformed("join request header"));
  std::memcpy(j.invite.data(), e.doc.data(), 16);
  // A repeated request gets the held record back. This must come before the used test, because the
  // first acceptance marked the invite as used.
  for (const JoinRecord& held : b.joins)
    if (held.invite == j.invite) return held;
  auto inv = std::find_if(b.invites.begin(), b.invites.end(),
                          [&](const Invitation& i) { return i.id == j.invite && i.notebook == b.notebook; });
  if (inv == b.invites.end()) return Err(SyncError::unknown_invite());
  if (inv->used) return Err(SyncError::invite_used());
  // The expiry second itself is too late: with an expiry of 605800, a request at 605799 is still
  // taken.
  if (now >= inv->expiry) return Err(SyncError::invite_expired());
  Bytes aad = e.associated_data();
  put(aad, j.sign_public);
  // That this opens shows that the sender knew the invite secret.
  auto opened = crypto::aead_open(join_key_of(inv->secret, b.notebook), e.nonce, aad, *sealed);
  if (!opened) return Err(SyncError::decrypt());
  base::compact::Reader pr(*opened);
  auto x = pr.read_raw(32);
  auto name = pr.read_str();
  if (!x || !name || name->size() > kMaxDisplayName || !pr.at_end())
    return Err(SyncError::malformed("join request body"));
  std::memcpy(j.x25519_public.data(), x->data(), 32);
  j.name = std::string(*name);
  // The role comes from the stored invitation, not from anything the applicant sent.
  j.role = inv->role;
  // Marked only after every check has passed, so a broken request does not use up the invite.
  inv->used = true;
  b.joins.push_back(j);
  return j;
}

// ---- relay frames ----

Bytes SyncCore::take_payload() { return std::exchange(payload_, {}); }

// Lets no exception reach the caller: a failure while handling a frame becomes an "invalid" event.
std::string SyncCore::handle(std::string_view notebook, std::span<const std::uint8_t> frame,
                             std::uint64_t now) noexcept {
  // Cleared first, so that take_payload cannot return bytes from an earlier frame.
  payload_.clear();
  try {
    return handle_frame(notebook, frame, now);
  } catch (const std::exception& e) {
    payload_.clear();
    // Building the error event can throw as well, for instance over text that is not UTF-8, so a
    // fixed string is the last resort.
    try {
      return invalid(e.what());
    } catch (...) {
    }
  } catch (...) {
    payload_.clear();
  }
  return R"({"type":"invalid","reason":"internal error"})";
}

// Refusals come in three forms: "invalid" when the frame or a member list cannot be used,
// "dropped" for a content envelope, and "ignored" for a key wrap or join request.
std::string SyncCore::handle_frame(std::string_view notebook, std::span<const std::uint8_t> frame,
                                   std::uint64_t now) {
  if (!keys_) return invalid("no device keys");
  auto nb = notebook_id_from_hex(notebook);
  if (!nb) return invalid(nb.error().to_string());
  auto found = books_.find(*nb);
  if (found == books_.end()) return invalid("unknown notebook");
  SyncBook& b = found->second;
  auto msg_result = RelayMessage::parse(frame);
  if (!msg_result) return invalid(msg_result.error().to_string());
  RelayMessage& m = *msg_result;
  // Indexed by the tag, so the order must follow RelayMessage::Tag from 0 to 5.
  static constexpr const char* kNames[] = {"challenge", "subscribed", "pending", "admitted", "revoked", "deleted"};
  if (m.has_notebook() && m.notebook != b.notebook) {
    if (m.tag == RelayMessage::Subscribed) return invalid("subscribed for another notebook");
    return invalid("message for another notebook");
  }
  switch (m.tag) {
    case RelayMessage::Challenge:
      b.challenge = m.nonce;
      return event({{"type", "challenge"}});
    case RelayMessage::Subscribed: {
      // The lists are added to a copy, so one that does not fit leaves the book's chain untouched.
      // They come before the wraps, whose authors are looked up in the new head.
      MemberChain chain = b.chain;
      for (const Bytes& e : m.member_lists)
        if (!chain.add(b.notebook, e)) return invalid("the relay's member lists do not extend ours");
      b.chain = std::move(chain);
      // A wrap that fails is passed over, so one meant for another device does not spoil the
      // subscription.
      for (const Bytes& e : m.key_wraps) (void)take_key_wrap(b, e);
      // take_join_request also returns requests already held, so the ones known beforehand are
      // noted and only new ones are reported.
      std::vector<InviteId> known;
      for (const JoinRecord& j : b.joins) known.push_back(j.invite);
      Json joins = Json::array();
      for (const Bytes& e : m.join_requests) {
        auto j = take_join_request(b, e, now);
        if (j && std::find(known.begin(), known.end(), j->invite) == known.end()) {
          known.push_back(j->invite);
          joins.push_back(join_json(*j));
        }
      }
      Json docs = Json::array();
      for (const auto& [doc, last] : m.docs) docs.push_back(Json::array({hex(doc), last}));
      return event({{"type", "subscribed"}, {"docs", std::move(docs)}, {"newJoins", std::move(joins)}});
    }
    case RelayMessage::Pending:
      return event({{"type", "pending"}, {"requested", b.requested}});
    case RelayMessage::Admitted:
    case RelayMessage::Revoked:
    case RelayMessage::Deleted:
      // The book is left as it is; dropping it is up to the caller, through book_forget.
      return event({{"type", kNames[m.tag]}});
    case RelayMessage::Deliver: {
      auto e = Envelope::parse(m.envelope);
      // The doc is reported only if the envelope parsed; the sequence number is known either way.
      auto drop = [&](const SyncError& err) { return dropped(err, e ? &*e : nullptr, m.seq); };
      if (!e) return drop(e.error());
      if (e->kind != Kind::Update && e->kind != Kind::Snapshot) return drop(SyncError::wrong_kind(kind_name(e->kind)));
      auto c = open_payload(b, *e);
      if (!c) return drop(c.error());
      const char* target = "page";
      // The id inside the sealed payload must lead to the doc id in the header: all zeros for the
      // notebook, the derived page id otherwise. This stops content from being filed under another
      // document.
      if (c->tag == ContentPayload::Notebook) {
        if (e->doc != DocId{}) return drop(plain("content does not match its envelope"));
        if (!b.local_id.empty() && c->id != b.local_id) return drop(plain("notebook doc of another local notebook"));
        if (b.local_id.empty()) b.local_id = c->id;
        target = "notebook";
      } else if (c->tag != ContentPayload::Page || e->doc != page_doc_id(b.notebook, c->id)) {
        return drop(plain("content does not match its envelope"));
      }
      // Set only after the last check, so a dropped envelope leaves no payload.
      payload_ = std::move(c->data);
      return event({{"type", "deliver"}, {"doc", hex(e->doc)}, {"seq", m.seq}, {"kind", kind_name(e->kind)},
                    {"target", target}, {"id", c->id}, {"author", hex(e->author)}});
    }
    case RelayMessage::CaughtUp:
      return event({{"type", "caughtUp"}, {"doc", hex(m.doc)}, {"last", m.seq}});
    case RelayMessage::Presence: {
      auto e = Envelope::parse(m.envelope);
      auto drop = [&](const SyncError& err) { return dropped(err, nullptr, std::nullopt); };
      if (!e) return drop(e.error());
      if (e->kind != Kind::Presence) return drop(SyncError::wrong_kind(kind_name(e->kind)));
      auto author = check(b, *e);
      if (!author) return drop(author.error());
      if (e->doc != DocId{}) return drop(plain("content does not match its envelope"));
      auto opened = open_content(b, *e);
      if (!opened) return drop(opened.error());
      payload_ = std::move(*opened);
      return event({{"type", "presence"}, {"author", hex(e->author)}});
    }
    case RelayMessage::Members: {
      // A version already held is a success too, so a repeated list gives the same event.
      auto added = b.chain.add(b.notebook, m.envelope);
      if (!added) return invalid(added.error().to_string());
      return event({{"type", "members"}});
    }
    case RelayMessage::Keys: {
      auto epoch = take_key_wrap(b, m.envelope);
      if (!epoch) return event({{"type", "ignored"}, {"reason", epoch.error().to_string()}});
      return event({{"type", "keys"}, {"epoch", *epoch}});
    }
    case RelayMessage::JoinRequest: {
      // A repeated request is announced again here, unlike in the subscribed case, which filters
      // known ones.
      auto j = take_join_request(b, m.envelope, now);
      if (!j) return event({{"type", "ignored"}, {"reason", j.error().to_string()}});
      return event({{"type", "joinRequest"}, {"join", join_json(*j)}});
    }
    case RelayMessage::Blob: {
      auto e = Envelope::parse(m.envelope);
      auto drop = [&](const SyncError& err) { return dropped(err, e ? &*e : nullptr, std::nullopt); };
      if (!e) return drop(e.error());
      if (e->kind != Kind::Blob) return drop(SyncError::wrong_kind(kind_name(e->kind)));
      auto c = open_payload(b, *e);
      if (!c) return drop(c.error());
      const Key32* k0 = b.keys.find(0);
      if (k0 == nullptr) return drop(plain("no notebook key yet"));
      if (c->tag != ContentPayload::BlobData || e->doc != notes_sync::blob_doc_id(*k0, c->id))
        return drop(plain("content does not match its envelope"));
      // Hashing the opened data catches content that differs from what its id promises, even when
      // a member signed it.
      if (hex(crypto::sha256(c->data)) != c->id) return drop(plain("blob content does not match its id"));
      payload_ = std::move(c->data);
      return event({{"type", "blob"}, {"sha", c->id}});
    }
    case RelayMessage::BlobMissing:
      return event({{"type", "blobMissing"}, {"blob", hex(m.doc)}});
    case RelayMessage::Accepted:
      return event({{"type", "accepted"}, {"tag", m.out_tag}, {"seq", m.seq}});
    case RelayMessage::Rejected:
      return event({{"type", "rejected"}, {"tag", m.out_tag}, {"code", *relay_code_name(m.code)}});
    case RelayMessage::Error:
      return event({{"type", "error"}, {"code", *relay_code_name(m.code)}});
  }
  // Reached for a tag that no case above names.
  return invalid("malformed relay message");
}

}  // namespace notes_sync
