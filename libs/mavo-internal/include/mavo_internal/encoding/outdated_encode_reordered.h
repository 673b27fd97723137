#pragma once
// Rebuilding arena ops from the rows of a change block: delete start rows,
// the per-block text and value buffers, and decode_op.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/hash_map.h"
#include "base/result.h"
#include "mavo_common/container_id.h"
#include "mavo_common/error.h"
#include "mavo_common/id.h"
#include "mavo_internal/encoding/columns.h"
#include "mavo_internal/encoding/value.h"
#include "mavo_internal/change.h"
#include "mavo_internal/op.h"
#include "mavo_internal/oplog/pending_changes.h"
#include "mavo_internal/oplog/preflight.h"

namespace mavo_internal::oplog {
class OpLog;
}

namespace mavo_internal::encoding::outdated_encode_reordered {

using mavo_common::ContainerID;
using mavo_common::error::MavoError;

struct EncodedDeleteStartId {
  std::uint64_t peer_idx = 0;
  std::int32_t counter = 0;
  std::int64_t len = 0;
};

// 0x01, then three delta run-length columns.
std::vector<std::uint8_t> encode_delete_start_ids(const std::vector<EncodedDeleteStartId>& rows);

// Steps through the rows lazily; column faults are reported as they come.
class DeleteStartIdRows {
 public:
  DeleteStartIdRows() = default;
  // Empty bytes: no rows.
  static base::Result<DeleteStartIdRows, MavoError> open(std::span<const std::uint8_t> bytes,
                                                         std::size_t max_rows);
  // The rows of a table of one row, read already.
  static DeleteStartIdRows one(const EncodedDeleteStartId& row) {
    DeleteStartIdRows rows;
    rows.one_ = row;
    return rows;
  }
  // None when a column is exhausted.
  base::Result<std::optional<EncodedDeleteStartId>, MavoError> next();

 private:
  struct Cols {
    columns::DeltaRleReader<std::uint64_t> peer;
    columns::DeltaRleReader<std::int32_t> counter;
    columns::DeltaRleReader<std::int64_t> len;
  };
  std::shared_ptr<Cols> cols_;
  // The one row of one(), until it is taken.
  std::optional<EncodedDeleteStartId> one_;
};

class DecodedBlockBuffers {
 public:
  // `kept_text`, when given, is a chunk its owner keeps between blocks: a
  // block of little text takes its text there after the texts before it,
  // one byte apart so that the texts of two blocks never join (as texts in
  // chunks of their own never do). Its owner decodes one block at a time.
  explicit DecodedBlockBuffers(std::size_t text_capacity, std::shared_ptr<base::BytesChunk>* kept_text = nullptr)
      : text_capacity_(text_capacity), kept_text_(kept_text) {}
  base::BytesSlice push_text(std::span<const std::uint8_t> s);
  op::ValueSlice push_values(std::vector<mavo_common::MavoValue> values);
  // Points list inserts at the block's shared value list. Called once, the
  // block's ops all read: the buffers then go with the block, releasing
  // what they hold.
  template <class OpRange>
  void finish(OpRange& ops);

 private:
  void finish_one(op::Op& op, const std::shared_ptr<std::vector<mavo_common::MavoValue>>& list);
  void begin_text(std::size_t first);

  std::vector<mavo_common::MavoValue> values_;
  std::shared_ptr<base::BytesChunk> text_;
  // The block's text lies in text_ from text_start_ to text_len_.
  std::size_t text_start_ = 0;
  std::size_t text_len_ = 0;
  std::size_t text_capacity_;
  std::shared_ptr<base::BytesChunk>* kept_text_;
  std::shared_ptr<std::vector<mavo_common::MavoValue>> placeholder_;
};

template <class OpRange>
void DecodedBlockBuffers::finish(OpRange& ops) {
  if (!placeholder_) return;
  auto list = std::make_shared<std::vector<mavo_common::MavoValue>>(std::move(values_));
  for (op::Op& o : ops) finish_one(o, list);
  placeholder_.reset();
}

// What decode_op makes of a Str value in a text container, from the
// value's bytes (already checked to be UTF-8).
base::Result<op::InnerContent, MavoError> decode_text_insert(std::span<const std::uint8_t> text,
                                                             DecodedBlockBuffers& buffers, std::int32_t prop);
// The same insert as itself, for a reader that builds its op in place.
base::Result<container::list::list_op::InsertText, MavoError> decode_text_insert_op(
    std::span<const std::uint8_t> text, DecodedBlockBuffers& buffers, std::int32_t prop);

base::Result<op::InnerContent, MavoError> decode_op(
    const ContainerID& cid, value::OwnedValue value, DeleteStartIdRows& delete_rows,
    DecodedBlockBuffers& buffers, const value::ValueDecodedArenasTrait& arenas,
    const std::vector<std::vector<std::uint8_t>>& positions, std::int32_t prop,
    mavo_common::ID op_id);

struct ImportChangesResult {
  // The last op id of every change not before the shallow root, in input order.
  // Left empty when `with_latest_ids` is off.
  std::vector<mavo_common::ID> latest_ids;
  // Off where the ids could release no parked change (none waits): the
  // import then allocates no list for them.
  bool with_latest_ids = true;
  // Changes whose lamport waits for a missing dependency.
  std::vector<change::Change> pending_changes;
  std::vector<change::Change> changes_before_shallow_root;
  // Per peer, the counter range inserted into the op log. Sized as its
  // first insertion would size it, without the growth step.
  oplog::ImportVersionRange imported{2};
};

// Inserts what can be applied now, in the given order; changes inserted
// before an error stay inserted (the caller rolls back). `known`, from the
// preflight of the same changes, spares the lamports it found.
base::Result<ImportChangesResult, MavoError> import_changes_to_oplog(std::vector<change::Change> changes,
                                                                    oplog::OpLog& oplog,
                                                                    const oplog::preflight::KnownLamports* known = nullptr);
// The same, filling `out` where the caller keeps it, and moving the changes
// out of the caller's list.
base::Result<void, MavoError> import_changes_into(std::span<change::Change> changes, oplog::OpLog& oplog,
                                                  const oplog::preflight::KnownLamports* known,
                                                  ImportChangesResult& out);

}  // namespace mavo_internal::encoding::outdated_encode_reordered
