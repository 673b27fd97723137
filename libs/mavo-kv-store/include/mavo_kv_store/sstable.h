#pragma once
// The sorted table: one byte string holding the blocks, their metas, a meta
// checksum and the meta offset. Import reads the header and the metas; blocks
// are decoded on first use and kept in a per-table cache.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"
#include "collections/weighted_cache.h"
#include "mavo_kv_store/block.h"
#include "mavo_kv_store/types.h"

namespace mavo_kv_store::sstable {

using block::BlockPtr;
using compress::CompressionType;

inline constexpr std::uint8_t kSchemaVersion = 0;
inline constexpr std::size_t kMaxBlockCount = 10'000'000;
inline constexpr std::size_t kCacheEstimatedBlocks = 1024;
inline constexpr std::uint64_t kCacheWeight = 4 * 1024 * 1024;

struct BlockMeta {
  std::size_t offset = 0;
  bool is_large = false;
  CompressionType compression_type = CompressionType::None;
  Key first_key;
  std::optional<Key> last_key;  // none for a large block

  const Key& last_key_or_first() const { return last_key ? *last_key : first_key; }
};

struct BlockDataWeighter {
  std::uint64_t operator()(const block::Block& b) const { return b.data().size(); }
};

class SsTable;
using SsTablePtr = std::shared_ptr<const SsTable>;

class SsTable {
 public:
  SsTable(Bytes data, std::vector<BlockMeta> meta, std::size_t meta_offset);

  static base::Result<SsTablePtr, Error> import_all_with(const Bytes& bytes, bool validate_blocks,
                                                         bool check_block_checksums);

  // Lookups fail only on a block that passed import but does not decode.
  base::Result<std::optional<Bytes>, Error> get(KeyView key) const;
  base::Result<bool, Error> contains_key(KeyView key) const;

  base::Result<BlockPtr, Error> read_block(std::size_t idx) const;
  base::Result<BlockPtr, Error> read_block_cached(std::size_t idx) const;

  // Index of the block a scan from `key` starts in, and ends in.
  std::size_t find_front_block_idx(KeyView key) const;
  std::size_t find_back_block_idx(KeyView key) const;

  const Bytes& data() const { return data_; }
  const std::vector<BlockMeta>& meta() const { return meta_; }
  std::size_t meta_offset() const { return meta_offset_; }
  std::size_t block_count() const { return meta_.size(); }
  const Key& first_key() const { return first_key_; }
  const Key& last_key() const { return last_key_; }
  // Shares the bytes; the copy starts with an empty cache.
  SsTablePtr clone() const;

  base::Result<void, Error> validate_blocks() const;
  base::Result<void, Error> check_block_checksum() const;

 private:
  std::pair<std::size_t, std::size_t> block_range(std::size_t idx) const;
  base::Result<void, Error> validate_block_ranges() const;

  Bytes data_;
  Key first_key_;
  Key last_key_;
  std::vector<BlockMeta> meta_;
  std::size_t meta_offset_;
  // Whether the metas' keys ascend across blocks; binary searches over them
  // are only sound if so, so reads refuse a table where they do not.
  bool metas_ordered_ = true;
  std::unique_ptr<collections::WeightedCache<std::size_t, block::Block, BlockDataWeighter>> cache_;
};

class SsTableBuilder {
 public:
  SsTableBuilder(std::size_t block_size, CompressionType compression_type, bool should_encode_none);

  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  void add(KeyView key, KeyView value);
  // Appends the entries of an existing block, reusing its stored bytes when it
  // is large enough to stand as a block of its own.
  void add_new_block(const BlockPtr& block);
  void finish_current_block();
  // Nothing kept yet: no finished block and an empty block in progress.
  bool is_empty() const { return meta_.empty() && builder_.is_empty(); }
  SsTablePtr build() &&;

 private:
  void add_new_block_inner(const BlockPtr& block);

  block::BlockBuilder builder_;
  std::vector<std::uint8_t> out_;
  std::vector<BlockMeta> meta_;
  Key first_key_;
  Key last_key_;
  std::size_t block_size_;
  CompressionType compression_type_;
  bool should_encode_none_;
};

// Scans one table from both ends. Steps fail only when a block fails to
// decode; after an error the iterator keeps reporting it.
class SsTableIter {
 public:
  static base::Result<SsTableIter, Error> new_scan(SsTablePtr table, const Bound& start,
                                                   const Bound& end);

  bool has_next() const { return front_ && front_->has_next(); }
  bool has_next_back() const { return front_ && back()->has_next_back(); }
  const Key& next_key() const { return front_->next_curr_key(); }
  const Key& next_back_key() const { return back()->next_back_curr_key(); }
  // The block under the front.
  const BlockPtr& front_block() const { return front_->block(); }
  std::int64_t next_block_idx() const { return next_block_idx_; }
  std::int64_t back_block_idx() const { return back_block_idx_; }

  base::Result<std::optional<KvEntry>, Error> next();
  base::Result<std::optional<KvEntry>, Error> next_back();
  // Drops the rest of the front block and moves the front to the next one.
  base::Result<void, Error> next_block();
  // Moves an end one entry on without yielding.
  base::Result<void, Error> step_front();
  base::Result<void, Error> step_back();

 private:
  SsTableIter() = default;
  const block::BlockIter* back() const { return back_ ? &*back_ : &*front_; }
  block::BlockIter* back() { return back_ ? &*back_ : &*front_; }
  base::Result<void, Error> fail(Error e);
  base::Result<void, Error> skip_exhausted_front();

  SsTablePtr table_;
  std::optional<block::BlockIter> front_;  // serves both ends unless back_ is set
  std::optional<block::BlockIter> back_;
  std::int64_t next_block_idx_ = 0;
  std::int64_t back_block_idx_ = -1;
  std::optional<Error> error_;
  // Keys handed out are packed into small shared chunks: one allocation per
  // few hundred keys, and a kept key pins at most one chunk.
  std::shared_ptr<base::BytesChunk> keys_;
  Bytes copy_key(const Key& key);
};

}  // namespace mavo_kv_store::sstable
