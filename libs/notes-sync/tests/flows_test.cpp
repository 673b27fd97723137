// Sharing between three devices in one process, through frames the test
// writes as the relay would.
#include "sync_fixture.h"

namespace notes_sync::testing {
namespace {

// Walks one invite through its whole life: the owner's device a creates it, b asks to join, a
// admits b, and then documents, presence and a blob travel between them. The steps build on each
// other, so their order matters.
TEST(Flows, ShareInviteJoinAdmitDeliver) {
  Device a, b;
  Share s(a);
  Json inv = Json::parse(ok(a.core.invite_create(s.nb, "edit", "relay.example", kNow)));
  // The expiry is counted from the time passed in. It travels inside the fragment, which is how b
  // reports the same value below.
  EXPECT_EQ(inv["expiresAt"], kNow + 604800);
  Json started = Json::parse(ok(b.core.join_start(inv["fragment"].get<std::string>(), kNow)));
  EXPECT_EQ(started, (Json{{"notebook", s.nb}, {"role", "edit"}, {"expiresAt", kNow + 604800}}));

  // Subscribing needs the challenge first; the same call succeeds once b has handled one.
  EXPECT_EQ(err(b.core.subscribe(s.nb, "[]")), "no challenge");
  EXPECT_EQ(b.handle(s.nb, relay::challenge())["type"], "challenge");
  EXPECT_TRUE(b.core.subscribe(s.nb, "[]"));
  EXPECT_EQ(b.handle(s.nb, relay::with_notebook(2, s.nb)), (Json{{"type", "pending"}, {"requested", false}}));
  Bytes request = ok(b.core.join_request(s.nb, "Bob", kNow));
  // The same pending frame now gives requested true, so the flag comes from b's own state and not
  // from the relay.
  EXPECT_EQ(b.handle(s.nb, relay::with_notebook(2, s.nb))["requested"], true);
  Json joining = b.status(s.nb);
  EXPECT_EQ(joining, (Json{{"notebook", s.nb}, {"localId", ""}, {"member", false}, {"joining", true},
                           {"requested", true}, {"inviteRole", "edit"}}));

  Json ev = a.handle(s.nb, relay::join(request));
  Json record{{"inviteId", inv["inviteId"]}, {"device", b.id}, {"name", "Bob"}, {"role", "edit"}};
  EXPECT_EQ(ev, (Json{{"type", "joinRequest"}, {"join", record}}));
  // A replay repeats the event and changes nothing.
  EXPECT_EQ(a.handle(s.nb, relay::join(request)), ev);
  EXPECT_EQ(a.status(s.nb)["joins"], Json::array({record}));

  auto admitted = ok(a.core.admit(s.nb, inv["inviteId"].get<std::string>()));
  // The first envelope is the new member list, the second the key wrap for b. They go into
  // different fields of the subscribed frame below.
  ASSERT_EQ(admitted.size(), 2u);
  EXPECT_EQ(b.handle(s.nb, relay::with_notebook(3, s.nb))["type"], "admitted");
  // b starts with no chain, so the genesis has to come before the list that admits it. The pair at
  // the end is a document and its last sequence number, which b passes on in the event.
  Json sub = b.handle(s.nb, relay::subscribed(s.nb, {s.genesis, admitted[0]}, {admitted[1]}, {},
                                              {{std::string(32, '0'), 9}}));
  EXPECT_EQ(sub, (Json{{"type", "subscribed"}, {"docs", Json::array({Json::array({std::string(32, '0'), 9})})},
                       {"newJoins", Json::array()}}));
  Json st = b.status(s.nb);
  EXPECT_EQ(st["member"], true);
  EXPECT_EQ(st["role"], "edit");
  EXPECT_EQ(st["hasKey"], true);
  // The genesis is version 1 and the admission made version 2.
  EXPECT_EQ(st["version"], 2);
  EXPECT_EQ(st["names"], (Json{{a.id, "Alice"}, {b.id, "Bob"}}));
  EXPECT_TRUE(a.status(s.nb)["joins"].empty());

  Bytes update = bytes_of("notebook update");
  // The third argument decides the kind: 0 here gives an update, 40 further down gives a snapshot.
  Bytes env = ok(a.core.seal_doc(s.nb, "nb-local", 0, update));
  Json d = b.handle(s.nb, relay::deliver(5, env));
  EXPECT_EQ(d, (Json{{"type", "deliver"}, {"doc", std::string(32, '0')}, {"seq", 5}, {"kind", "update"},
                     {"target", "notebook"}, {"id", "nb-local"}, {"author", a.id}}));
  EXPECT_EQ(b.core.take_payload(), update);
  // Taking the payload empties it, so a caller gets the bytes of a delivery once.
  EXPECT_TRUE(b.core.take_payload().empty());
  EXPECT_EQ(b.status(s.nb)["localId"], "nb-local");  // learnt from the notebook document
  // A redelivered envelope gives the same event again; b does not filter by sequence number.
  EXPECT_EQ(b.handle(s.nb, relay::deliver(5, env)), d);

  Bytes page = ok(b.core.seal_doc(s.nb, "page-1", 40, bytes_of("snap")));
  Json pd = a.handle(s.nb, relay::deliver(41, page));
  EXPECT_EQ(pd["kind"], "snapshot");
  EXPECT_EQ(pd["target"], "page");
  EXPECT_EQ(pd["id"], "page-1");
  EXPECT_EQ(pd["doc"], ok(a.core.doc_id(s.nb, "page-1")));
  EXPECT_EQ(pd["author"], b.id);
  // The notebook's own document has the fixed zero id, while a page gets a hashed one.
  EXPECT_EQ(ok(a.core.doc_id(s.nb, "nb-local")), std::string(32, '0'));

  Bytes pres = ok(b.core.seal_presence(s.nb, bytes_of("cursor")));
  EXPECT_EQ(a.handle(s.nb, relay::presence(pres)), (Json{{"type", "presence"}, {"author", b.id}}));
  EXPECT_EQ(a.core.take_payload(), bytes_of("cursor"));

  std::string data = "blob bytes";
  // A blob's id is the hex SHA-256 of its content, the form is_blob_id asks for.
  std::string sha = crypto::hex(crypto::sha256(as_bytes(data)));
  Bytes blob = ok(a.core.seal_blob(s.nb, sha, bytes_of(data)));
  EXPECT_EQ(b.handle(s.nb, relay::blob(blob)), (Json{{"type", "blob"}, {"sha", sha}}));
  EXPECT_EQ(b.core.take_payload(), bytes_of(data));
  // Both sides derive the same id because b received the key of epoch 0 when it was admitted.
  EXPECT_EQ(ok(a.core.blob_doc_id(s.nb, sha)), ok(b.core.blob_doc_id(s.nb, sha)));
}

// Checks what the roles allow, and that a refusal comes from the receiving device or the signing
// one and does not rely on the relay.
TEST(Flows, ReadMemberAndCoOwner) {
  Device a, b, c;
  Share s(a);
  s.bring_in(a, b, "read", "Bob");
  s.bring_in(a, c, "coOwner", "Alice's laptop", {&b});
  EXPECT_EQ(b.status(s.nb)["role"], "read");
  EXPECT_EQ(c.status(s.nb)["role"], "coOwner");

  // A read member's update is refused; its presence is not.
  Bytes update = ok(b.core.seal_doc(s.nb, "page-1", 0, bytes_of("x")));
  // b could seal the update without an error; it is a that drops it on arrival, and the sequence
  // number in the event tells which delivery was dropped.
  Json d = a.handle(s.nb, relay::deliver(3, update));
  EXPECT_EQ(d["type"], "dropped");
  EXPECT_EQ(d["reason"], "a read member may not send update");
  EXPECT_EQ(d["seq"], 3);
  EXPECT_EQ(a.handle(s.nb, relay::presence(ok(b.core.seal_presence(s.nb, bytes_of("p")))))["type"], "presence");

  // A co-owner may admit and change roles, but not touch the owner.
  Bytes promoted = ok(c.core.set_role(s.nb, b.id, "edit"));
  EXPECT_EQ(a.handle(s.nb, relay::members(promoted))["type"], "members");
  // For b to accept this list its chain must already hold c's admission as co-owner, since the
  // signer is looked up in the previous version.
  EXPECT_EQ(b.handle(s.nb, relay::members(promoted))["type"], "members");
  // b keeps its place in the list when its role changes: a is entry 0 and b entry 1.
  EXPECT_EQ(a.status(s.nb)["members"][1]["role"], "edit");
  // The same kind of update that was dropped as seq 3 passes now, because a judges b by the role
  // in its latest list.
  EXPECT_EQ(a.handle(s.nb, relay::deliver(4, ok(b.core.seal_doc(s.nb, "page-1", 0, bytes_of("y")))))["type"],
            "deliver");
  const char* owner_rule = "member list refused: a co-owner may not remove, demote or create an owner";
  // The three calls try to remove, demote and create an owner. They fail on c's own device, before
  // there is an envelope to send.
  EXPECT_EQ(err(c.core.remove(s.nb, a.id)), owner_rule);
  EXPECT_EQ(err(c.core.set_role(s.nb, a.id, "edit")), owner_rule);
  EXPECT_EQ(err(c.core.set_role(s.nb, b.id, "owner")), owner_rule);
  // An edit member signs no member list.
  EXPECT_EQ(err(b.core.set_role(s.nb, b.id, "coOwner")),
            "member list refused: the signer is not an owner or co-owner of the previous version");
}

// Removes b from a notebook of three and follows the new key: c gets it and keeps working, while b
// loses access to what is sealed afterwards.
TEST(Flows, RemovalRotatesTheEpoch) {
  Device a, b, c;
  Share s(a);
  s.bring_in(a, b, "edit", "Bob");
  s.bring_in(a, c, "edit", "Carol", {&b});
  // Sealed before the removal, so under epoch 0. It serves below as the old envelope.
  Bytes before = ok(a.core.seal_doc(s.nb, "page-1", 0, bytes_of("old")));

  auto out = ok(a.core.remove(s.nb, b.id));
  ASSERT_EQ(out.size(), 2u);  // the list, and a wrap for Carol only
  // Removing b moved the epoch from 0 to 1, as the chain demands for a removal.
  EXPECT_EQ(ok(SyncCore::envelope_epoch(out[0])), 1u);
  EXPECT_EQ(c.handle(s.nb, relay::members(out[0]))["type"], "members");
  EXPECT_EQ(c.handle(s.nb, relay::keys(out[1])), (Json{{"type", "keys"}, {"epoch", 1}}));
  // b accepts the list that drops it, which is how it learns of its removal.
  EXPECT_EQ(b.handle(s.nb, relay::members(out[0]))["type"], "members");
  EXPECT_EQ(b.handle(s.nb, relay::keys(out[1])),
            (Json{{"type", "ignored"}, {"reason", "key wrap for another device"}}));
  Json bs = b.status(s.nb);
  EXPECT_EQ(bs["member"], false);
  EXPECT_EQ(bs["removed"], true);
  // The message is the one for a device that is not a member, although b was one; the removed flag
  // in the status tells the two cases apart.
  EXPECT_EQ(err(b.core.seal_doc(s.nb, "page-1", 0, bytes_of("x"))), "not a member yet");

  Bytes after = ok(a.core.seal_doc(s.nb, "page-1", 0, bytes_of("new")));
  EXPECT_EQ(c.handle(s.nb, relay::deliver(9, after))["type"], "deliver");
  // b still holds the key of epoch 0, but this envelope is sealed under epoch 1.
  Json dropped = b.handle(s.nb, relay::deliver(9, after));
  EXPECT_EQ(dropped["type"], "dropped");
  EXPECT_EQ(dropped["reason"], "no key for epoch 1");
  // Older envelopes stay readable to the remaining members.
  EXPECT_EQ(c.handle(s.nb, relay::deliver(2, before))["type"], "deliver");

  // Re-encryption: only the author's own envelopes, under the new epoch.
  EXPECT_EQ(err(c.core.reencrypt(s.nb, before)), "only the author's own device can re-encrypt its envelopes");
  Bytes again = ok(a.core.reencrypt(s.nb, before));
  EXPECT_EQ(ok(SyncCore::envelope_epoch(again)), 1u);
  EXPECT_EQ(c.handle(s.nb, relay::deliver(10, again))["type"], "deliver");
  // The epoch changed but the content did not.
  EXPECT_EQ(c.core.take_payload(), bytes_of("old"));
  EXPECT_EQ(b.handle(s.nb, relay::deliver(10, again))["reason"], "no key for epoch 1");

  // A removal without rotation, from a hand-made list, is refused.
  EXPECT_EQ(err(a.core.remove(s.nb, b.id)), "not a member");
}

// Saves the sharing state, loads it into fresh cores and expects them to behave like the
// originals. In both cases the device record is loaded before the book.
TEST(Flows, BookSaveAndLoad) {
  Device a, b;
  Share s(a);
  s.bring_in(a, b, "edit", "Bob");
  Bytes env = ok(a.core.seal_doc(s.nb, "nb-local", 0, bytes_of("u")));
  Json first = b.handle(s.nb, relay::deliver(1, env));
  ASSERT_EQ(first["type"], "deliver");
  // Leaves an open invite in a's book, so that the save has to carry it.
  Json inv = Json::parse(ok(a.core.invite_create(s.nb, "read", "", kNow)));

  Bytes book_a = ok(a.core.book_save(s.nb));
  Bytes book_b = ok(b.core.book_save(s.nb));
  SyncCore b2;
  ok(b2.device_load(b.record));
  ok(b2.book_load(book_b));
  // Getting the same event needs the member chain, the keys and the local id, so this covers them
  // in one step.
  EXPECT_EQ(Json::parse(b2.handle(s.nb, relay::deliver(1, env), kNow)), first);
  // Saving again gives identical bytes, even though b2 has handled a redelivery in between.
  EXPECT_EQ(ok(b2.book_save(s.nb)), book_b);
  SyncCore a2;
  ok(a2.device_load(a.record));
  ok(a2.book_load(book_a));
  EXPECT_EQ(ok(a2.status(s.nb)), ok(a.core.status(s.nb)));
  EXPECT_EQ(Json::parse(ok(a2.status(s.nb)))["invites"][0]["inviteId"], inv["inviteId"]);

  ok(b2.book_forget(s.nb));
  EXPECT_EQ(err(b2.status(s.nb)), "unknown shared notebook " + s.nb);
  // For a forgotten notebook status returns an error, while handle reports it as the reason inside
  // an event.
  EXPECT_EQ(Json::parse(b2.handle(s.nb, relay::challenge(), kNow))["reason"], "unknown notebook");

  // The inputs are empty, plain text, and a good book short of its last byte.
  for (const Bytes& bad : {Bytes{}, bytes_of("garbage"), Bytes(book_b.begin(), book_b.end() - 1)})
    EXPECT_EQ(err(b2.book_load(bad)), "malformed sharing state");
  // An empty book saves to a well-formed record, so loading gets past the format check and fails
  // for its content.
  SyncBook lonely;
  EXPECT_EQ(err(b2.book_load(lonely.save())), "sharing state without a notebook");
}

// Goes through the ways an invite can fail: when it is created, when its fragment is read, when a
// request arrives and when the invite is already used or expired.
TEST(Flows, Invitations) {
  Device a, b, c;
  Share s(a);
  EXPECT_EQ(err(a.core.invite_create(s.nb, "owner", "", kNow)), "an invite cannot grant the owner role");
  EXPECT_EQ(err(a.core.invite_create(s.nb, "edit", std::string(257, 'h'), kNow)), "relay hint too long");
  // 256 is the longest relay hint accepted; the 257 above is one too many.
  EXPECT_TRUE(a.core.invite_create(s.nb, "edit", std::string(256, 'h'), kNow));

  Json inv = Json::parse(ok(a.core.invite_create(s.nb, "edit", "", kNow)));
  std::string fragment = inv["fragment"];
  // The expiry itself is already too late: an invite is good only while the time is below it.
  EXPECT_EQ(err(b.core.join_start(fragment, kNow + 604800)), "invite expired");
  EXPECT_EQ(err(b.core.join_start("not*base64", kNow)), "invalid invite: not base64url");
  // Version byte 1 is accepted, but the two bytes after it cannot fill the 16-byte notebook id.
  // With a 2 in front, parsing stops at the version.
  EXPECT_EQ(err(b.core.join_start(crypto::base64url(bytes_of("\x01xy")), kNow)), "invalid invite: invalid fields");
  EXPECT_EQ(err(b.core.join_start(crypto::base64url(bytes_of("\x02xy")), kNow)), "invalid invite: unknown version");

  ok(b.core.join_start(fragment, kNow));
  // Two devices may start from the same fragment; the conflict shows up at a, where the requests
  // arrive.
  ok(c.core.join_start(fragment, kNow));
  Bytes rb = ok(b.core.join_request(s.nb, "Bob", kNow));
  Bytes rc = ok(c.core.join_request(s.nb, "Carol", kNow));
  Json held = a.handle(s.nb, relay::join(rb));
  EXPECT_EQ(held["type"], "joinRequest");
  // While Bob's request waits, another request on the same invite is his.
  EXPECT_EQ(a.handle(s.nb, relay::join(rc)), held);
  // Declining drops the waiting request and also uses up the invite. That is why the repeated
  // calls find no request and Carol's is now turned away.
  ok(a.core.decline(s.nb, inv["inviteId"].get<std::string>()));
  EXPECT_EQ(err(a.core.decline(s.nb, inv["inviteId"].get<std::string>())), "no such join request");
  EXPECT_EQ(err(a.core.admit(s.nb, inv["inviteId"].get<std::string>())), "no such join request");
  EXPECT_EQ(a.handle(s.nb, relay::join(rc))["reason"], "the invite was already used");

  Json late = Json::parse(ok(a.core.invite_create(s.nb, "edit", "", kNow)));
  Device d;
  ok(d.core.join_start(late["fragment"].get<std::string>(), kNow));
  Bytes rd = ok(d.core.join_request(s.nb, "Dan", kNow));
  // Dan made his request in time, but a judges it by the time of arrival. The next line shows that
  // his own device refuses to make one that late.
  EXPECT_EQ(a.handle(s.nb, relay::join(rd), kNow + 604800)["reason"], "the invite has expired");
  EXPECT_EQ(err(d.core.join_request(s.nb, "Dan", kNow + 604800)), "invite expired");

  // Another owner's device never issued the invite.
  Device e;
  Share other(e);
  Json foreign = Json::parse(ok(e.core.invite_create(other.nb, "edit", "", kNow)));
  ok(d.core.join_start(foreign["fragment"].get<std::string>(), kNow));
  Bytes rf = ok(d.core.join_request(other.nb, "Dan", kNow));
  // The request is valid for the other notebook, but its envelope names that notebook and not the
  // one a is handling.
  EXPECT_EQ(a.handle(s.nb, relay::join(rf))["reason"], "the envelope belongs to another notebook");

  // "00" is good hex but decodes to one byte instead of 16, so it fails before any lookup.
  EXPECT_EQ(err(b.core.join_request("00", "x", kNow)), "malformed NotebookId");
}

// A subscribed frame brings lists, wraps and join requests together. The test checks that news in
// it is reported once and that a frame which does not fit leaves the state alone.
TEST(Flows, SubscribedMergesAndRecordsJoins) {
  Device a, b, c;
  Share s(a);
  s.bring_in(a, b, "edit", "Bob");
  // A second device of the owner catches up on a join request through "subscribed".
  Json inv = Json::parse(ok(a.core.invite_create(s.nb, "read", "", kNow)));
  ok(c.core.join_start(inv["fragment"].get<std::string>(), kNow));
  Bytes request = ok(c.core.join_request(s.nb, "Carol", kNow));
  // The lists are ones a already holds, so the chain accepts them as known and the join request is
  // the one new thing.
  Json ev = a.handle(s.nb, relay::subscribed(s.nb, s.lists, {}, {request}));
  ASSERT_EQ(ev["newJoins"].size(), 1u);
  EXPECT_EQ(ev["newJoins"][0]["name"], "Carol");
  // The request is recorded by now, so the same frame brings no new joins.
  EXPECT_TRUE(a.handle(s.nb, relay::subscribed(s.nb, s.lists, {}, {request}))["newJoins"].empty());

  // A chain that does not extend ours, and another notebook's message.
  Device x;
  Share foreign(x);
  // The foreign genesis is version 1 like ours but has other bytes, so it is not taken for a list
  // already held and is refused.
  EXPECT_EQ(a.handle(s.nb, relay::subscribed(s.nb, {foreign.genesis}, {}, {})),
            (Json{{"type", "invalid"}, {"reason", "the relay's member lists do not extend ours"}}));
  EXPECT_EQ(a.handle(s.nb, relay::subscribed(foreign.nb, {}, {}, {})),
            (Json{{"type", "invalid"}, {"reason", "subscribed for another notebook"}}));
  // Still the genesis plus Bob's admission: neither refused frame moved the chain.
  EXPECT_EQ(a.status(s.nb)["version"], 2);
}

}  // namespace
}  // namespace notes_sync::testing
