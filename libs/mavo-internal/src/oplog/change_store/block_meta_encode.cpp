#include "mavo_internal/oplog/change_store/block_meta_encode.h"

#include <bit>
#include <cstring>
#include <limits>
#include <string>

#include "base/columnar.h"
#include "base/leb128.h"
#include "base/panic.h"
#include "base/reuse.h"
#include "base/success.h"
#include "mavo_internal/encoding/columns.h"
#include "mavo_internal/encoding/peer_table.h"

namespace mavo_internal::oplog::change_store::block_meta_encode {

using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::Lamport;
namespace columnar = base::columnar;
namespace columns = encoding::columns;

namespace {

MavoError err(const char* what) { return MavoError::DecodeError(std::string("Decode block error: ") + what); }

void expect_ok(const base::columnar::ColumnResult<void>& r) {
  BASE_ASSERT(r.has_value(), "delta-of-delta column refused a 32-bit value");
}

}  // namespace

EncodedChangesMeta encode_changes(ChangeSeq changes,
                                  encoding::ValueRegister<std::uint64_t>& peers) {
  EncodedChangesMeta out;
  ChangesMetaWriter().write(changes, peers, out.header, out.change_meta);
  return out;
}

namespace {

// A delta-of-delta column of one value: present, the value, no data bits.
std::uint8_t* put_one_dod(std::uint8_t* p, std::int64_t v) {
  *p++ = 1;
  p = base::write_uleb128_at(p, base::zigzag_encode(v));
  *p++ = 0;
  return p;
}

}  // namespace

std::optional<OneChangeDeps> one_change_deps_of(const Change& c) {
  OneChangeDeps d;
  for (const ID dep : c.deps) {
    if (dep.peer == c.id.peer) {
      d.self_dep = true;
    } else if (d.other) {
      return std::nullopt;
    } else {
      d.other = dep;
    }
  }
  return d;
}

std::size_t one_change_header_bound(std::size_t peers) { return 10 + 8 * peers + 30; }

// As the column encoders write them: one value per column, so run-length
// columns are one literal group (header 1) and no delta bits are written.
std::uint8_t* write_one_change_header_at(std::uint8_t* p, std::span<const std::uint64_t> peers,
                                         const OneChangeDeps& deps, std::size_t other_idx) {
  p = encoding::write_peer_table_at(p, peers);
  // Flags: the run of falses (empty for a leading true), then the last run.
  if (deps.self_dep) *p++ = 0;
  *p++ = 1;
  *p++ = 1;
  *p++ = deps.other ? 1 : 0;
  if (deps.other) {
    *p++ = 1;
    p = base::write_uleb128_at(p, other_idx);
    p = put_one_dod(p, deps.other->counter);
  } else {
    *p++ = 0;
    *p++ = 0;
  }
  // No lamports but the last, which the range gives.
  *p++ = 0;
  *p++ = 0;
  return p;
}

std::size_t one_change_meta_bound(const Change& c) { return 18 + (c.commit_msg ? c.commit_msg->size() : 0); }

std::uint8_t* write_one_change_meta_at(std::uint8_t* p, const Change& c) {
  p = put_one_dod(p, c.timestamp);
  const std::uint32_t mlen = c.commit_msg ? static_cast<std::uint32_t>(c.commit_msg->size()) : 0;
  *p++ = 1;
  p = base::write_uleb128_at(p, mlen);
  if (c.commit_msg) p = std::copy(c.commit_msg->begin(), c.commit_msg->end(), p);
  return p;
}

void ChangesMetaWriter::write(ChangeSeq changes, encoding::ValueRegister<std::uint64_t>& peers,
                              std::vector<std::uint8_t>& header, std::vector<std::uint8_t>& change_meta) {
  const std::size_t n = changes.size();
  const mavo_common::PeerID self = changes.front().id.peer;
  if (const auto deps = one_change_deps(changes)) {
    const Change& c = changes.front();
    const std::size_t other_idx = deps->other ? peers.register_(deps->other->peer) : 0;
    const std::size_t h = header.size();
    header.resize(h + one_change_header_bound(peers.size()));
    header.resize(static_cast<std::size_t>(
        write_one_change_header_at(header.data() + h, peers.values(), *deps, other_idx) - header.data()));
    const std::size_t m = change_meta.size();
    change_meta.resize(m + one_change_meta_bound(c));
    change_meta.resize(
        static_cast<std::size_t>(write_one_change_meta_at(change_meta.data() + m, c) - change_meta.data()));
    return;
  }
  lengths_.clear();
  msgs_.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const Change& c = changes[i];
    if (i + 1 < n) {
      base::write_uleb128(lengths_, c.atom_len());
      expect_ok(lamports_.push(c.lamport));
    }
    // Timestamps are 64-bit; their deltas of deltas may overflow only for
    // values no clock gives.
    BASE_ASSERT(timestamps_.push(c.timestamp).has_value(), "timestamp deltas overflow 64 bits");
    const std::uint32_t mlen = c.commit_msg ? static_cast<std::uint32_t>(c.commit_msg->size()) : 0;
    msg_lens_.push(mlen);
    if (c.commit_msg) msgs_.insert(msgs_.end(), c.commit_msg->begin(), c.commit_msg->end());
    bool self_dep = false;
    std::uint32_t others = 0;
    for (const ID dep : c.deps) {
      if (dep.peer == self) {
        self_dep = true;
        continue;
      }
      dep_peers_.push(static_cast<std::uint32_t>(peers.register_(dep.peer)));
      expect_ok(dep_counters_.push(dep.counter));
      ++others;
    }
    flags_.push(self_dep);
    counts_.push(others);
  }
  header.reserve(header.size() + 15 * n);
  encoding::write_peer_table(header, peers.values());
  header.insert(header.end(), lengths_.begin(), lengths_.end());
  flags_.finish_into(header);
  counts_.finish_into(header);
  dep_peers_.finish_into(header);
  dep_counters_.finish_into(header);
  lamports_.finish_into(header);
  timestamps_.finish_into(change_meta);
  msg_lens_.finish_into(change_meta);
  change_meta.insert(change_meta.end(), msgs_.begin(), msgs_.end());
}

namespace {

// A LEB128 number of up to 64 bits, with the reader's reason on failure.
base::Result<std::uint64_t, MavoError> read_leb(std::span<const std::uint8_t> in, std::size_t& pos) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < 10; ++i) {
    if (pos >= in.size()) return base::Err(MavoError::DecodeError("Decode block error failed to fill whole buffer"));
    const std::uint8_t b = in[pos++];
    if (i == 9 && b > 1) {
      return base::Err(MavoError::DecodeError(
          "Decode block error The number being read is larger than can be represented"));
    }
    v |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) return v;
  }
  return base::Err(MavoError::DecodeError(
      "Decode block error The number being read is larger than can be represented"));
}

// The columns a header is read through, kept per thread: an import decodes
// many one-change headers, which then allocate only what the header keeps.
struct HeaderScratch {
  std::vector<Counter> lengths;
  std::vector<bool> flags;
  std::vector<std::uint64_t> counts;
  std::vector<std::uint64_t> dep_peers;
  std::vector<std::int64_t> dep_counters;
  std::vector<std::int64_t> lamports;
};

// Hands out the thread's scratch; a very large header leaves none behind.
class HeaderScratchLease {
 public:
  HeaderScratchLease() {
    thread_local HeaderScratch scratch;
    s_ = &scratch;
  }
  ~HeaderScratchLease() {
    constexpr std::size_t kKeep = 1024;
    base::release_if_over(s_->lengths, kKeep);
    base::release_if_over(s_->flags, 8 * kKeep);
    base::release_if_over(s_->counts, kKeep);
    base::release_if_over(s_->dep_peers, kKeep);
    base::release_if_over(s_->dep_counters, kKeep);
    base::release_if_over(s_->lamports, kKeep);
  }
  HeaderScratchLease(const HeaderScratchLease&) = delete;
  HeaderScratchLease& operator=(const HeaderScratchLease&) = delete;
  HeaderScratch& operator*() const { return *s_; }

 private:
  HeaderScratch* s_;
};

}  // namespace

base::Result<block_encode::SharedHeader, MavoError> decode_changes_header(
    std::span<const std::uint8_t> bytes, std::size_t n, Counter counter_start,
    std::uint32_t counter_len, Lamport lamport_start, std::uint32_t lamport_len) {
  auto header = std::make_shared<block_encode::ChangesBlockHeader>();
  auto ok = decode_changes_header_into(*header, bytes, n, counter_start, counter_len, lamport_start, lamport_len);
  if (!ok) return base::Err(std::move(ok).error());
  return header;
}

namespace {

// The i-th peer of a block's peer table starting at `at`: eight bytes,
// little-endian. The caller has checked the table's length. One load: the
// compiler does not merge the byte-wise form.
std::uint64_t peer_in_table(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t i) {
  std::uint64_t v;
  std::memcpy(&v, bytes.data() + at + i * 8, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// The size check in line: a reused header mostly has the size already, and
// the call to resize costs more than the check.
template <class V>
[[gnu::always_inline]] inline void size_to(V& v, std::size_t n) {
  if (v.size() != n) v.resize(n);
}

// The bytes after the peers of a header whose one change depends on its
// peer's previous op alone: flags 0 then 1 true, a count of 0, two empty
// columns. Little-endian.
constexpr std::uint64_t kOnlySelfDep = 0x0000000000010100;

// The header write_one_change writes, read in place: one change, its flag
// and at most one other dependency, each column in the one form the column
// encoders give it. True with `out` filled; false, with `out` untouched,
// for any other shape and for anything the column readers would refuse, so
// that they decide what is accepted and every error. In line in its one
// caller: every update block's header passes here.
[[gnu::always_inline]] inline bool read_one_change_header(block_encode::ChangesBlockHeader& out,
                                                         std::span<const std::uint8_t> bytes, Counter counter_start,
                                                         std::uint32_t counter_len, Lamport lamport_start,
                                                         std::uint32_t lamport_len) {
  std::size_t pos = 0;
  const auto next = [&](std::uint8_t& b) {
    if (pos >= bytes.size()) return false;
    b = bytes[pos++];
    return true;
  };
  std::uint8_t np = 0;
  if (!next(np) || np == 0 || np >= 0x80 || bytes.size() - pos < 8u * np) return false;
  const std::size_t peers_at = pos;
  const auto peer_at = [&](std::size_t i) { return peer_in_table(bytes, peers_at, i); };
  pos += 8u * np;
  const mavo_common::PeerID self = peer_at(0);
  if (self == std::numeric_limits<mavo_common::PeerID>::max()) return false;
  std::uint8_t b = 0;
  bool self_dep = true;
  std::uint8_t others = 0;
  std::uint8_t idx = 0;
  std::uint64_t dep_counter = 0;
  // The usual header, a self dependency and no other, read in one load: the
  // flag runs, the count 0, no dependency counters, no lamports.
  std::uint64_t w = 0;
  if (bytes.size() - pos >= 8) std::memcpy(&w, bytes.data() + pos, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  if (w == kOnlySelfDep) {
    pos += 8;
  } else {
    // Flags: one false, or no false and one true.
    if (!next(b)) return false;
    self_dep = b == 0;
    if (self_dep && (!next(b) || b != 1)) return false;
    if (b != 1) return false;
    // Counts: a literal group of one value, 0 or 1.
    if (!next(b) || b != 1 || !next(others) || others > 1) return false;
    if (others == 1) {
      // Its peer index, a literal group of one value, and its counter, a
      // delta-of-delta column of one value and no data bits.
      if (!next(b) || b != 1 || !next(idx) || idx >= np || !next(b) || b != 1) return false;
      const auto z = base::read_uleb128(bytes, pos, 64);
      if (!z) return false;
      const std::int64_t v = base::zigzag_decode(*z);
      if (v < 0 || v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) return false;
      dep_counter = static_cast<std::uint64_t>(v);
      if (!next(b) || b != 0) return false;
    } else {
      // No dependency counters: an empty delta-of-delta column.
      if (!next(b) || b != 0 || !next(b) || b != 0) return false;
    }
    // No lamports but the last: an empty delta-of-delta column.
    if (!next(b) || b != 0 || !next(b) || b != 0) return false;
  }
  const auto len = static_cast<Counter>(counter_len);
  Counter end;
  if (len < 0 || __builtin_add_overflow(counter_start, len, &end)) return false;
  if (self_dep && counter_start <= 0) return false;
  const mavo_common::PeerID other = peer_at(idx);
  if (others == 1 && other == self) return false;
  Lamport last;
  if (__builtin_add_overflow(lamport_start, lamport_len, &last) ||
      __builtin_sub_overflow(last, static_cast<Lamport>(len), &last)) {
    return false;
  }
  // What pushing the self dependency would make of an empty one.
  version::frontiers::Frontiers f = self_dep ? version::frontiers::Frontiers(ID(self, counter_start - 1))
                                             : version::frontiers::Frontiers();
  if (others == 1) f.push(ID(other, static_cast<Counter>(static_cast<std::uint32_t>(dep_counter))));
  // Sized rather than cleared and refilled: a reused header mostly has
  // these sizes already, and its one dependency slot is assigned in place.
  size_to(out.peers, np);
  for (std::size_t i = 0; i < np; ++i) out.peers[i] = peer_at(i);
  size_to(out.counters, 2);
  out.counters[0] = counter_start;
  out.counters[1] = end;
  size_to(out.deps, 1);
  out.deps[0] = std::move(f);
  size_to(out.lamports, 1);
  out.lamports[0] = last;
  out.peer = self;
  out.counter_start = counter_start;
  out.change_count = 1;
  return true;
}

}  // namespace

base::Result<void, MavoError> decode_changes_header_into(block_encode::ChangesBlockHeader& out,
                                                         std::span<const std::uint8_t> bytes, std::size_t n,
                                                         Counter counter_start, std::uint32_t counter_len,
                                                         Lamport lamport_start, std::uint32_t lamport_len) {
  // Most blocks of an update hold one change.
  if (n == 1 && read_one_change_header(out, bytes, counter_start, counter_len, lamport_start, lamport_len)) {
    BASE_RETURN_OK(base::Result<void, MavoError>);
  }
  return decode_changes_header_by_columns_into(out, bytes, n, counter_start, counter_len, lamport_start,
                                               lamport_len);
}

base::Result<void, MavoError> decode_changes_header_by_columns_into(block_encode::ChangesBlockHeader& out,
                                                                    std::span<const std::uint8_t> bytes,
                                                                    std::size_t n, Counter counter_start,
                                                                    std::uint32_t counter_len,
                                                                    Lamport lamport_start,
                                                                    std::uint32_t lamport_len) {
  if (n == 0) return base::Err(err("empty change block"));
  out.peers.clear();
  out.counters.clear();
  out.deps.clear();
  out.lamports.clear();
  block_encode::ChangesBlockHeader* const header = &out;
  std::size_t pos = 0;
  auto p = read_leb(bytes, pos);
  if (!p) return base::Err(p.error());
  if (*p >= (std::uint64_t{1} << 61)) return base::Err(err("peer length overflow"));
  if (*p == 0 || bytes.size() - pos < 8 * *p) return base::Err(err("invalid peer table"));
  const std::size_t np = static_cast<std::size_t>(*p);
  header->peers.reserve(np);
  for (std::size_t i = 0; i < np; ++i) header->peers.push_back(peer_in_table(bytes, pos, i));
  pos += 8 * np;
  // The reserved peer never writes a change.
  if (header->peers[0] == std::numeric_limits<mavo_common::PeerID>::max()) return base::Err(err("reserved peer"));
  // Every change but the last writes at least one byte of length.
  if (n - 1 > bytes.size() - pos) {
    return base::Err(MavoError::DecodeError("Decode block error failed to fill whole buffer"));
  }
  HeaderScratchLease lease;
  HeaderScratch& scratch = *lease;
  std::vector<Counter>& lengths = scratch.lengths;
  lengths.clear();
  lengths.reserve(n);
  Counter sum = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    auto len = read_leb(bytes, pos);
    if (!len) return base::Err(len.error());
    if (*len > static_cast<std::uint64_t>(std::numeric_limits<Counter>::max())) {
      return base::Err(err("invalid counter length"));
    }
    const Counter l = static_cast<Counter>(*len);
    if (__builtin_add_overflow(sum, l, &sum)) return base::Err(err("counter length overflow"));
    lengths.push_back(l);
  }
  Counter last_len;
  if (__builtin_sub_overflow(static_cast<Counter>(counter_len), sum, &last_len) || last_len < 0) {
    return base::Err(err("invalid counter length"));
  }
  lengths.push_back(last_len);

  const auto& flags = scratch.flags;
  const auto& counts = scratch.counts;
  const auto& dep_peers = scratch.dep_peers;
  const auto& dep_counters = scratch.dep_counters;
  auto rest = columnar::take_bool_rle_into(bytes.subspan(pos), n, scratch.flags);
  if (!rest) return base::Err(err("invalid deps"));
  rest = columnar::take_rle_into<std::uint64_t>(*rest, n, scratch.counts);
  if (!rest) return base::Err(err("invalid deps"));
  std::uint64_t d = 0;
  for (auto c : counts) d += c;  // wrapping, as counted
  // Each dependency counter after the first takes at least one bit.
  if (d > 8 * static_cast<std::uint64_t>(rest->size()) + 1) return base::Err(err("invalid deps"));
  rest = columnar::take_rle_into<std::uint64_t>(*rest, static_cast<std::size_t>(d), scratch.dep_peers);
  if (!rest) return base::Err(err("invalid deps"));
  rest = columnar::take_delta_of_delta_i64_into(*rest, static_cast<std::size_t>(d), scratch.dep_counters);
  if (!rest || !columnar::all_fit_u32(dep_counters)) return base::Err(err("invalid deps"));

  header->deps.reserve(n);
  Counter c = counter_start;
  std::size_t next_dep = 0;
  for (std::size_t i = 0; i < n; ++i) {
    version::frontiers::Frontiers f;
    if (flags[i]) {
      // A first counter of 0 has no previous op to depend on.
      if (c <= 0) return base::Err(err("invalid self dependency"));
      f.push(ID(header->peers[0], c - 1));
    }
    for (std::uint64_t k = 0; k < counts[i]; ++k) {
      if (next_dep >= dep_peers.size()) return base::Err(err("invalid deps"));
      const std::uint64_t idx = dep_peers[next_dep];
      if (idx >= np) return base::Err(err("invalid peer index"));
      if (next_dep >= dep_counters.size()) return base::Err(err("invalid deps"));
      const mavo_common::PeerID dep_peer = header->peers[static_cast<std::size_t>(idx)];
      // The block's own peer is only ever named by the flag.
      if (dep_peer == header->peers[0]) return base::Err(err("invalid deps"));
      f.push(ID(dep_peer, static_cast<Counter>(static_cast<std::uint32_t>(dep_counters[next_dep]))));
      ++next_dep;
    }
    header->deps.push_back(std::move(f));
    if (__builtin_add_overflow(c, lengths[i], &c)) return base::Err(err("counter overflow"));
  }
  header->counters.reserve(n + 1);
  c = counter_start;
  for (std::size_t i = 0; i < n; ++i) {
    header->counters.push_back(c);
    if (__builtin_add_overflow(c, lengths[i], &c)) return base::Err(err("counter overflow"));
  }
  rest = columnar::take_delta_of_delta_i64_into(*rest, n - 1, scratch.lamports);
  if (!rest || !columnar::all_fit_u32(scratch.lamports)) return base::Err(err("invalid lamport"));
  header->lamports.reserve(n);
  for (auto l : scratch.lamports) header->lamports.push_back(static_cast<Lamport>(l));
  Lamport last;
  if (__builtin_add_overflow(lamport_start, lamport_len, &last) ||
      __builtin_sub_overflow(last, static_cast<Lamport>(last_len), &last)) {
    return base::Err(err("invalid lamport"));
  }
  header->lamports.push_back(last);
  // A writer takes the block's lamport start from its first change, and a
  // peer's lamports only grow: each change comes after all of the one
  // before it, whether it names it as a dependency or not, since
  // (peer, lamport) names list elements and tree positions. A block
  // breaking either would be written back as one no reader takes.
  // (A lone change's lamport is derived from the range, so it cannot.)
  if (n > 1 && header->lamports.front() != lamport_start) return base::Err(err("invalid lamport"));
  for (std::size_t i = 1; i < n; ++i) {
    if (static_cast<std::uint64_t>(header->lamports[i]) <
                                static_cast<std::uint64_t>(header->lamports[i - 1]) +
                                    static_cast<std::uint64_t>(lengths[i - 1])) {
      return base::Err(err("invalid lamport"));
    }
  }
  Counter end;
  if (__builtin_add_overflow(counter_start, static_cast<Counter>(counter_len), &end) ||
      static_cast<Counter>(counter_len) < 0) {
    return base::Err(err("counter overflow"));
  }
  header->counters.push_back(end);
  header->peer = header->peers[0];
  header->counter_start = counter_start;
  header->change_count = n;
  return {};
}

base::Result<DecodedChangesMeta, MavoError> decode_changes_meta(std::span<const std::uint8_t> bytes,
                                                                std::size_t n) {
  DecodedChangesMeta out;
  auto ok = decode_changes_meta_into(bytes, n, out);
  if (!ok) return base::Err(std::move(ok).error());
  return out;
}

namespace {

// The change meta write_one_change writes, read in place: a delta-of-delta
// column of one timestamp and no data bits, a literal group of one message
// length, the message. False, with `out` untouched, for any other shape.
bool read_one_change_meta(std::span<const std::uint8_t> bytes, DecodedChangesMeta& out) {
  std::size_t pos = 0;
  if (bytes.size() < 2 || bytes[0] != 1) return false;
  pos = 1;
  const auto ts = base::read_uleb128(bytes, pos, 64);
  if (!ts || pos + 2 > bytes.size() || bytes[pos] != 0 || bytes[pos + 1] != 1) return false;
  pos += 2;
  const auto mlen = base::read_uleb128(bytes, pos, 32);
  if (!mlen) return false;
  size_to(out.timestamps, 1);
  out.timestamps[0] = base::zigzag_decode(*ts);
  size_to(out.message_lens, 1);
  out.message_lens[0] = static_cast<std::uint32_t>(*mlen);
  out.messages = bytes.subspan(pos);
  return true;
}

}  // namespace

base::Result<void, MavoError> decode_changes_meta_into(std::span<const std::uint8_t> bytes, std::size_t n,
                                                       DecodedChangesMeta& out) {
  if (n == 1 && read_one_change_meta(bytes, out)) {
    BASE_RETURN_OK(base::Result<void, MavoError>);
  }
  return decode_changes_meta_by_columns_into(bytes, n, out);
}

base::Result<void, MavoError> decode_changes_meta_by_columns_into(std::span<const std::uint8_t> bytes, std::size_t n,
                                                                  DecodedChangesMeta& out) {
  auto rest = columnar::take_delta_of_delta_i64_into(bytes, n, out.timestamps);
  if (!rest) return base::Err(MavoError::DecodeDataCorruptionError());
  rest = columnar::take_rle_into<std::uint32_t>(*rest, n, out.message_lens);
  if (!rest) return base::Err(MavoError::DecodeDataCorruptionError());
  out.messages = *rest;
  return {};
}

}  // namespace mavo_internal::oplog::change_store::block_meta_encode
