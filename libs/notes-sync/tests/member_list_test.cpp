// The chain rules of member lists, one case per refusal.
#include <functional>

#include "sync_fixture.h"

namespace notes_sync::testing {
namespace {

// Fixed secrets, so a device has the same id and keys in each run: n = 1 fills one secret with 1
// and the other with 101.
DeviceKeys keys(std::uint8_t n) {
  Key32 a, b;
  a.fill(n);
  b.fill(static_cast<std::uint8_t>(n + 100));
  return DeviceKeys::from_secrets(a, b);
}

Member member(const DeviceKeys& k, Role r) {
  Member m;
  m.device = k.id;
  m.sign_public = k.sign.public_key;
  m.x25519_public = k.x25519_public;
  m.role = r;
  // Not a real ciphertext. The chain accepts it, so it judges a name without decrypting it.
  m.encrypted_name = Bytes(16, 9);
  return m;
}

const NotebookId kNb = [] {
  NotebookId n;
  n.fill(0x42);
  return n;
}();

// A list that may break any rule, sealed in an envelope with a valid signature. A refusal is then
// due to the rule under test and not to a bad signature.
struct Draft {
  Draft(NotebookId n, std::uint64_t v, std::uint32_t e, std::vector<Member> m,
        std::optional<std::uint32_t> header_epoch = {}, Kind k = Kind::MemberList)
      : notebook(n), version(v), epoch(e), members(std::move(m)), envelope_epoch(header_epoch), kind(k) {}

  NotebookId notebook;
  std::uint64_t version;
  std::uint32_t epoch;
  std::vector<Member> members;
  // Empty means the header repeats the list's epoch. A value makes the two disagree.
  std::optional<std::uint32_t> envelope_epoch;
  Kind kind;

  // Checks nothing about the signer, so a stranger or an edit member can sign as well.
  Bytes sign(const DeviceKeys& by) const {
    MemberList l{notebook, version, epoch, members};
    Envelope e;
    e.notebook = notebook;
    e.epoch = envelope_epoch.value_or(epoch);
    e.kind = kind;
    e.author = by.id;
    e.body = l.to_bytes();
    e.sign(by.sign.secret_key);
    return e.to_bytes();
  }
};

TEST(MemberLists, ChainRules) {
  const DeviceKeys a = keys(1), b = keys(2), c = keys(3);
  const Bytes genesis = Draft{kNb, 1, 0, {member(a, Role::Owner)}}.sign(a);
  const Bytes v2 = Draft{kNb, 2, 0, {member(a, Role::Owner), member(b, Role::Edit)}}.sign(a);
  // The third version makes b a co-owner, for the cases in which a co-owner oversteps.
  const Bytes co = Draft{kNb, 3, 0, {member(a, Role::Owner), member(b, Role::CoOwner)}}.sign(a);
  // The prefix marks refusals by the rules for lists. The cases for kind, notebook and stranger
  // expect bare messages instead.
  auto refused = [](const char* why) { return std::string("member list refused: ") + why; };
  Member forged = member(b, Role::Edit);
  // The keys are b's but the id is c's, so the id no longer belongs to its signing key.
  forged.device = c.id;
  Member long_name = member(b, Role::Edit);
  long_name.encrypted_name.resize(513);
  // One entry over the limit of 1000. The first is an owner, so the missing-owner rule cannot be
  // the cause. The others repeat b, so the size must be checked before duplicates.
  std::vector<Member> crowd(1001, member(b, Role::Edit));
  crowd[0] = member(a, Role::Owner);

  // The chain must be accepted in full, and then next must be refused with exactly this message.
  struct Case {
    const char* name;
    std::vector<Bytes> chain;
    Bytes next;
    std::string message;
  };
  // The signer's right comes from the version before: b is an edit member in v2 and cannot sign
  // itself up as owner in version 3. Leaving b out at epoch 0 is refused because b still holds
  // that key, and epoch 2 straight after 0 is refused as well.
  const Case cases[] = {
      {"genesis version", {}, Draft{kNb, 2, 0, {member(a, Role::Owner)}}.sign(a),
       refused("the first member list must have version 1 and epoch 0")},
      {"genesis epoch", {}, Draft{kNb, 1, 1, {member(a, Role::Owner)}}.sign(a),
       refused("the first member list must have version 1 and epoch 0")},
      {"genesis signer", {}, Draft{kNb, 1, 0, {member(a, Role::Edit), member(b, Role::Owner)}}.sign(a),
       refused("the first member list must be signed by an owner listed in it")},
      {"genesis stranger", {}, Draft{kNb, 1, 0, {member(a, Role::Owner)}}.sign(c),
       refused("the first member list must be signed by an owner listed in it")},
      {"kind", {genesis}, Draft{kNb, 2, 0, {member(a, Role::Owner)}, {}, Kind::Update}.sign(a),
       "unexpected envelope kind update"},
      {"notebook", {genesis}, Draft{NotebookId{}, 2, 0, {member(a, Role::Owner)}}.sign(a),
       "the envelope belongs to another notebook"},
      {"stranger", {genesis, v2}, Draft{kNb, 3, 0, {member(a, Role::Owner)}}.sign(c),
       "the author is not a member of the notebook"},
      {"edit signer", {genesis, v2}, Draft{kNb, 3, 0, {member(a, Role::Owner), member(b, Role::Owner)}}.sign(b),
       refused("the signer is not an owner or co-owner of the previous version")},
      {"same version", {genesis, v2}, Draft{kNb, 2, 0, {member(a, Role::Owner), member(b, Role::Read)}}.sign(a),
       refused("version 2 does not follow version 2")},
      {"older version", {genesis, v2}, Draft{kNb, 1, 0, {member(a, Role::Owner), member(b, Role::Read)}}.sign(a),
       refused("version 1 does not follow version 2")},
      {"no owner", {genesis, v2}, Draft{kNb, 3, 0, {member(a, Role::Edit), member(b, Role::Edit)}}.sign(a),
       refused("no owner or co-owner would remain")},
      {"device id", {genesis, v2}, Draft{kNb, 3, 0, {member(a, Role::Owner), forged}}.sign(a),
       refused("a device id does not match its signing key")},
      {"twice", {genesis, v2},
       Draft{kNb, 3, 0, {member(a, Role::Owner), member(b, Role::Edit), member(b, Role::Read)}}.sign(a),
       refused("a device is listed twice")},
      {"crowd", {genesis, v2}, Draft{kNb, 3, 0, crowd}.sign(a), refused("more than 1000 members")},
      {"no rotation", {genesis, v2}, Draft{kNb, 3, 0, {member(a, Role::Owner)}}.sign(a),
       refused("removing a member requires a new epoch (key rotation)")},
      {"epoch jump", {genesis, v2}, Draft{kNb, 3, 2, {member(a, Role::Owner), member(b, Role::Edit)}}.sign(a),
       refused("epoch 2 does not follow epoch 0")},
      {"header epoch", {genesis, v2},
       Draft{kNb, 3, 0, {member(a, Role::Owner), member(b, Role::Edit)}, 1u}.sign(a),
       refused("the envelope header does not match the member list")},
      {"long name", {genesis, v2}, Draft{kNb, 3, 0, {member(a, Role::Owner), long_name}}.sign(a),
       refused("the envelope header does not match the member list")},
      {"co-owner demotes", {genesis, v2, co},
       Draft{kNb, 4, 0, {member(a, Role::Edit), member(b, Role::CoOwner)}}.sign(b),
       refused("a co-owner may not remove, demote or create an owner")},
      {"co-owner crowns", {genesis, v2, co},
       Draft{kNb, 4, 0, {member(a, Role::Owner), member(b, Role::CoOwner), member(c, Role::Owner)}}.sign(b),
       refused("a co-owner may not remove, demote or create an owner")},
  };
  // Each case starts an empty chain. A refused prefix aborts the test, since the last step would
  // then prove nothing.
  for (const Case& k : cases) {
    MemberChain chain;
    for (const Bytes& e : k.chain) ASSERT_TRUE(chain.add(kNb, e)) << k.name;
    auto r = chain.add(kNb, k.next);
    EXPECT_EQ(err(r), k.message) << k.name;
    // A refused list must not be kept, or it would become the base for judging the next one.
    EXPECT_EQ(chain.envelopes().size(), k.chain.size()) << k.name;
  }

  // Gaps are allowed; a version already held changes nothing, even when its
  // signature would no longer be checked against the current head.
  MemberChain chain;
  ASSERT_TRUE(chain.add(kNb, genesis));
  ASSERT_TRUE(chain.add(kNb, v2));
  // Version 9 follows 2 directly. It drops b and moves from epoch 0 to 1, the rotation that the
  // refused case above lacked.
  Bytes v9 = Draft{kNb, 9, 1, {member(a, Role::Owner)}}.sign(a);
  // True means the chain grew, false that it already held this envelope. The same version with
  // other content is an error, as the same version case shows.
  EXPECT_EQ(ok(chain.add(kNb, v9)), true);
  EXPECT_EQ(ok(chain.add(kNb, genesis)), false);
  EXPECT_EQ(ok(chain.add(kNb, v2)), false);
  // One changed bit makes this a different envelope from the one held, so it does not pass as a
  // repeat and its signature is checked.
  Bytes flipped = v2;
  flipped.back() ^= 1;
  EXPECT_EQ(err(chain.add(kNb, flipped)), "signature invalid");
  EXPECT_EQ(chain.head()->version, 9u);
  // Version 10 at epoch 1 would be a valid successor, so only the damaged signature can refuse it.
  Bytes bad_sig = Draft{kNb, 10, 1, {member(a, Role::Owner)}}.sign(a);
  bad_sig.back() ^= 1;
  EXPECT_EQ(err(chain.add(kNb, bad_sig)), "signature invalid");
}

TEST(MemberLists, BodyRoundTripAndRefusals) {
  // Version 7 with no owner at the start of anything still parses: parse judges the layout, and
  // the chain judges the rules.
  MemberList l{kNb, 7, 3, {member(keys(1), Role::CoOwner)}};
  Bytes body = l.to_bytes();
  auto back = MemberList::parse(body);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->to_bytes(), body);
  Bytes trailing = body;
  trailing.push_back(0);
  Bytes bad_role = body;
  // The role is at offset 115: 16 bytes of notebook, one each for version 7, epoch 3 and the
  // member count, then 96 for the member's id and two public keys. A version or epoch of 128 or
  // more would take more bytes and move it.
  bad_role[16 + 1 + 1 + 1 + 96] = 4;
  for (const Bytes& b : {trailing, bad_role, Bytes(body.begin(), body.end() - 1)})
    EXPECT_EQ(err(MemberList::parse(b)), "malformed member list");
}

}  // namespace
}  // namespace notes_sync::testing
