/*
 * Converts container ids and tree positions to and from their compact encoded form. A container is
 * a four-field record that refers to peers and keys by index, and as_container_id resolves these
 * indices against tables the caller supplies. Positions are stored as the length of the prefix
 * shared with the previous position plus the remaining bytes, in two columns. Reading checks the
 * table layout first and the prefix lengths later, when the positions are put together again.
 */
#include "mavo_internal/encoding/arena.h"

#include <algorithm>
#include <limits>

#include "base/columnar.h"
#include "base/leb128.h"

namespace mavo_internal::encoding::arena {

using base::compact::Error;

// The caller must leave kMaxBytes of room at p, since nothing is checked here. Zigzag keeps small
// negative counters short: -1 becomes 1 and 3 becomes 6. A root with peer index 0 and key index 3
// is written as 4, 1, kind, 0, 6.
std::uint8_t* EncodedContainer::write_at(std::uint8_t* p) const {
  // The record's field count, then its fields.
  *p++ = 4;
  *p++ = is_root ? 1 : 0;
  *p++ = kind;
  p = base::write_uleb128_at(p, peer_idx);
  return base::write_uleb128_at(p, base::zigzag_encode(counter_or_key_idx));
}

void EncodedContainer::serialize(base::compact::Writer& w) const {
  std::uint8_t buf[kMaxBytes];
  w.write_raw({buf, write_at(buf)});
}

// Reads the fields in the order write_at puts them. The indices are not compared with any table
// here; as_container_id does that.
base::Result<EncodedContainer, Error> EncodedContainer::deserialize(base::compact::Reader& r) {
  auto n = r.read_usize();
  if (!n) return base::Err(n.error());
  if (*n < 4) return base::Err(Error(Error::Kind::InvalidValue, "record has fewer than 4 fields"));
  EncodedContainer c;
  auto root = r.read_bool();
  if (!root) return base::Err(root.error());
  auto kind = r.read_u8();
  if (!kind) return base::Err(kind.error());
  auto peer = r.read_u64();
  if (!peer) return base::Err(peer.error());
  auto k = r.read_i32();
  if (!k) return base::Err(k.error());
  c.is_root = *root;
  c.kind = *kind;
  c.peer_idx = *peer;
  c.counter_or_key_idx = *k;
  return c;
}

base::Result<ContainerID, MavoError> EncodedContainer::as_container_id(
    const std::vector<std::uint64_t>& peers, const std::vector<InternalString>& keys) const {
  const auto type = mavo_common::ContainerType::from_type_code(kind);
  // The last field has two meanings: for a root it is an index into keys and must be in range,
  // otherwise it is the counter of the creating op and is passed on unchanged.
  if (is_root) {
    if (counter_or_key_idx < 0 || static_cast<std::size_t>(counter_or_key_idx) >= keys.size()) {
      return base::Err(MavoError::DecodeDataCorruptionError());
    }
    return ContainerID::new_root(keys[static_cast<std::size_t>(counter_or_key_idx)], type);
  }
  if (peer_idx >= peers.size()) return base::Err(MavoError::DecodeDataCorruptionError());
  return ContainerID::new_normal(
      mavo_common::ID(peers[static_cast<std::size_t>(peer_idx)], counter_or_key_idx), type);
}

void write_encoded_containers(base::compact::Writer& w, const std::vector<EncodedContainer>& cs) {
  // A block names a container or two: built on the stack and appended a
  // few at a time.
  std::uint8_t buf[10 + 4 * EncodedContainer::kMaxBytes];
  std::uint8_t* p = base::write_uleb128_at(buf, cs.size());
  for (const auto& c : cs) {
    // Flushing before the write guarantees each record its full kMaxBytes, even though most need
    // less.
    if (p + EncodedContainer::kMaxBytes > buf + sizeof buf) {
      w.write_raw({buf, p});
      p = buf;
    }
    p = c.write_at(p);
  }
  w.write_raw({buf, p});
}

// Writes the same bytes without a buffer of its own, so the caller must provide room for the count
// and kMaxBytes per record.
std::uint8_t* write_encoded_containers_at(std::uint8_t* p, std::span<const EncodedContainer> cs) {
  p = base::write_uleb128_at(p, cs.size());
  for (const auto& c : cs) p = c.write_at(p);
  return p;
}

base::Result<std::vector<EncodedContainer>, Error> read_encoded_containers(
    base::compact::Reader& r) {
  // A record takes at least 5 bytes: field count, root flag, kind, and one byte for each of the
  // two numbers.
  auto n = r.read_len(5);
  if (!n) return base::Err(n.error());
  std::vector<EncodedContainer> out;
  out.reserve(*n);
  for (std::size_t i = 0; i < *n; ++i) {
    auto c = EncodedContainer::deserialize(r);
    if (!c) return base::Err(c.error());
    out.push_back(*c);
  }
  return out;
}

// Compares each position with the one before it: 1 2 3 followed by 1 2 5 is stored as prefix 0
// with 1 2 3, then prefix 2 with 5. The first has nothing to share, so its prefix is 0, which
// try_parse_to_positions insists on.
PositionArena PositionArena::from_positions(
    const std::vector<std::span<const std::uint8_t>>& positions) {
  PositionArena a;
  std::span<const std::uint8_t> prev;
  for (const auto& s : positions) {
    std::size_t c = 0;
    while (c < prev.size() && c < s.size() && prev[c] == s[c]) ++c;
    a.positions.push_back({c, std::vector<std::uint8_t>(s.begin() + static_cast<std::ptrdiff_t>(c), s.end())});
    prev = s;
  }
  return a;
}

std::vector<std::uint8_t> PositionArena::encode() const {
  std::vector<std::uint64_t> prefixes;
  prefixes.reserve(positions.size());
  std::vector<std::uint8_t> rests;
  base::compact::Writer rw(rests);
  rw.write_len(positions.size());
  for (const auto& p : positions) {
    prefixes.push_back(p.common_prefix_len);
    rw.write_bytes(p.rest);
  }
  std::vector<std::vector<std::uint8_t>> cols;
  // The column order is part of the format: deserialize expects the prefixes first and the
  // remaining bytes second.
  cols.push_back(base::columnar::encode_rle<std::uint64_t>(prefixes));
  cols.push_back(std::move(rests));
  return base::columnar::encode_table_record(cols);
}

base::Result<PositionArena, MavoError> PositionArena::deserialize(
    std::span<const std::uint8_t> bytes) {
  base::compact::Reader r(bytes);
  auto cols = base::columnar::read_table_record(r, 2);
  if (!cols) return base::Err(MavoError::from_columnar_error(cols.error()));
  // The second column is read first because it carries the row count that the prefix column is
  // decoded with. Until then the prefix lengths are filled with 0.
  base::compact::Reader rr((*cols)[1]);
  auto n = rr.read_len();
  if (!n) {
    return base::Err(MavoError::from_columnar_error(base::columnar::detail::column_error(n.error())));
  }
  PositionArena a;
  a.positions.reserve(*n);
  for (std::size_t i = 0; i < *n; ++i) {
    auto b = rr.read_bytes();
    if (!b) {
      return base::Err(
          MavoError::from_columnar_error(base::columnar::detail::column_error(b.error())));
    }
    a.positions.push_back({0, std::vector<std::uint8_t>(b->begin(), b->end())});
  }
  auto prefixes = base::columnar::decode_rle<std::uint64_t>((*cols)[0], *n);
  if (!prefixes) return base::Err(MavoError::from_columnar_error(prefixes.error()));
  auto eq = base::columnar::check_equal_rows({prefixes->size(), a.positions.size()});
  if (!eq) return base::Err(MavoError::from_columnar_error(eq.error()));
  for (std::size_t i = 0; i < *n; ++i) a.positions[i].common_prefix_len = (*prefixes)[i];
  return a;
}

// Rebuilds the positions in order, since each needs the finished one before it: prefix 2 with 5
// after 1 2 3 gives 1 2 5. An empty arena gives an empty list.
base::Result<std::vector<std::vector<std::uint8_t>>, MavoError>
PositionArena::try_parse_to_positions() && {
  std::vector<std::vector<std::uint8_t>> out;
  out.reserve(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    auto& p = positions[i];
    const std::uint64_t c = p.common_prefix_len;
    if (i == 0 && c != 0) {
      return base::Err(
          MavoError::DecodeError("Decode position arena failed: first common prefix is nonzero"));
    }
    // The prefix is copied from the previous position, so a longer one would read past its end.
    if (i > 0 && c > out.back().size()) {
      return base::Err(
          MavoError::DecodeError("Decode position arena failed: common prefix out of range"));
    }
    std::uint64_t total;
    // The stored prefix length is a full 64-bit number, so the sum is checked before it is used as
    // a size to reserve.
    if (__builtin_add_overflow(c, static_cast<std::uint64_t>(p.rest.size()), &total) ||
        total == std::numeric_limits<std::uint64_t>::max()) {
      return base::Err(
          MavoError::DecodeError("Decode position arena failed: position length overflow"));
    }
    std::vector<std::uint8_t> s;
    s.reserve(static_cast<std::size_t>(total));
    if (c > 0) s.insert(s.end(), out.back().begin(), out.back().begin() + static_cast<std::ptrdiff_t>(c));
    s.insert(s.end(), p.rest.begin(), p.rest.end());
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace mavo_internal::encoding::arena
