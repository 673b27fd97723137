#pragma once
// The header and change-meta fields of a change block: change boundaries,
// dependencies and lamports; timestamps and commit messages.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/columnar.h"
#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_internal/change.h"
#include "mavo_internal/encoding/value_register.h"
#include "mavo_internal/oplog/change_store/block_header.h"
#include "mavo_internal/oplog/change_store/change_seq.h"

namespace mavo_internal::oplog::change_store::block_meta_encode {

using mavo_common::error::MavoError;

struct EncodedChangesMeta {
  std::vector<std::uint8_t> header;
  std::vector<std::uint8_t> change_meta;
};

// The register holds the block's peer at 0; dependency peers are added.
EncodedChangesMeta encode_changes(ChangeSeq changes,
                                  encoding::ValueRegister<std::uint64_t>& peers);

// `encode_changes` with its column encoders and buffers kept from one block
// to the next, so that encoding a small block allocates nothing.
class ChangesMetaWriter {
 public:
  // Appends the header field to `header` and the change-meta field to
  // `change_meta`.
  void write(ChangeSeq changes, encoding::ValueRegister<std::uint64_t>& peers, std::vector<std::uint8_t>& header,
             std::vector<std::uint8_t>& change_meta);

 private:
  std::vector<std::uint8_t> lengths_;
  std::vector<std::uint8_t> msgs_;
  base::columnar::DeltaOfDeltaEncoder lamports_;
  base::columnar::DeltaOfDeltaEncoder timestamps_;
  base::columnar::RleEncoder<std::uint32_t> msg_lens_;
  base::columnar::BoolRleEncoder flags_;
  base::columnar::RleEncoder<std::uint32_t> counts_;
  base::columnar::RleEncoder<std::uint32_t> dep_peers_;
  base::columnar::DeltaOfDeltaEncoder dep_counters_;
};

// A block of one change with at most one dependency on another peer, the
// usual update, has a header of one fixed shape, written without the
// column encoders and with a known bound, so that a block writer can write
// it in place. Its dependencies as that header gives them; none for a block
// of any other shape.
struct OneChangeDeps {
  bool self_dep = false;
  std::optional<mavo_common::ID> other;
};
// Those of a whole change, read through its dependencies one by one.
std::optional<OneChangeDeps> one_change_deps_of(const Change& c);
// In line: every update block asks it, and is mostly a tail, which depends
// on the op before it alone, or a change of one dependency.
inline std::optional<OneChangeDeps> one_change_deps(ChangeSeq changes) {
  if (changes.size() != 1) return std::nullopt;
  const Change& c = changes.front();
  if (changes.cut() != 0) return OneChangeDeps{true, std::nullopt};
  if (const mavo_common::ID* dep = c.deps.as_single()) {
    if (dep->peer == c.id.peer) return OneChangeDeps{true, std::nullopt};
    return OneChangeDeps{false, *dep};
  }
  return one_change_deps_of(c);
}
// The header at p, `other_idx` the other peer's index in `peers` (already
// registered); returns its end. It takes at most one_change_header_bound of
// the number of peers.
std::uint8_t* write_one_change_header_at(std::uint8_t* p, std::span<const std::uint64_t> peers,
                                         const OneChangeDeps& deps, std::size_t other_idx);
std::size_t one_change_header_bound(std::size_t peers);
// The change-meta field's bytes of that block (without their length) at p;
// at most one_change_meta_bound bytes.
std::uint8_t* write_one_change_meta_at(std::uint8_t* p, const Change& c);
std::size_t one_change_meta_bound(const Change& c);

base::Result<block_encode::SharedHeader, MavoError> decode_changes_header(
    std::span<const std::uint8_t> bytes, std::size_t n_changes, mavo_common::Counter counter_start,
    std::uint32_t counter_len, mavo_common::Lamport lamport_start, std::uint32_t lamport_len);

// The same into `out`, whose peers, counters, deps and lamports are
// replaced (their storage kept); its key and container tables are left as
// they are. On an error `out` holds part of the header.
base::Result<void, MavoError> decode_changes_header_into(block_encode::ChangesBlockHeader& out,
                                                         std::span<const std::uint8_t> bytes, std::size_t n_changes,
                                                         mavo_common::Counter counter_start, std::uint32_t counter_len,
                                                         mavo_common::Lamport lamport_start, std::uint32_t lamport_len);
// The same through the column readers alone. decode_changes_header_into
// reads the usual one-change header in place and leaves every other one
// to these, so the two must agree: tests compare them.
base::Result<void, MavoError> decode_changes_header_by_columns_into(
    block_encode::ChangesBlockHeader& out, std::span<const std::uint8_t> bytes, std::size_t n_changes,
    mavo_common::Counter counter_start, std::uint32_t counter_len, mavo_common::Lamport lamport_start,
    std::uint32_t lamport_len);

struct DecodedChangesMeta {
  std::vector<std::int64_t> timestamps;
  std::vector<std::uint32_t> message_lens;
  std::span<const std::uint8_t> messages;
};

// Column faults are corruption.
base::Result<DecodedChangesMeta, MavoError> decode_changes_meta(std::span<const std::uint8_t> bytes,
                                                                std::size_t n_changes);
// The same into `out`, whose buffers are reused.
base::Result<void, MavoError> decode_changes_meta_into(std::span<const std::uint8_t> bytes,
                                                       std::size_t n_changes, DecodedChangesMeta& out);
// The same through the column readers alone (see above).
base::Result<void, MavoError> decode_changes_meta_by_columns_into(std::span<const std::uint8_t> bytes,
                                                                  std::size_t n_changes, DecodedChangesMeta& out);

}  // namespace mavo_internal::oplog::change_store::block_meta_encode
