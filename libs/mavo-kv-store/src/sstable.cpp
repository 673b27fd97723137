/*
 * Writes, reads and walks an immutable sorted table held in one buffer: a five-byte header, the
 * blocks, then the metas with each block's offset, key range and compression. The builder fills a
 * block until an entry no longer fits, appends it with its meta, and writes the metas and their
 * offset last. Import finds the metas through the last four bytes and checks them before it looks
 * at a block. Lookups and scans search the metas by key and fetch the blocks they need through a
 * cache; SsTableIter walks them from both ends until the ends meet.
 */
#include "mavo_kv_store/sstable.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/panic.h"
#include "mavo_kv_store/utils.h"

namespace mavo_kv_store::sstable {

namespace {

Error invalid() { return decode_error("Invalid bytes"); }

constexpr std::uint8_t kMagic[4] = {'M', 'A', 'V', 'O'};

// The searches by key rely on this order: a block's first key is not above its last and lies
// strictly above the last key of the block before. A large block has no last key in its meta, so
// its first key stands in.
bool metas_ascend(const std::vector<BlockMeta>& metas) {
  for (std::size_t i = 0; i < metas.size(); ++i) {
    const BlockMeta& m = metas[i];
    if (compare_keys(m.first_key, m.last_key_or_first()) > 0) return false;
    if (i > 0 && compare_keys(metas[i - 1].last_key_or_first(), m.first_key) >= 0) return false;
  }
  return true;
}

// Reads a u16-length-prefixed key.
base::Result<std::pair<Key, utils::Slice>, Error> read_key(utils::Slice s) {
  BASE_TRY(len, utils::get_u16_le(s));
  // The prefix may claim more bytes than are left. The bytes 02 00 61 62 63 give the key ab and
  // leave 63 for the next read.
  if (len.second.size() < len.first) return base::Err(invalid());
  Key key(len.second.begin(), len.second.begin() + len.first);
  return std::pair{std::move(key), len.second.subspan(len.first)};
}

}  // namespace

SsTable::SsTable(Bytes data, std::vector<BlockMeta> meta, std::size_t meta_offset)
    : data_(std::move(data)),
      meta_(std::move(meta)),
      meta_offset_(meta_offset),
      // Room for the blocks the table has, not for a large table's: a
      // document holds two tables, and most documents are small.
      cache_(std::make_unique<collections::WeightedCache<std::size_t, block::Block, BlockDataWeighter>>(
          std::min(kCacheEstimatedBlocks, meta_.size()), kCacheWeight)) {
  if (!meta_.empty()) {
    first_key_ = meta_.front().first_key;
    last_key_ = meta_.back().last_key_or_first();
  }
  metas_ordered_ = metas_ascend(meta_);
}

SsTablePtr SsTable::clone() const { return std::make_shared<const SsTable>(data_, meta_, meta_offset_); }

base::Result<SsTablePtr, Error> SsTable::import_all_with(const Bytes& bytes, bool validate_blocks,
                                                         bool check_block_checksums) {
  const utils::Slice all = bytes.bytes();
  const std::size_t len = all.size();
  // Four bytes of magic, one of schema version and four of trailing meta offset make nine.
  if (len < 9) return base::Err(decode_error("Invalid sstable bytes"));
  if (std::memcmp(all.data(), kMagic, 4) != 0) return base::Err(decode_error("Invalid magic number"));
  if (all[4] != kSchemaVersion) {
    return base::Err(decode_error("Invalid schema version " + std::to_string(all[4]) +
                                  ", current support max version is " +
                                  std::to_string(kSchemaVersion)));
  }
  const std::size_t meta_offset = utils::load_u32_le(all.data() + len - 4);
  if (meta_offset >= len - 4) return base::Err(invalid());
  // m covers a four-byte block count, the metas and their four-byte checksum.
  const std::size_t m = len - 4 - meta_offset;
  if (m < 4) return base::Err(invalid());
  const std::uint64_t n = utils::load_u32_le(all.data() + meta_offset);
  // A meta takes at least 7 bytes: 4 for the offset, 2 for a key length, 1 for the flags. An m of
  // 50 allows at most 6 metas, so a false count is refused before reserve() acts on it.
  if (n > kMaxBlockCount || m - 4 < 4 || 7 * n > m - 8) return base::Err(invalid());
  const std::uint32_t computed = utils::checksum(all.subspan(meta_offset + 4, m - 8));

  utils::Slice rest = all.subspan(meta_offset + 4, m - 4);
  std::vector<BlockMeta> metas;
  metas.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    BlockMeta meta;
    BASE_TRY(offset, utils::get_u32_le(rest));
    meta.offset = offset.first;
    BASE_TRY(first, read_key(offset.second));
    meta.first_key = std::move(first.first);
    BASE_TRY(flags, utils::get_u8_le(first.second));
    rest = flags.second;
    // The top bit marks a large block, the other seven hold the compression type: 0x81 is a large
    // LZ4 block, 0x01 an LZ4 block whose last key follows.
    meta.is_large = (flags.first & 0x80) != 0;
    BASE_TRY(compression, compress::compression_type_from_u8(flags.first & 0x7f));
    meta.compression_type = compression;
    if (!meta.is_large) {
      BASE_TRY(last, read_key(rest));
      meta.last_key = std::move(last.first);
      rest = last.second;
    }
    metas.push_back(std::move(meta));
  }
  BASE_TRY(stored, utils::get_u32_le(rest));
  if (stored.first != computed) return base::Err(checksum_mismatch_error());

  auto table = std::make_shared<const SsTable>(bytes, std::move(metas), meta_offset);
  // The ranges come first, because the two optional checks slice blocks by them.
  BASE_TRY_VOID(table->validate_block_ranges());
  if (validate_blocks) BASE_TRY_VOID(table->validate_blocks());
  if (check_block_checksums) BASE_TRY_VOID(table->check_block_checksum());
  return SsTablePtr(std::move(table));
}

// Only starts are stored. With offsets 5 and 105 and a meta offset of 300, the blocks are 5 to 105
// and 105 to 300, ends excluded.
std::pair<std::size_t, std::size_t> SsTable::block_range(std::size_t idx) const {
  const std::size_t end = idx + 1 < meta_.size() ? meta_[idx + 1].offset : meta_offset_;
  return {meta_[idx].offset, end};
}

base::Result<void, Error> SsTable::validate_block_ranges() const {
  if (meta_.empty()) return base::Err(invalid());
  for (std::size_t i = 0; i < meta_.size(); ++i) {
    auto [start, end] = block_range(i);
    // Refuses offsets that do not rise, blocks too short for their checksum, and blocks that reach
    // into the header or the metas.
    if (end <= start || end - start < 4 || start < 5 || end > meta_offset_) return base::Err(invalid());
  }
  return {};
}

// Decodes each block to compare its real last key with the meta, and checks that keys rise
// strictly from block to block.
base::Result<void, Error> SsTable::validate_blocks() const {
  const Key* prev_last = nullptr;
  for (std::size_t i = 0; i < meta_.size(); ++i) {
    const BlockMeta& m = meta_[i];
    auto [start, end] = block_range(i);
    BASE_TRY(block, block::Block::try_decode(data_.slice(start, end), m.is_large, m.first_key,
                                             m.compression_type));
    const Key& meta_last = m.last_key_or_first();
    if (block->last_key() != meta_last || compare_keys(m.first_key, meta_last) > 0 ||
        (prev_last != nullptr && compare_keys(*prev_last, m.first_key) >= 0)) {
      return base::Err(invalid());
    }
    prev_last = &meta_last;
  }
  return {};
}

// A block's last four bytes are the checksum of those before them. validate_block_ranges() must
// have passed, or the size minus 4 could wrap.
base::Result<void, Error> SsTable::check_block_checksum() const {
  for (std::size_t i = 0; i < meta_.size(); ++i) {
    auto [start, end] = block_range(i);
    const utils::Slice b = data_.bytes().subspan(start, end - start);
    if (utils::checksum(b.first(b.size() - 4)) != utils::load_u32_le(b.data() + b.size() - 4)) {
      return base::Err(checksum_mismatch_error());
    }
  }
  return {};
}

base::Result<BlockPtr, Error> SsTable::read_block(std::size_t idx) const {
  // A binary search over unordered metas could pick the wrong block, so such a table yields no
  // blocks.
  if (!metas_ordered_ || idx >= meta_.size()) return base::Err(invalid());
  const BlockMeta& m = meta_[idx];
  auto [start, end] = block_range(idx);
  BASE_TRY(block, block::Block::try_decode(data_.slice(start, end), m.is_large, m.first_key,
                                           m.compression_type));
  // The metas steer every search; a block that disagrees with its meta
  // would hide entries, so it counts as undecodable.
  if (m.last_key && block->last_key() != *m.last_key) return base::Err(invalid());
  return block;
}

base::Result<BlockPtr, Error> SsTable::read_block_cached(std::size_t idx) const {
  return cache_->get_or_insert_with(idx, [&] { return read_block(idx); });
}

// Picks the last block whose first key is not above key. With first keys b, f, m, the key g gives
// block 1, and a, below them all, gives block 0. A key in the gap behind a block picks that block,
// so a scan may have to move on from it.
std::size_t SsTable::find_front_block_idx(KeyView key) const {
  auto it = std::partition_point(meta_.begin(), meta_.end(), [&](const BlockMeta& m) {
    return compare_keys(m.first_key, key) <= 0;
  });
  const auto count = static_cast<std::size_t>(it - meta_.begin());
  return count == 0 ? 0 : count - 1;
}

// Picks the first block whose last key is above key, or else the last block. With last keys d, h,
// p, the key e gives block 1, and so does d, though it ends block 0; new_scan() then steps back.
std::size_t SsTable::find_back_block_idx(KeyView key) const {
  auto it = std::partition_point(meta_.begin(), meta_.end(), [&](const BlockMeta& m) {
    return compare_keys(m.last_key_or_first(), key) <= 0;
  });
  const auto count = static_cast<std::size_t>(it - meta_.begin());
  return meta_.empty() ? 0 : std::min(count, meta_.size() - 1);
}

// No value means that this table does not know the key, while an empty value is a stored
// tombstone. MemKvStore::get() needs the difference to know when to stop.
base::Result<std::optional<Bytes>, Error> SsTable::get(KeyView key) const {
  if (meta_.empty() || compare_keys(key, first_key_) < 0 || compare_keys(key, last_key_) > 0) {
    return std::optional<Bytes>();
  }
  BASE_TRY(block, read_block_cached(find_front_block_idx(key)));
  const auto i = block->find(key);
  if (!i) return std::optional<Bytes>();
  const auto [start, end] = block->value_range(*i);
  return std::optional<Bytes>(block->data().slice(start, end));
}

base::Result<bool, Error> SsTable::contains_key(KeyView key) const {
  BASE_TRY(v, get(key));
  return v.has_value();
}

SsTableBuilder::SsTableBuilder(std::size_t block_size, CompressionType compression_type,
                               bool should_encode_none)
    : builder_(block_size),
      block_size_(block_size),
      compression_type_(compression_type),
      should_encode_none_(should_encode_none) {
  out_.insert(out_.end(), std::begin(kMagic), std::end(kMagic));
  out_.push_back(kSchemaVersion);
}

// Entries are written in call order, so callers pass keys in ascending order; read_block() refuses
// a table whose metas do not ascend.
void SsTableBuilder::add(KeyView key, KeyView value) {
  if (key.empty() || (value.empty() && !should_encode_none_)) return;
  // Metas store key lengths in 16 bits; a longer key would be written as a
  // table that does not read back.
  BASE_ASSERT(key.size() <= 0xffff, "sorted table key longer than 65535 bytes");
  // An empty first_key_ means the block has no entry yet, which works because empty keys are
  // turned away above.
  if (first_key_.empty()) first_key_.assign(key.begin(), key.end());
  if (builder_.add(key, value)) {
    last_key_.assign(key.begin(), key.end());
    return;
  }
  // The full block must go out before first_key_ changes, because its meta takes the key range
  // from first_key_ and last_key_.
  finish_current_block();
  first_key_.assign(key.begin(), key.end());
  BASE_ASSERT(builder_.add(key, value), "a fresh block refused its first entry");
  last_key_.assign(key.begin(), key.end());
}

void SsTableBuilder::finish_current_block() {
  if (builder_.is_empty()) return;
  block::BlockBuilder full = std::exchange(builder_, block::BlockBuilder(block_size_));
  add_new_block_inner(std::move(full).build());
}

// first_key_ and last_key_ must describe this block; they move into its meta and are left empty.
// The offset is taken before encode() appends to out_.
void SsTableBuilder::add_new_block_inner(const BlockPtr& block) {
  BASE_ASSERT(builder_.is_empty(), "appending a block over a block in progress");
  BlockMeta meta;
  meta.offset = out_.size();
  meta.compression_type = block->encode(out_, compression_type_);
  meta.is_large = block->is_large();
  meta.first_key = std::exchange(first_key_, {});
  Key last = std::exchange(last_key_, {});
  if (!meta.is_large) meta.last_key = std::move(last);
  meta_.push_back(std::move(meta));
}

void SsTableBuilder::add_new_block(const BlockPtr& block) {
  const std::size_t n = block->len();
  const std::size_t per_entry = block->is_large() ? 8 : 8 * n;
  // A block that fits beside the pending entries is added entry by entry, so small blocks join up.
  // With a block size of 4096, 1000 bytes pending and 2000 bytes in 10 entries, 1000 + 2000 + 80 =
  // 3080 is under the limit.
  bool one_by_one = builder_.estimated_size() + block->data().size() + per_entry < block_size_;
  if (!one_by_one && !should_encode_none_) {
    // One tombstone that must not be written is enough to send the block's entries through add(),
    // which drops empty values.
    for (std::size_t i = 0; i < n && !one_by_one; ++i) {
      auto [a, b] = block->value_range(i);
      one_by_one = a == b;
    }
  }
  if (one_by_one) {
    const utils::Slice data = block->data().bytes();
    for (std::size_t i = 0; i < n; ++i) {
      auto [a, b] = block->value_range(i);
      add(block->key_at(i), data.subspan(a, b - a));
    }
    return;
  }
  // Pending entries come before this block. Writing them uses up first_key_ and last_key_, so the
  // block's own keys are set afterwards.
  finish_current_block();
  first_key_ = block->first_key();
  last_key_ = block->last_key();
  add_new_block_inner(block);
}

SsTablePtr SsTableBuilder::build() && {
  finish_current_block();
  const std::size_t meta_offset = out_.size();
  BASE_ASSERT(meta_offset <= 0xffffffffu, "sorted table larger than 4 GiB");
  utils::put_u32_le(out_, static_cast<std::uint32_t>(meta_.size()));
  // The sum starts after the block count, the same range that import_all_with() checks.
  const std::size_t metas_start = out_.size();
  for (const BlockMeta& m : meta_) {
    utils::put_u32_le(out_, static_cast<std::uint32_t>(m.offset));
    utils::put_u16_le(out_, static_cast<std::uint16_t>(m.first_key.size()));
    out_.insert(out_.end(), m.first_key.begin(), m.first_key.end());
    out_.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(m.compression_type) |
                                             (m.is_large ? 0x80 : 0)));
    if (!m.is_large) {
      utils::put_u16_le(out_, static_cast<std::uint16_t>(m.last_key->size()));
      out_.insert(out_.end(), m.last_key->begin(), m.last_key->end());
    }
  }
  const std::uint32_t sum =
      utils::checksum(utils::Slice(out_.data() + metas_start, out_.size() - metas_start));
  utils::put_u32_le(out_, sum);
  utils::put_u32_le(out_, static_cast<std::uint32_t>(meta_offset));
  return std::make_shared<const SsTable>(Bytes::from_bytes(out_), std::move(meta_), meta_offset);
}

base::Result<SsTableIter, Error> SsTableIter::new_scan(SsTablePtr table, const Bound& start,
                                                       const Bound& end) {
  SsTableIter it;
  it.table_ = std::move(table);
  const std::size_t n = it.table_->block_count();
  if (n == 0 || !range_can_hold_keys(start, end)) return it;
  const std::size_t front = start.is_bounded() ? it.table_->find_front_block_idx(start.key) : 0;
  const std::size_t back = end.is_bounded() ? it.table_->find_back_block_idx(end.key) : n - 1;
  if (back < front) return it;
  it.next_block_idx_ = static_cast<std::int64_t>(front);
  it.back_block_idx_ = static_cast<std::int64_t>(back);
  BASE_TRY(front_block, it.table_->read_block_cached(front));
  it.front_.emplace(start.is_bounded() ? block::BlockIter::new_seek_to_key(front_block, start.key)
                                       : block::BlockIter(front_block));
  // Ends that share a block share front_ as well. back_ is set only while they are on different
  // blocks, so no entry comes out twice.
  if (front == back) {
    if (end.is_bounded()) it.front_->back_to_key(end.key);
  } else {
    BASE_TRY(back_block, it.table_->read_block_cached(back));
    it.back_.emplace(end.is_bounded() ? block::BlockIter::new_back_to_key(back_block, end.key)
                                      : block::BlockIter(back_block));
  }
  while (!it.has_next() && it.next_block_idx_ < it.back_block_idx_) BASE_TRY_VOID(it.step_front());
  while (!it.has_next_back() && it.next_block_idx_ < it.back_block_idx_) BASE_TRY_VOID(it.step_back());
  // An excluded key is dropped here, after used-up blocks were skipped, when next_key() is the
  // scan's real first entry. Over b, c, d with b and d excluded, c remains.
  if (start.kind == Bound::Kind::Excluded && it.has_next() &&
      compare_keys(it.next_key(), start.key) == 0) {
    BASE_TRY_VOID(it.step_front());
  }
  if (end.kind == Bound::Kind::Excluded && it.has_next_back() &&
      compare_keys(it.next_back_key(), end.key) == 0) {
    BASE_TRY_VOID(it.step_back());
  }
  return it;
}

// Keeps the error so that later steps return it instead of going on past a block that was not
// read.
base::Result<void, Error> SsTableIter::fail(Error e) {
  error_ = e;
  return base::Err(std::move(e));
}

base::Result<void, Error> SsTableIter::skip_exhausted_front() {
  while (!front_->has_next()) {
    ++next_block_idx_;
    if (next_block_idx_ > back_block_idx_) return {};
    if (next_block_idx_ == back_block_idx_) {
      // The ends meet, and front_ takes over what is left in back_. Reading the block anew would
      // bring back entries already taken from the back.
      if (back_) {
        front_ = std::move(back_);
        back_.reset();
      }
      return {};
    }
    auto b = table_->read_block_cached(static_cast<std::size_t>(next_block_idx_));
    if (!b) return fail(b.error());
    front_.emplace(*b);
  }
  return {};
}

base::Result<void, Error> SsTableIter::step_front() {
  if (error_) return base::Err(*error_);
  if (!front_) return {};
  front_->advance_front();
  return skip_exhausted_front();
}

base::Result<void, Error> SsTableIter::step_back() {
  if (error_) return base::Err(*error_);
  if (!front_) return {};
  back()->advance_back();
  while (!back()->has_next_back()) {
    --back_block_idx_;
    if (back_block_idx_ < next_block_idx_) return {};
    if (back_block_idx_ == next_block_idx_) {
      // The ends meet from the other side: front_ holds what is left of the block and now serves
      // both.
      back_.reset();
      return {};
    }
    auto b = table_->read_block_cached(static_cast<std::size_t>(back_block_idx_));
    if (!b) return fail(b.error());
    back_.emplace(*b);
  }
  return {};
}

// Leaves the front block even if entries remain, unlike step_front(), which moves on once the
// block is used up.
base::Result<void, Error> SsTableIter::next_block() {
  if (error_) return base::Err(*error_);
  if (!front_) return {};
  ++next_block_idx_;
  if (next_block_idx_ > back_block_idx_) {
    front_->finish();
    return {};
  }
  if (next_block_idx_ == back_block_idx_ && back_) {
    front_ = std::move(back_);
    back_.reset();
    return {};
  }
  auto b = table_->read_block_cached(static_cast<std::size_t>(next_block_idx_));
  if (!b) return fail(b.error());
  front_.emplace(*b);
  return skip_exhausted_front();
}

// Packs keys one after another into a shared chunk. New bytes go behind the used length, so keys
// handed out earlier do not change, and each keeps its chunk alive. With 4090 of 4096 bytes used,
// a 10-byte key starts a new chunk; a key longer than 4096 bytes gets a chunk of its own size.
Bytes SsTableIter::copy_key(const Key& key) {
  constexpr std::size_t kChunk = 4096;
  if (!keys_ || keys_->capacity() - keys_->len() < key.size()) {
    keys_ = std::make_shared<base::BytesChunk>(std::max(kChunk, key.size()));
  }
  const std::size_t at = keys_->len();
  if (!key.empty()) std::memcpy(keys_->data() + at, key.data(), key.size());
  keys_->set_len(at + key.size());
  return Bytes(keys_, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(at + key.size()));
}

base::Result<std::optional<KvEntry>, Error> SsTableIter::next() {
  if (error_) return base::Err(*error_);
  if (!has_next()) return std::optional<KvEntry>();
  // The entry is built before the step, which may replace front_ and with it the block being read.
  KvEntry e{copy_key(front_->next_curr_key()), *front_->peek_next_curr_value()};
  BASE_TRY_VOID(step_front());
  return std::optional<KvEntry>(std::move(e));
}

base::Result<std::optional<KvEntry>, Error> SsTableIter::next_back() {
  if (error_) return base::Err(*error_);
  if (!has_next_back()) return std::optional<KvEntry>();
  KvEntry e{copy_key(back()->next_back_curr_key()), *back()->peek_back_curr_value()};
  BASE_TRY_VOID(step_back());
  return std::optional<KvEntry>(std::move(e));
}

}  // namespace mavo_kv_store::sstable
