// Frames a hostile relay or member could send: each is refused with its
// reason, never delivered.
#include <cstring>

#include "notes_sync/labels.h"
#include "sync_fixture.h"

namespace notes_sync::testing {
namespace {

// An envelope sealed by hand with the notebook's own keys, so that its
// header and content can disagree.
Bytes forge(const Device& author, const Device& holder, const std::string& nb, Kind kind, const DocId& doc,
            std::uint32_t epoch, const ContentPayload& content, const Key32* other_key = nullptr) {
  // Saving and reloading the holder's book is the way to its notebook keys. The signature comes
  // from the author's record instead, so a device outside the notebook can sign something sealed
  // with a real notebook key.
  SyncBook book = *SyncBook::load(*holder.core.book_save(nb));
  DeviceKeys k = *DeviceKeys::parse(author.record);
  Envelope e;
  e.notebook = book.notebook;
  e.doc = doc;
  e.epoch = epoch;
  e.kind = kind;
  e.author = k.id;
  e.nonce.fill(3);
  // The key is the one for epoch 0 whatever epoch the header claims, so the holder must have that
  // key. A header with epoch 3 is still sealed, under a subkey derived with 3.
  const Key32* key = other_key ? other_key : book.keys.find(0);
  Key32 ck = EpochKeys::subkey(*key, epoch, labels::kContentWord);
  // The associated data is built from e, so the header fields must be set before this line. The
  // signature comes after the body because it has to cover it.
  e.body = crypto::aead_seal(ck, e.nonce, e.associated_data(), *content.to_bytes());
  e.sign(k.sign.secret_key);
  return e.to_bytes();
}

// Members are initialised in declaration order: the share needs a to exist, and bring_in needs all
// three. Afterwards b is an edit member and the list is at version 2.
struct Pair {
  Device a, b;
  Share s{a};
  Pair() { s.bring_in(a, b, "edit", "Bob"); }
};

TEST(Hostile, EveryBitFlipAndTruncationOfADeliver) {
  Pair p;
  Bytes env = ok(p.a.core.seal_doc(p.s.nb, "page-1", 0, bytes_of("text")));
  // The seq 77 is below 128 and so takes one byte, at index 1 behind the tag. The loop skips its
  // check for that index, so a seq of 128 or more would break it.
  Bytes frame = relay::deliver(77, env);
  // The intact frame is delivered first, which shows that the refusals below come from the changes
  // made to it.
  ASSERT_EQ(p.b.handle(p.s.nb, frame)["type"], "deliver");
  for (std::size_t bit = 0; bit < frame.size() * 8; ++bit) {
    Bytes f = frame;
    // Bit 13, for example, is bit 5 of byte 1: the mask is 32 and the seq 77 becomes 109.
    f[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    Json ev = p.b.handle(p.s.nb, f);
    // The seq is outside the signature; any other flip is refused.
    if (bit / 8 == 1) continue;
    // Both types are refusals. A dropped frame is one the core ignores, as it does with presence
    // from a stranger.
    EXPECT_TRUE(ev["type"] == "dropped" || ev["type"] == "invalid") << bit << " " << ev.dump();
  }
  for (std::size_t n = 0; n < frame.size(); ++n) {
    Json ev = p.b.handle(p.s.nb, Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_EQ(ev["type"], "invalid") << n;
    // No payload was taken after the deliver events above, so this also requires that handle
    // clears what an earlier frame left behind.
    EXPECT_TRUE(p.b.core.take_payload().empty());
  }
  // Truncating the envelope inside an intact frame is the envelope's fault.
  Bytes cut(env.begin(), env.end() - 1);
  EXPECT_EQ(p.b.handle(p.s.nb, relay::deliver(1, cut))["reason"], "malformed envelope");
}

TEST(Hostile, EveryBitFlipAndTruncationOfASubscribed) {
  Device a, b;
  Share s(a);
  Json inv = Json::parse(ok(a.core.invite_create(s.nb, "edit", "", kNow)));
  ok(b.core.join_start(inv["fragment"].get<std::string>(), kNow));
  // The owner must have handled the request before admit can use the invite.
  EXPECT_EQ(a.handle(s.nb, relay::join(ok(b.core.join_request(s.nb, "Bob", kNow))))["type"], "joinRequest");
  auto admitted = ok(a.core.admit(s.nb, inv["inviteId"].get<std::string>()));
  Bytes frame = relay::subscribed(s.nb, {s.genesis, admitted[0]}, {}, {});
  // State of a joiner that has sent its request and seen no list yet. Each attempt works on its
  // own copy, so one frame's effect cannot hide or cause the next result.
  const SyncCore fresh = b.core;
  for (std::size_t bit = 0; bit < frame.size() * 8; ++bit) {
    Bytes f = frame;
    f[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    SyncCore copy = fresh;
    Json ev = Json::parse(copy.handle(s.nb, f, kNow));
    // Stricter than for a deliver: this frame has no byte that may change unnoticed, so each flip
    // must be invalid and not merely dropped.
    EXPECT_EQ(ev["type"], "invalid") << bit << " " << ev.dump();
    // A refused frame must not make the joiner a member, even if some of its lists were good.
    EXPECT_EQ(Json::parse(*copy.status(s.nb))["member"], false);
  }
  for (std::size_t n = 0; n < frame.size(); ++n) {
    SyncCore copy = fresh;
    EXPECT_EQ(Json::parse(copy.handle(s.nb, Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n)),
                                      kNow))["type"],
              "invalid");
  }
  // The unchanged frame is accepted from the same starting state, so the refusals above are due to
  // the damage alone.
  SyncCore copy = fresh;
  EXPECT_EQ(Json::parse(copy.handle(s.nb, frame, kNow))["type"], "subscribed");
}

TEST(Hostile, EnvelopesThatLie) {
  Pair p;
  const std::string& nb = p.s.nb;
  // An event without a reason gives an empty string, which is how an accepted frame shows up here.
  auto reason = [&](const Bytes& frame) { return p.b.handle(nb, frame).value("reason", std::string()); };
  DocId zero{};
  DocId page1 = *doc_id_from_hex(ok(p.a.core.doc_id(nb, "page-1")));
  ContentPayload page{ContentPayload::Page, "page-1", bytes_of("x")};
  ContentPayload notebook{ContentPayload::Notebook, "nb-local", bytes_of("x")};
  // Tells b which local notebook this is. The refusal of other-local below depends on it.
  ok(p.b.core.set_local_id(nb, "nb-local"));

  // The control case: header and content agree, so forge itself produces envelopes that b accepts.
  EXPECT_EQ(reason(relay::deliver(1, forge(p.a, p.a, nb, Kind::Update, page1, 0, page))), "");
  // The header names page-2 while the sealed content says page-1. The signature and the key are
  // good, so only the comparison of the two can refuse it.
  EXPECT_EQ(reason(relay::deliver(1, forge(p.a, p.a, nb, Kind::Update, *doc_id_from_hex(ok(p.a.core.doc_id(nb, "page-2"))), 0, page))),
            "content does not match its envelope");
  EXPECT_EQ(reason(relay::deliver(1, forge(p.a, p.a, nb, Kind::Update, page1, 0, notebook))),
            "content does not match its envelope");
  // The zero doc id marks the notebook's own doc. The content is of the right sort, but its local
  // id is not the one set above.
  EXPECT_EQ(reason(relay::deliver(1, forge(p.a, p.a, nb, Kind::Update, zero, 0,
                                           {ContentPayload::Notebook, "other-local", {}}))),
            "notebook doc of another local notebook");
  EXPECT_EQ(reason(relay::deliver(1, forge(p.a, p.a, nb, Kind::Update, zero, 3, notebook))),
            "epoch 3 is not accepted (current epoch 0)");
  // Ids become file names: only the notes' id form, or 64 lower-case hex digits for a blob.
  for (std::string bad : {std::string("../x"), std::string(129, 'a'), std::string("a b"), std::string("p\xc3\xa9")})
    EXPECT_EQ(reason(relay::deliver(1, forge(p.a, p.a, nb, Kind::Update, page_doc_id(relay::nb(nb), bad), 0,
                                             {ContentPayload::Page, bad, {}}))),
              "malformed content payload")
        << bad;
  std::string upper(64, 'A');
  EXPECT_EQ(p.b.handle(nb, relay::blob(forge(p.a, p.a, nb, Kind::Blob, *doc_id_from_hex(ok(p.a.core.blob_doc_id(nb, upper))), 0,
                                             {ContentPayload::BlobData, upper, {}})))["reason"],
            "malformed content payload");
  std::string sha(64, 'a');
  // The sealing side does not compare the bytes with the id, so the check rests on the receiver.
  Bytes blob = ok(p.a.core.seal_blob(nb, sha, bytes_of("not those bytes")));
  EXPECT_EQ(reason(relay::blob(blob)), "blob content does not match its id");
  // The same envelope in a deliver frame is refused for its kind, before its wrong content is
  // reported. Each frame type accepts only its own kinds.
  EXPECT_EQ(reason(relay::deliver(1, blob)), "unexpected envelope kind blob");
  EXPECT_EQ(reason(relay::presence(ok(p.a.core.seal_doc(nb, "page-1", 0, {})))), "unexpected envelope kind update");

  // Presence from a device outside the list is dropped.
  Device stranger;
  // Signed by the stranger but sealed with the notebook's key, so membership is the one thing
  // wrong. The result is dropped, not invalid.
  Bytes pres = forge(stranger, p.a, nb, Kind::Presence, zero, 0, page);
  EXPECT_EQ(p.b.handle(nb, relay::presence(pres)),
            (Json{{"type", "dropped"}, {"reason", "the author is not a member of the notebook"}}));
  // A join request from a member.
  Bytes self_join = forge(p.b, p.a, nb, Kind::JoinRequest, zero, 0, page);
  // The request comes from b, already an edit member. The refusal is for its role, so the content,
  // which is no join request, does not matter.
  EXPECT_EQ(p.a.handle(nb, relay::join(self_join))["reason"], "a edit member may not send joinRequest");
}

TEST(Hostile, FramesThatDoNotDecode) {
  Pair p;
  const std::string& nb = p.s.nb;
  auto ev = [&](const Bytes& f) { return p.b.handle(nb, f); };
  Json malformed{{"type", "invalid"}, {"reason", "malformed relay message"}};
  // The well-formed messages come first and pin the exact events. The expected objects are
  // compared whole, so an extra field fails too.
  EXPECT_EQ(ev(relay::Frame(14).u32(5).u64(6).done()), (Json{{"type", "accepted"}, {"tag", 5}, {"seq", 6}}));
  // Code 15 still decodes, while 16 is refused in the list below.
  EXPECT_EQ(ev(relay::Frame(15).u32(5).u32(15).done()), (Json{{"type", "rejected"}, {"tag", 5}, {"code", "Internal"}}));
  // The u16 stands in for the option tag, since a value this small is written as a single byte: 0
  // means no doc id follows, 1 means one does.
  EXPECT_EQ(ev(relay::Frame(16).u32(2).u16(0).done()), (Json{{"type", "error"}, {"code", "NotMember"}}));
  EXPECT_EQ(ev(relay::Frame(16).u32(9).u16(1).raw(DocId{}).done()), (Json{{"type", "error"}, {"code", "TooLarge"}}));
  EXPECT_EQ(ev(relay::Frame(7).raw(relay::nb(nb)).raw(DocId{}).u64(12).done()),
            (Json{{"type", "caughtUp"}, {"doc", std::string(32, '0')}, {"last", 12}}));
  EXPECT_EQ(ev(relay::Frame(13).raw(relay::nb(nb)).raw(DocId{}).done()),
            (Json{{"type", "blobMissing"}, {"blob", std::string(32, '0')}}));
  // The two messages carry nothing but the notebook, so the event has a single field, its type.
  for (std::uint32_t tag : {4u, 5u}) EXPECT_EQ(ev(relay::with_notebook(tag, nb)).size(), 1u);
  // Integers are written seven bits to a byte, low bits first. Four ff bytes and 1f make 28 + 5 =
  // 33 set bits, one more than a u32 holds. Six bytes are too many even when the extra ones add no
  // value.
  const Bytes bad[] = {
      relay::Frame(15).u32(5).u32(16).done(),            // code 16
      relay::Frame(16).u32(200).u16(0).done(),           // code 200
      relay::Frame(14).u32(5).u64(6).u16(0).done(),      // trailing byte
      Bytes{14, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 6},  // a u32 in six bytes
      Bytes{14, 0xff, 0xff, 0xff, 0xff, 0x1f, 6},        // a u32 above its range
      Bytes{17},                                         // no such message
      Bytes{},
      relay::Frame(16).u32(1).u16(2).done(),             // option tag 2
  };
  // Compared with the full event, so the different faults must be indistinguishable to the caller.
  for (const Bytes& f : bad) EXPECT_EQ(ev(f), malformed) << crypto::hex(f);
  Key32 n{};
  EXPECT_EQ(ev(relay::Frame(0).raw(n).raw(Bytes{0x80, 0x80, 0x80, 0x00}).done()), malformed);  // u16 in four bytes
  EXPECT_EQ(ev(relay::with_notebook(3, std::string(32, 'f')))["reason"], "message for another notebook");

  // This core never loaded a device record, so it refuses even a well-formed challenge.
  SyncCore keyless;
  EXPECT_EQ(Json::parse(keyless.handle(nb, relay::challenge(), kNow))["reason"], "no device keys");
  EXPECT_EQ(p.b.handle("zz", relay::challenge())["reason"], "malformed NotebookId");
}

TEST(Hostile, EnvelopeLayout) {
  Pair p;
  Bytes env = ok(p.a.core.seal_doc(p.s.nb, "page-1", 0, {}));
  // A header and signature of 170 bytes, then the sealed content: 6 bytes are the id page-1, 16
  // the Poly1305 tag and 3 the rest of the encoded payload. That makes 195 in all.
  ASSERT_EQ(env.size(), 170u + 3 + 6 + 16);
  auto with = [&](std::size_t at, std::uint8_t v) {
    Bytes e = env;
    e[at] = v;
    return e;
  };
  Bytes covered = env;
  // Byte 77 lies in the covers field. A nonzero value there is allowed only on a snapshot, and
  // this envelope is an update.
  covered[77] = 1;
  struct Case { Bytes bytes; const char* message; };
  // 169 bytes is one short of the fixed part. Byte 0 accepts no 2, and byte 37 is the kind, for
  // which both 0 and 8 are refused.
  const Case cases[] = {
      {Bytes(169, 1), "malformed envelope"},
      {with(0, 2), "malformed envelope"},
      {Bytes(env.begin(), env.end() - 1), "malformed envelope"},
      {with(37, 0), "malformed envelope kind"},
      {with(37, 8), "malformed envelope kind"},
      {covered, "malformed covers on a non-snapshot envelope"},
  };
  // Reading just the epoch still runs the layout checks, so a malformed envelope never yields a
  // number.
  for (const Case& c : cases) EXPECT_EQ(err(SyncCore::envelope_epoch(c.bytes)), c.message);
  EXPECT_EQ(ok(Envelope::parse(env)).to_bytes(), env);
}

TEST(Hostile, WrongKeysAndWeakKeys) {
  Pair p;
  const std::string& nb = p.s.nb;
  Key32 wrong;
  wrong.fill(1);
  ContentPayload notebook{ContentPayload::Notebook, "nb-local", {}};
  // Author, signature and epoch are all good here. Only the key differs, so the failure has to
  // come from decryption.
  EXPECT_EQ(p.b.handle(nb, relay::deliver(1, forge(p.a, p.a, nb, Kind::Update, DocId{}, 0, notebook, &wrong)))["reason"],
            "decryption failed (wrong key, or the data was tampered with)");

  // A joiner whose X25519 key is a low-order point cannot be admitted.
  Json inv = Json::parse(ok(p.a.core.invite_create(nb, "edit", "", kNow)));
  InviteToken token = ok(InviteToken::from_fragment(inv["fragment"].get<std::string>()));
  Device c;
  DeviceKeys k = ok(DeviceKeys::parse(c.record));
  Envelope e;
  e.notebook = token.notebook;
  // A join request carries the first 16 bytes of the invite id in its doc field, which ties it to
  // one invite.
  std::memcpy(e.doc.data(), invite_id_of(token.secret).data(), 16);
  e.kind = Kind::JoinRequest;
  e.author = k.id;
  Bytes aad = e.associated_data();
  // The signing key is appended to the associated data, so it cannot be swapped without breaking
  // the seal.
  put(aad, k.sign.public_key);
  // The sealed part starts with the 32 bytes of the X25519 key, and the name follows with its
  // length.
  Bytes secret_part(32, 0);
  base::compact::Writer(secret_part).write_str("Mallory");
  base::compact::Writer w(e.body);
  // The signing key goes in the clear before the sealed part. It has to be the same key that was
  // added to the associated data.
  w.write_raw(k.sign.public_key);
  w.write_bytes(crypto::aead_seal(join_key_of(token.secret, token.notebook), e.nonce, aad, secret_part));
  e.sign(k.sign.secret_key);
  // The request itself is taken and shown to the owner. The bad key is found only in admit, when a
  // key has to be wrapped for it.
  EXPECT_EQ(p.a.handle(nb, relay::join(e.to_bytes()))["join"]["name"], "Mallory");
  EXPECT_EQ(err(p.a.core.admit(nb, inv["inviteId"].get<std::string>())), "a low-order public key was rejected");
  // The failed admit published no new list: the version is still the 2 that Pair reached.
  EXPECT_EQ(p.a.status(nb)["version"], 2);
}

TEST(Hostile, KeysBeforeTheyArrive) {
  Device a, b;
  Share s(a);
  Share t(a, "nb-2");
  std::string sha(64, '1');
  // The same content hash gives a different doc id in each notebook.
  EXPECT_NE(ok(a.core.blob_doc_id(s.nb, sha)), ok(a.core.blob_doc_id(t.nb, sha)));
  Json inv = Json::parse(ok(a.core.invite_create(s.nb, "edit", "", kNow)));
  // b now knows the notebook from the invite but has received no key wrap, so calls that need a
  // key or membership must fail with a reason.
  ok(b.core.join_start(inv["fragment"].get<std::string>(), kNow));
  EXPECT_EQ(err(b.core.blob_doc_id(s.nb, sha)), "no notebook key yet");
  EXPECT_EQ(err(b.core.seal_presence(s.nb, {})), "not a member yet");
  SyncCore keyless;
  EXPECT_EQ(err(keyless.share_create("x", "y")), "no device keys");
  EXPECT_EQ(err(keyless.device_load(Bytes(68, 0))), "malformed device keys");
}

}  // namespace
}  // namespace notes_sync::testing
