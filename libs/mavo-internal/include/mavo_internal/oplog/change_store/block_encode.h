#pragma once
// The change block: the byte form of a run of consecutive changes of one
// peer, as stored and as carried by updates. Five integers, then eight
// length-prefixed fields.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "mavo_common/container_id.h"
#include "mavo_common/error.h"
#include "mavo_internal/arena.h"
#include "mavo_internal/change.h"
#include "mavo_internal/oplog/change_store/block_header.h"
#include "mavo_internal/oplog/change_store/change_seq.h"

namespace mavo_internal::oplog::change_store::block_encode {

using mavo_common::ContainerID;
using mavo_common::error::MavoError;

// The record, its byte fields viewed in the input.
struct EncodedBlock {
  std::uint32_t counter_start = 0;
  std::uint32_t counter_len = 0;
  std::uint32_t lamport_start = 0;
  std::uint32_t lamport_len = 0;
  std::uint32_t n_changes = 0;
  std::span<const std::uint8_t> header;
  std::span<const std::uint8_t> change_meta;
  std::span<const std::uint8_t> cids;
  std::span<const std::uint8_t> keys;
  std::span<const std::uint8_t> positions;
  std::span<const std::uint8_t> ops;
  std::span<const std::uint8_t> delete_id_starts;
  std::span<const std::uint8_t> values;
};

// Faults are "Decode block error {}".
base::Result<EncodedBlock, MavoError> read_encoded_block(std::span<const std::uint8_t> bytes);

// `changes`: at least one, of one peer, counters without gaps.
std::vector<std::uint8_t> encode_block(ChangeSeq changes, const SharedArena& arena);
// Appends the record to `out`.
void encode_block_to(ChangeSeq changes, const SharedArena& arena, std::vector<std::uint8_t>& out);
// The same written part by part, as a block of several changes is. The two
// above write a block of one change (with at most one dependency on another
// peer, the usual update) in place instead, so the two must agree: tests
// compare them.
std::vector<std::uint8_t> encode_block_general(ChangeSeq changes, const SharedArena& arena);
// Appends the record as an updates body holds it: its LEB128 byte length,
// then the record.
void encode_update_block(ChangeSeq changes, const SharedArena& arena, std::vector<std::uint8_t>& out);

struct BlockRange {
  mavo_common::Counter counter_start = 0;
  mavo_common::Counter counter_end = 0;
  mavo_common::Lamport lamport_start = 0;
  mavo_common::Lamport lamport_end = 0;
};
base::Result<BlockRange, MavoError> decode_block_range(std::span<const std::uint8_t> bytes);

base::Result<SharedHeader, MavoError> decode_header(std::span<const std::uint8_t> bytes);
// The header of a record already read.
base::Result<SharedHeader, MavoError> decode_header(const EncodedBlock& record);
base::Result<std::vector<mavo_common::InternalString>, MavoError> decode_keys(
    std::span<const std::uint8_t> bytes);
// Fills the header's key and container tables (decoding a header first when
// none is given).
base::Result<SharedHeader, MavoError> decode_cids(std::span<const std::uint8_t> bytes,
                                                  SharedHeader header);
base::Result<std::vector<Change>, MavoError> decode_block(std::span<const std::uint8_t> bytes,
                                                          const SharedArena& arena,
                                                          SharedHeader header);
// The same for a record already read from `total_bytes` bytes, with its header.
base::Result<std::vector<Change>, MavoError> decode_block(const EncodedBlock& record, std::size_t total_bytes,
                                                          const SharedArena& arena, const SharedHeader& header);

// For a block read once and dropped (an imported update): the header goes
// into one kept per thread, valid until the thread's next call, and
// decode_block_reused reads the block through it with tables of its own,
// so neither allocates once grown. Nothing between the two calls may
// decode another block on the thread. The same checks and errors as
// decode_header and decode_block. `kept_text`, when given, is a chunk the
// caller keeps for the text of the blocks it decodes (see
// DecodedBlockBuffers).
base::Result<const ChangesBlockHeader*, MavoError> decode_reused_header(const EncodedBlock& record);
base::Result<std::vector<Change>, MavoError> decode_block_reused(const EncodedBlock& record, std::size_t total_bytes,
                                                                 const SharedArena& arena,
                                                                 const ChangesBlockHeader& header,
                                                                 std::shared_ptr<base::BytesChunk>* kept_text = nullptr);

// One stored text insert of a block.
struct TextInsertVisit {
  mavo_common::Counter counter = 0;
  std::uint32_t len = 0;
  std::int32_t prop = 0;
  std::string_view text;
  const ContainerID* cid = nullptr;
  version::frontiers::Frontiers pred;
};

class TextInsertVisitor {
 public:
  virtual ~TextInsertVisitor() = default;
  // Once true, further inserts are walked but not handed over.
  virtual bool has_mismatch() const = 0;
  virtual void visit(const TextInsertVisit& op) = 0;
};

// True when every op of the block is a text insert and was walked; false at
// the first other op.
base::Result<bool, MavoError> visit_text_insert_block(std::span<const std::uint8_t> bytes,
                                                      TextInsertVisitor& visitor);

}  // namespace mavo_internal::oplog::change_store::block_encode
