/*
 * Writes a shared notebook's state to one byte string and rebuilds it. The string is a run of
 * length-prefixed records in fixed order: a magic word, six single fields, the join requests and,
 * up to the end, the member list envelopes. save and load must agree on that order, since records
 * carry no names. load puts each stored envelope through the chain's own add, and takes the
 * notebook id from the first envelope or, while there is no chain, from the join token.
 */
#include "notes_sync/book.h"

#include <cstring>

#include "base/compact.h"

namespace notes_sync {

namespace {

// The length goes first as four bytes, lowest byte first, so a 5-byte record starts 05 00 00 00.
void put_record(Bytes& out, std::span<const std::uint8_t> r) {
  auto n = static_cast<std::uint32_t>(r.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  put(out, r);
}

class Records {
 public:
  explicit Records(std::span<const std::uint8_t> b) : b_(b) {}
  bool at_end() const { return at_ == b_.size(); }
  std::optional<std::span<const std::uint8_t>> next() {
    // at_ never passes the end, so the subtraction cannot wrap. With one to three bytes left this
    // yields nothing while at_end is still false, which is how load tells a cut-off string from a
    // finished one.
    if (b_.size() - at_ < 4) return std::nullopt;
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= std::uint32_t{b_[at_ + static_cast<std::size_t>(i)]} << (8 * i);
    at_ += 4;
    if (b_.size() - at_ < n) return std::nullopt;
    auto r = b_.subspan(at_, n);
    at_ += n;
    return r;
  }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t at_ = 0;
};

Bytes invites_bytes(const std::vector<Invitation>& invites) {
  Bytes out;
  base::compact::Writer w(out);
  w.write_len(invites.size());
  for (const Invitation& i : invites) {
    w.write_raw(i.id);
    w.write_raw(i.notebook);
    w.write_raw(i.secret);
    w.write_variant(static_cast<std::uint32_t>(i.role));
    w.write_u64(i.expiry);
    w.write_u8(i.used ? 1 : 0);
  }
  return out;
}

SyncResult<std::vector<Invitation>> parse_invites(std::span<const std::uint8_t> b) {
  auto bad = [] { return base::Err(SyncError::plain("pending invites")); };
  base::compact::Reader r(b);
  auto n = r.read_len(67);
  if (!n) return bad();
  std::vector<Invitation> out(*n);
  for (Invitation& i : out) {
    auto id = r.read_raw(16), nb = r.read_raw(16), secret = r.read_raw(32);
    if (!id || !nb || !secret) return bad();
    std::memcpy(i.id.data(), id->data(), 16);
    std::memcpy(i.notebook.data(), nb->data(), 16);
    std::memcpy(i.secret.data(), secret->data(), 32);
    auto role = r.read_variant();
    auto expiry = r.read_u64();
    auto used = r.read_u8();
    // The range is checked before the cast below, which would accept any number as a Role.
    if (!role || *role > 3 || !expiry || !used || *used > 1) return bad();
    i.role = static_cast<Role>(*role);
    i.expiry = *expiry;
    i.used = *used == 1;
  }
  if (!r.at_end()) return bad();
  return out;
}

// The name has no length of its own and takes the rest of the record: 81 bytes are fixed, so a
// 90-byte record holds a 9-byte name.
constexpr std::size_t kJoinFixed = 32 + 32 + 1 + 16;

}  // namespace

Bytes SyncBook::save() const {
  Bytes out;
  put_record(out, as_bytes("VNSB1"));
  put_record(out, as_bytes(local_id));
  // An empty record means no keys here and no join token below; load skips parsing for both.
  put_record(out, keys.empty() ? Bytes{} : keys.to_bytes());
  put_record(out, invites_bytes(invites));
  put_record(out, joining ? joining->to_bytes() : Bytes{});
  put_record(out, Bytes{static_cast<std::uint8_t>(requested ? 1 : 0)});
  Bytes count;
  put_be32(count, static_cast<std::uint32_t>(joins.size()));
  // The count is needed because join requests and chain envelopes follow each other as unmarked
  // records.
  put_record(out, count);
  for (const JoinRecord& j : joins) {
    Bytes r;
    put(r, j.sign_public);
    put(r, j.x25519_public);
    r.push_back(static_cast<std::uint8_t>(j.role));
    put(r, j.invite);
    put(r, j.name);
    put_record(out, r);
  }
  for (const Bytes& e : chain.envelopes()) put_record(out, e);
  return out;
}

SyncResult<SyncBook> SyncBook::load(std::span<const std::uint8_t> bytes) {
  auto bad = [](const char* what = "malformed sharing state") { return base::Err(SyncError::plain(what)); };
  Records rs(bytes);
  auto magic = rs.next();
  if (!magic || magic->size() != 5 || std::memcmp(magic->data(), "VNSB1", 5) != 0) return bad();
  SyncBook book;
  auto local = rs.next();
  auto keys = rs.next();
  auto invites = rs.next();
  auto token = rs.next();
  auto requested = rs.next();
  auto count = rs.next();
  if (!local || !keys || !invites || !token || !requested || !count) return bad();
  book.local_id.assign(reinterpret_cast<const char*>(local->data()), local->size());
  if (!keys->empty()) {
    auto k = EpochKeys::parse(*keys);
    if (!k) return bad();
    book.keys = std::move(*k);
  }
  BASE_TRY(inv, parse_invites(*invites));
  book.invites = std::move(inv);
  if (!token->empty()) {
    auto t = InviteToken::parse(*token);
    if (!t) return bad();
    book.joining = std::move(*t);
  }
  if (requested->size() != 1 || (*requested)[0] > 1) return bad();
  book.requested = (*requested)[0] == 1;
  if (count->size() != 4) return bad();
  std::uint32_t n = get_be32(count->data());
  for (std::uint32_t i = 0; i < n; ++i) {
    auto r = rs.next();
    if (!r) return bad("join request");
    if (r->size() < kJoinFixed) return bad("join request body");
    JoinRecord j;
    std::memcpy(j.sign_public.data(), r->data(), 32);
    std::memcpy(j.x25519_public.data(), r->data() + 32, 32);
    if ((*r)[64] > 3) return bad("malformed join role");
    j.role = static_cast<Role>((*r)[64]);
    std::memcpy(j.invite.data(), r->data() + 65, 16);
    j.name.assign(reinterpret_cast<const char*>(r->data()) + kJoinFixed, r->size() - kJoinFixed);
    book.joins.push_back(std::move(j));
  }
  bool first = true;
  while (!rs.at_end()) {
    auto r = rs.next();
    if (!r) return bad();
    if (first) {
      // The first envelope is parsed here only to learn the notebook id, which add needs for every
      // envelope.
      auto env = Envelope::parse(*r);
      if (!env) return bad();
      book.notebook = env->notebook;
      first = false;
    }
    // Only a refusal fails the load. Envelopes are replayed in their saved order, because each
    // version is judged against those before it.
    if (!book.chain.add(book.notebook, *r)) return bad();
  }
  // A book without a chain makes sense only while joining, when the token names the notebook.
  if (book.chain.empty()) {
    if (!book.joining) return bad("sharing state without a notebook");
    book.notebook = book.joining->notebook;
  }
  return book;
}

}  // namespace notes_sync
