/*
 * Reads and writes the bodies of the fast snapshot and fast updates modes. A snapshot body is
 * three length-prefixed sections, for history, state and shallow root; an updates body is a run of
 * length-prefixed blocks of changes. Both decoders of changes check that each peer's lamports grow
 * and then return the list in lamport order. The metadata functions decode into a scratch op log,
 * so they never touch a document.
 */
#include "mavo_internal/encoding/fast_snapshot.h"

#include <algorithm>
#include <limits>

#include <boost/container/small_vector.hpp>
#include <fmt/format.h>

#include "base/leb128.h"
#include "base/success.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/oplog.h"

namespace mavo_internal::encoding::fast_snapshot {

namespace {

// Keeps the low 32 bits only, so the caller must have checked the size. 300 is written as 2C 01 00
// 00.
void write_u32_le(std::vector<std::uint8_t>& out, std::size_t n) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}

[[gnu::noinline]] void sort_several_by_lamport(std::vector<Change>& changes) {
  // std::sort is not stable, so changes with equal lamports come out in no particular order.
  std::sort(changes.begin(), changes.end(),
            [](const Change& a, const Change& b) { return a.lamport < b.lamport; });
}

// The usual update holds one change: nothing to sort, and no call.
[[gnu::always_inline]] inline void sort_by_lamport(std::vector<Change>& changes) {
  if (changes.size() > 1) sort_several_by_lamport(changes);
}

MavoError snapshot_error(const char* what) {
  return MavoError::DecodeError(std::string("decode_snapshot: ") + what);
}

[[gnu::cold, gnu::noinline]] MavoError lamport_not_past(const Change* c, std::int64_t before, const char* where) {
  return MavoError::DecodeError(fmt::format("{}: change {} has lamport {}, not past {} of its peer's op before it",
                                            where, c->id.to_string(), c->lamport, before));
}

// A peer's lamports only grow: a change must start past the lamport of the
// op before it, whether that op is already in the history or comes earlier
// in the same batch (the block reader checks it inside one block). `c`
// comes after `prev`, the change before it in (peer, counter) order if any.
// In line, its error apart: every imported change passes here.
[[gnu::always_inline]] inline base::Result<void, MavoError> check_lamport_after(const oplog::OpLog& oplog,
                                                                                const Change* c, const Change* prev,
                                                                                const char* where) {
  std::optional<std::int64_t> before;
  // Take prev at counter 10 with lamport 100 and length 5, and c at counter 12. The op before c is
  // counter 11 with lamport 100 + (12 - 1 - 10) = 101, so c needs at least 102. Two changes with
  // the same start skip this branch and are measured against the history instead.
  if (prev && prev->id.peer == c->id.peer && prev->ctr_end() > c->id.counter &&
      prev->id.counter < c->id.counter) {
    // Overlapping re-sent changes: the op before c inside prev.
    before = static_cast<std::int64_t>(prev->lamport) + (c->id.counter - 1 - prev->id.counter);
  } else if (prev && prev->id.peer == c->id.peer && prev->ctr_end() == c->id.counter) {
    // c follows prev directly, so the last lamport of prev is the one to pass.
    before = static_cast<std::int64_t>(prev->lamport_last());
  } else if (c->id.counter > 0 && c->id.counter <= oplog.dag().vv().clamped(c->id.peer)) {
    if (auto l = oplog.get_lamport_at(mavo_common::ID(c->id.peer, c->id.counter - 1))) before = *l;
  }
  // An equal lamport is refused as well. If the op before c is found neither in the batch nor in
  // the history, there is nothing to compare and c passes.
  if (before && static_cast<std::int64_t>(c->lamport) <= *before) return base::Err(lamport_not_past(c, *before, where));
  BASE_RETURN_OK(base::Result<void, MavoError>);
}

// Several changes, each checked after the one before it of its peer.
[[gnu::noinline]] base::Result<void, MavoError> check_several_peers_and_lamports(const oplog::OpLog& oplog,
                                                                                 const std::vector<Change>& changes,
                                                                                 const char* where) {
  // Pointers are sorted instead of the changes, so the caller's list keeps its order. They stay
  // valid because the list is not altered during the walk.
  boost::container::small_vector<const Change*, 4> order;
  order.reserve(changes.size());
  for (const Change& c : changes) order.push_back(&c);
  std::sort(order.begin(), order.end(), [](const Change* a, const Change* b) {
    // Grouping by peer and then by counter makes the previous element the only one that has to be
    // compared.
    return a->id.peer != b->id.peer ? a->id.peer < b->id.peer : a->id.counter < b->id.counter;
  });
  const Change* prev = nullptr;
  for (const Change* c : order) {
    BASE_TRY_VOID(check_lamport_after(oplog, c, prev, where));
    prev = c;
  }
  BASE_RETURN_OK(base::Result<void, MavoError>);
}

// Usually one change: nothing to order, and no frame for the general walk.
[[gnu::always_inline]] inline base::Result<void, MavoError> check_peers_and_lamports(
    const oplog::OpLog& oplog, const std::vector<Change>& changes, const char* where) {
  // An empty list takes the general walk, which then has nothing to check.
  if (changes.size() == 1) return check_lamport_after(oplog, &changes.front(), nullptr, where);
  return check_several_peers_and_lamports(oplog, changes, where);
}

}  // namespace

void _encode_snapshot(const Snapshot& snapshot, std::vector<std::uint8_t>& out) {
  // The section order is fixed: history, state, root. split_snapshot_body reads them back in the
  // same order.
  write_u32_le(out, snapshot.oplog_bytes.size());
  out.insert(out.end(), snapshot.oplog_bytes.data(), snapshot.oplog_bytes.data() + snapshot.oplog_bytes.size());
  if (snapshot.state_bytes) {
    write_u32_le(out, snapshot.state_bytes->size());
    out.insert(out.end(), snapshot.state_bytes->data(), snapshot.state_bytes->data() + snapshot.state_bytes->size());
  } else {
    // An absent state is a section of length 1 with the mark, so an empty state section, of length
    // 0, remains distinct from it.
    write_u32_le(out, 1);
    out.push_back(kEmptyStateMark);
  }
  const base::BytesSlice& root = snapshot.shallow_root_state_bytes;
  // Written even without a root, as a length of 0, because the reader expects three sections.
  write_u32_le(out, root.size());
  out.insert(out.end(), root.data(), root.data() + root.size());
}

std::optional<std::uint32_t> read_u32_le(std::span<const std::uint8_t>& rest) {
  // On failure the span is left as it was; only a successful read moves it on.
  if (rest.size() < 4) return std::nullopt;
  const std::uint32_t v = std::uint32_t(rest[0]) | (std::uint32_t(rest[1]) << 8) |
                          (std::uint32_t(rest[2]) << 16) | (std::uint32_t(rest[3]) << 24);
  rest = rest.subspan(4);
  return v;
}

base::Result<Snapshot, MavoError> split_snapshot_body(const base::BytesSlice& body) {
  std::span<const std::uint8_t> rest = body.bytes();
  auto take = [&](const char* bad_len) -> base::Result<base::BytesSlice, MavoError> {
    auto n = read_u32_le(rest);
    if (!n) return base::Err(snapshot_error("unexpected end of snapshot bytes"));
    if (rest.size() < *n) return base::Err(snapshot_error(bad_len));
    // The offset is taken before the span moves on, as slices are cut from the whole body and not
    // from what is left of it.
    const std::size_t at = static_cast<std::size_t>(rest.data() - body.data());
    rest = rest.subspan(*n);
    return body.slice(at, at + *n);
  };
  Snapshot s;
  BASE_TRY(oplog_bytes, take("invalid oplog bytes length"));
  BASE_TRY(state_bytes, take("invalid state bytes length"));
  BASE_TRY(root_bytes, take("invalid shallow root bytes length"));
  // The three sections must use up the body exactly.
  if (!rest.empty()) return base::Err(snapshot_error("trailing bytes after snapshot"));
  s.oplog_bytes = std::move(oplog_bytes);
  // A single byte equal to the mark stands for no state, which the importer treats differently
  // from an empty one.
  if (!(state_bytes.size() == 1 && state_bytes.data()[0] == kEmptyStateMark)) s.state_bytes = std::move(state_bytes);
  s.shallow_root_state_bytes = std::move(root_bytes);
  return s;
}

base::Result<void, MavoEncodeError> encode_updates(const oplog::OpLog& oplog, const VersionVector& from,
                                                   std::vector<std::uint8_t>& out) {
  // The shallow root's version goes along with the requested start and the current end, so the
  // store is told where its history begins.
  auto r = oplog.change_store().export_blocks_from(from, oplog.dag().shallow_root_vv(), oplog.dag().vv(), out);
  if (!r) return base::Err(MavoEncodeError::from_mavo_error(std::move(r).error()));
  BASE_RETURN_OK(base::Result<void, MavoEncodeError>);
}

base::Result<std::vector<Change>, MavoError> decode_updates(oplog::OpLog& oplog, std::span<const std::uint8_t> body) {
  const std::span<const std::uint8_t> bytes = body;
  std::size_t pos = 0;
  // The changes of the block at `pos`, which moves past it.
  const auto next_block = [&]() -> base::Result<std::vector<Change>, MavoError> {
    auto len = base::read_uleb128(bytes, pos);
    if (!len) return base::Err(MavoError::DecodeError("decode_updates: invalid block length"));
    // Has to come before the next test, whose sum could otherwise wrap and let a huge length
    // through.
    if (*len > std::numeric_limits<std::size_t>::max() - pos) {
      return base::Err(MavoError::DecodeError("decode_updates: block length overflow"));
    }
    if (pos + *len > bytes.size()) {
      return base::Err(MavoError::DecodeError("decode_updates: truncated block payload"));
    }
    const std::size_t at = pos;
    pos += static_cast<std::size_t>(*len);
    return oplog.change_store().decode_update_block(bytes.subspan(at, pos - at), oplog.dag().vv(),
                                                    oplog.decoded_text());
  };
  // The usual one block's list is the one returned: no move of it, nor of
  // an empty one into which it would be moved. Every path returns `out`, so
  // it is built where the caller wants it.
  auto out = pos < bytes.size() ? next_block() : base::Result<std::vector<Change>, MavoError>(tl::in_place);
  while (out && pos < bytes.size()) {
    auto block = next_block();
    if (!block) {
      // One bad block fails the whole import: the changes collected from earlier blocks are
      // dropped.
      out = base::Err(std::move(block).error());
      break;
    }
    for (Change& c : *block) out->push_back(std::move(c));
  }
  if (!out) return out;
  // Runs over the whole list, because the changes of one peer may be spread over several blocks.
  if (auto ok = check_peers_and_lamports(oplog, *out, "decode_updates"); !ok) {
    out = base::Err(std::move(ok).error());
    return out;
  }
  // Sorted after the check, so that a rejected list is not sorted for nothing.
  sort_by_lamport(*out);
  return out;
}

base::Result<std::vector<Change>, MavoError> decode_oplog(oplog::OpLog& oplog, std::span<const std::uint8_t> body,
                                                          bool history_mode) {
  std::span<const std::uint8_t> rest = body;
  // Reads the history section alone and leaves the state and root behind it unexamined.
  auto n = read_u32_le(rest);
  if (!n) return base::Err(MavoError::DecodeError("decode_oplog: missing length prefix"));
  if (rest.size() < *n) return base::Err(MavoError::DecodeError("decode_oplog: invalid oplog length"));
  const base::BytesSlice section = base::BytesSlice::from_bytes(rest.subspan(0, *n));
  BASE_TRY(changes, oplog::ChangeStore::decode_snapshot_for_updates(section, oplog, history_mode));
  BASE_TRY_VOID(check_peers_and_lamports(oplog, changes, "decode_oplog"));
  sort_by_lamport(changes);
  return changes;
}

base::Result<ImportBlobMetadata, MavoError> decode_snapshot_blob_meta(const ParsedBlob& blob) {
  std::span<const std::uint8_t> rest = blob.body;
  std::span<const std::uint8_t> sections[3];
  for (auto& s : sections) {
    auto n = read_u32_le(rest);
    // Any framing error becomes the same data corruption error, unlike the detailed messages of
    // split_snapshot_body.
    if (!n || rest.size() < *n) return base::Err(MavoError::DecodeDataCorruptionError());
    s = rest.subspan(0, *n);
    rest = rest.subspan(*n);
  }
  if (!rest.empty()) return base::Err(MavoError::DecodeDataCorruptionError());
  // A log with an arena of its own. The state section is only measured, never decoded.
  oplog::OpLog scratch{SharedArena(), configure::Configure()};
  BASE_TRY_VOID(scratch.decode_change_store(base::BytesSlice::from_bytes(sections[0])));
  ImportBlobMetadata m;
  const oplog::AppDag& dag = scratch.dag();
  m.start_vv = dag.shallow_root_vv().to_vv();
  m.end_vv = dag.vv();
  m.start_frontiers = dag.shallow_root_frontiers();
  m.start_timestamp = scratch.get_timestamp_of_version(m.start_frontiers);
  m.end_timestamp = scratch.get_timestamp_of_version(dag.frontiers());
  m.change_count = static_cast<std::uint32_t>(scratch.change_store().change_num());
  // Depends only on whether the root section has bytes: 2 if it does, 0 if not.
  m.mode = sections[2].empty() ? 0 : 2;
  return m;
}

base::Result<ImportBlobMetadata, MavoError> decode_updates_blob_meta(const ParsedBlob& blob) {
  oplog::OpLog scratch{SharedArena(), configure::Configure()};
  // The scratch log is empty, so lamports are checked only between the changes of the blob itself.
  BASE_TRY(changes, decode_updates(scratch, blob.body));
  ImportBlobMetadata m;
  m.mode = 4;
  m.change_count = static_cast<std::uint32_t>(changes.size());
  for (const Change& c : changes) {
    // Per peer the lowest start and the highest end win: changes [3, 5) and [5, 9) give a start of
    // 3 and an end of 9.
    const mavo_common::Counter* s = m.start_vv.get(c.id.peer);
    if (!s || c.id.counter < *s) m.start_vv.insert(c.id.peer, c.id.counter);
    const mavo_common::Counter* e = m.end_vv.get(c.id.peer);
    if (!e || c.ctr_end() > *e) m.end_vv.insert(c.id.peer, c.ctr_end());
  }
  // A second pass, since start_vv has to be complete before a dependency can be judged. With the
  // peer's start at 3, a dependency on counter 2 lies outside the blob and is kept, while one on
  // counter 4 is left out.
  for (const Change& c : changes) {
    for (const mavo_common::ID d : c.deps) {
      const mavo_common::Counter* s = m.start_vv.get(d.peer);
      if (!s || d.counter < *s) m.start_frontiers.push(d);
    }
  }
  if (!changes.empty()) {
    // The list is in lamport order, so these belong to the changes with the lowest and highest
    // lamport, which need not be the earliest and latest times.
    m.start_timestamp = changes.front().timestamp;
    m.end_timestamp = changes.back().timestamp;
  }
  return m;
}

}  // namespace mavo_internal::encoding::fast_snapshot
