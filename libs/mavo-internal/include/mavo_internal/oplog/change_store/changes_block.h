#pragma once
// A block of one peer's consecutive changes in memory: parsed changes,
// encoded bytes, or both. Blocks are shared; a holder that changes one that
// others hold copies it first, so references keep the version they got.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_common/id.h"
#include "mavo_internal/arena.h"
#include "mavo_internal/change.h"
#include "mavo_internal/op.h"
#include "mavo_internal/oplog/change_store/block_header.h"
#include "mavo_internal/oplog/dag_node.h"

namespace mavo_internal::oplog::change_store {

using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::Lamport;
using mavo_common::PeerID;
using mavo_common::error::MavoError;

using ChangeList = std::vector<Change>;
using SharedChangeList = std::shared_ptr<ChangeList>;

// Registers the containers that decoded changes create, with their parents.
base::Result<void, MavoError> link_parents(const SharedArena& arena, const ChangeList& changes);

class ChangesBlockBytes {
 public:
  explicit ChangesBlockBytes(base::BytesSlice bytes)
      : bytes_(std::move(bytes)), header_(std::make_shared<OnceCell<block_encode::SharedHeader>>()) {}
  // Shares the bytes and an already decoded header.
  ChangesBlockBytes(base::BytesSlice bytes, block_encode::SharedHeader header);

  const base::BytesSlice& bytes() const { return bytes_; }
  // Decodes the header on first use; a failure leaves the cell empty.
  base::Result<block_encode::SharedHeader, MavoError> ensure_header() const;
  // Null while not decoded.
  block_encode::SharedHeader header() const;
  std::size_t len_changes() const;
  base::Result<ChangeList, MavoError> parse(const SharedArena& arena) const;

 private:
  base::BytesSlice bytes_;
  std::shared_ptr<OnceCell<block_encode::SharedHeader>> header_;
};

struct ChangesBlockContent {
  enum class Tag : std::uint8_t { Changes = 0, Bytes = 1, Both = 2 };
  Tag tag = Tag::Changes;
  SharedChangeList changes;              // Changes and Both
  std::optional<ChangesBlockBytes> bytes;  // Bytes and Both

  static ChangesBlockContent of_changes(SharedChangeList c) {
    return {Tag::Changes, std::move(c), std::nullopt};
  }
  static ChangesBlockContent of_bytes(ChangesBlockBytes b) {
    return {Tag::Bytes, nullptr, std::move(b)};
  }
  bool has_changes() const { return tag != Tag::Bytes; }
  // The list to modify (copied first when shared); the content becomes
  // Changes.
  base::Result<ChangeList*, MavoError> changes_mut(const SharedArena& arena);
  std::vector<AppDagNode> iter_dag_nodes() const;
  std::string debug_string() const;
};

class ChangesBlock : public op::ParsedChangesBlock {
 public:
  PeerID peer = 0;
  std::pair<Counter, Counter> counter_range{0, 0};
  std::pair<Lamport, Lamport> lamport_range{0, 0};
  std::size_t estimated_size = 0;
  bool flushed = false;
  ChangesBlockContent content;
  arena::ArenaExtent parsed_extent;

  static base::Result<std::shared_ptr<ChangesBlock>, MavoError> from_bytes(base::BytesSlice bytes);
  // A new unflushed block holding one change.
  static std::shared_ptr<ChangesBlock> new_(Change change, std::size_t estimate);

  const ChangeList* parsed_changes() const override {
    return content.has_changes() ? content.changes.get() : nullptr;
  }
  ID id() const { return ID(peer, counter_range.first); }
  bool contains_id(const ID& id) const {
    return id.peer == peer && counter_range.first <= id.counter && id.counter < counter_range.second;
  }
  std::size_t len_changes() const;

  // A private copy to modify when the block is shared.
  static ChangesBlock& make_mut(std::shared_ptr<ChangesBlock>& self);
  static base::Result<void, MavoError> ensure_changes(std::shared_ptr<ChangesBlock>& self,
                                                      const SharedArena& arena);
  static ChangesBlockBytes to_bytes(std::shared_ptr<ChangesBlock>& self, const SharedArena& arena);
};

using SharedChangesBlock = std::shared_ptr<ChangesBlock>;

struct BlockOpPosition {
  std::shared_ptr<const ChangesBlock> block;
  std::size_t change_index = 0;
  std::size_t op_index = 0;
  const op::Op& op() const { return (*block->parsed_changes())[change_index].ops[op_index]; }
};

class BlockChangeRef {
 public:
  BlockChangeRef(std::shared_ptr<const ChangesBlock> block, std::size_t change_index);
  const Change& operator*() const { return (*block_->parsed_changes())[change_index_]; }
  const Change* operator->() const { return &**this; }
  const std::shared_ptr<const ChangesBlock>& block() const { return block_; }
  std::size_t change_index() const { return change_index_; }
  std::optional<BlockOpPosition> get_op_with_counter(Counter counter) const;

 private:
  std::shared_ptr<const ChangesBlock> block_;
  std::size_t change_index_;
};

}  // namespace mavo_internal::oplog::change_store
