/*
 * Orders keys bytewise and packs sorted entries into blocks that are written, read back and walked
 * from both ends. A normal block stores its first key apart and gives each later key as a count of
 * bytes shared with that first key plus a suffix, while a value too big for that sits alone in a
 * large block. BlockBuilder gathers entries, Block::encode turns the result into stored bytes with
 * a checksum, and Block::try_decode rebuilds a Block from them. Lookups and BlockIter then trust
 * offsets and lengths without checking them again, so the checks made during decoding must cover
 * whatever they read.
 */
#include "mavo_kv_store/block.h"

#include <algorithm>
#include <cstring>

#include "base/panic.h"
#include "mavo_kv_store/utils.h"

namespace mavo_kv_store {

int compare_keys(KeyView a, KeyView b) {
  const std::size_t n = std::min(a.size(), b.size());
  // An empty span may carry a null pointer, which memcmp must not be given even for zero bytes.
  if (n > 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    // Reduced to -1 or 1, since memcmp promises only the sign.
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool range_can_hold_keys(const Bound& start, const Bound& end) {
  if (!start.is_bounded() || !end.is_bounded()) return true;
  const int c = compare_keys(start.key, end.key);
  // Distinct keys in ascending order count as a possible range even with both ends excluded;
  // whether a key lies between them is not known here.
  if (c != 0) return c < 0;
  return start.kind == Bound::Kind::Included && end.kind == Bound::Kind::Included;
}

}  // namespace mavo_kv_store

namespace mavo_kv_store::block {

namespace {

Error invalid() { return decode_error("Invalid bytes"); }

// Bytes a key shares with the first key, as stored: a key that merely
// extends (or is extended by) the first key within the first 255 bytes is
// stored whole.
std::size_t common_prefix(KeyView first, KeyView key) {
  // With first key "abc", "abd" gives 2, but "abcd" matches all of "abc" and gives 0, so its four
  // bytes are stored whole. The count stops at 255 because it is stored in one byte.
  const std::size_t n = std::min(first.size(), key.size());
  std::size_t i = 0;
  while (i < n && i < 255 && first[i] == key[i]) ++i;
  if (i == n && i < 255) return 0;
  return i;
}

Bytes to_bytes(std::vector<std::uint8_t>&& v) {
  // One copy into a shared chunk; slices then share it.
  return Bytes::from_bytes(v);
}

}  // namespace

// Walks the entries once, rebuilding each key, so that later reads can follow offsets and lengths
// unchecked. Entry 0 has no header: its key is first_key and its value starts at offset 0.
base::Result<void, Error> NormalBlock::validate_decoded_data(KeyView data,
                                                            std::span<const std::uint16_t> offsets,
                                                            KeyView first_key) {
  const std::size_t end_of_data = data.size();
  if (offsets.empty() || offsets[0] != 0) return base::Err(invalid());
  if (offsets.size() > 1 && offsets[1] > end_of_data) return base::Err(invalid());
  Key prev(first_key.begin(), first_key.end());
  Key key;
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    const std::size_t start = offsets[i];
    const std::size_t end = i + 1 < offsets.size() ? offsets[i + 1] : end_of_data;
    // An entry needs at least its three header bytes: one for the shared count, two for the suffix
    // length. An empty value is accepted, as the suffix may end exactly at `end`.
    if (start < offsets[i - 1] || end < start || end > end_of_data || start + 3 > end) {
      return base::Err(invalid());
    }
    const std::size_t common = data[start];
    const std::size_t suffix_len = utils::load_u16_le(data.data() + start + 1);
    if (common > first_key.size() || start + 3 + suffix_len > end) return base::Err(invalid());
    key.assign(first_key.begin(), first_key.begin() + static_cast<std::ptrdiff_t>(common));
    key.insert(key.end(), data.begin() + static_cast<std::ptrdiff_t>(start + 3),
               data.begin() + static_cast<std::ptrdiff_t>(start + 3 + suffix_len));
    // Keys must strictly ascend, which also rules out duplicates; the binary searches in find and
    // BlockIter depend on it.
    if (key.empty() || compare_keys(key, prev) <= 0) return base::Err(invalid());
    std::swap(prev, key);
  }
  return {};
}

// The buffer that value_range's positions refer to. For a normal block it ends before the offset
// list.
const Bytes& Block::data() const {
  if (auto* n = normal()) return n->data;
  return large()->value;
}

const Key& Block::first_key() const {
  if (auto* n = normal()) return n->first_key;
  return large()->key;
}

std::size_t Block::len() const {
  if (auto* n = normal()) return n->offsets.size();
  return 1;
}

// Needs a block with at least one entry, because the index is the entry count minus one.
Key Block::last_key() const {
  if (auto* n = normal()) return key_at(n->offsets.size() - 1);
  return large()->key;
}

Key Block::key_at(std::size_t i) const {
  Key key;
  key_into(i, key);
  return key;
}

// Overwrites `out` instead of returning a new key, so a cursor that steps through a block can
// reuse its allocation.
void Block::key_into(std::size_t i, Key& out) const {
  const NormalBlock* n = normal();
  if (n == nullptr || i == 0) {
    out.assign(first_key().begin(), first_key().end());
    return;
  }
  const std::uint8_t* p = n->data.data() + n->offsets[i];
  const std::size_t common = p[0];
  const std::size_t suffix_len = utils::load_u16_le(p + 1);
  out.assign(n->first_key.begin(), n->first_key.begin() + static_cast<std::ptrdiff_t>(common));
  out.insert(out.end(), p + 3, p + 3 + suffix_len);
}

int Block::compare_key_at(std::size_t i, KeyView key) const {
  const NormalBlock* n = normal();
  if (n == nullptr || i == 0) return compare_keys(first_key(), key);
  const std::uint8_t* p = n->data.data() + n->offsets[i];
  const std::size_t common = p[0];
  const std::size_t suffix_len = utils::load_u16_le(p + 1);
  // Compare the shared prefix, then the suffix, without building the key.
  const std::size_t head = std::min(common, key.size());
  if (head > 0) {
    const int c = std::memcmp(n->first_key.data(), key.data(), head);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  // The whole of `key` matched inside the shared prefix. If the entry has bytes beyond that, it is
  // the longer key and sorts after: an entry "apply" sharing 3 bytes with "apple", compared with
  // "ap", gives 1.
  if (key.size() <= common) return common == key.size() && suffix_len == 0 ? 0 : 1;
  return compare_keys(KeyView(p + 3, suffix_len), key.subspan(common));
}

std::optional<std::size_t> Block::find(KeyView key) const {
  std::size_t lo = 0;
  std::size_t hi = len();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const int c = compare_key_at(mid, key);
    if (c == 0) return mid;
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return std::nullopt;
}

// A value has no stored length: it runs from the end of its suffix to the next entry's offset, or
// to the end of the data for the last entry.
std::pair<std::size_t, std::size_t> Block::value_range(std::size_t i) const {
  const NormalBlock* n = normal();
  if (n == nullptr) return {0, large()->value.size()};
  const std::size_t end = i + 1 < n->offsets.size() ? n->offsets[i + 1] : n->data.size();
  if (i == 0) return {0, end};
  const std::uint8_t* p = n->data.data() + n->offsets[i];
  return {n->offsets[i] + 3 + utils::load_u16_le(p + 1), end};
}

CompressionType Block::encode(std::vector<std::uint8_t>& out, CompressionType requested) const {
  // The kept bytes already end in their checksum, so they are copied whole and nothing is
  // appended.
  if (stored_ && stored_->compression == requested) {
    auto b = stored_->bytes.bytes();
    out.insert(out.end(), b.begin(), b.end());
    return requested;
  }
  std::vector<std::uint8_t> payload;
  KeyView plain;
  if (const NormalBlock* n = normal()) {
    payload.reserve(n->data.size() + 2 * n->offsets.size() + 2);
    auto d = n->data.bytes();
    payload.insert(payload.end(), d.begin(), d.end());
    for (std::uint16_t off : n->offsets) utils::put_u16_le(payload, off);
    utils::put_u16_le(payload, static_cast<std::uint16_t>(n->offsets.size()));
    plain = payload;
  } else {
    plain = large()->value.bytes();
    // Past what a reader will inflate, a value is kept as it is.
    if (plain.size() > compress::kMaxLargeValue) requested = CompressionType::None;
  }
  // `out` may already hold earlier blocks, so the size test, the rollback and the checksum all
  // work from this position.
  const std::size_t start = out.size();
  CompressionType used = requested;
  compress::compress(out, plain, requested);
  // If 100 plain bytes become a 112-byte frame, the frame is cut off and the 100 bytes are stored
  // instead. The caller must record the returned type, not the one it asked for, since the block's
  // bytes don't say which was used.
  if (requested == CompressionType::LZ4 && out.size() - start > plain.size()) {
    out.resize(start);
    out.insert(out.end(), plain.begin(), plain.end());
    used = CompressionType::None;
  }
  // Covers the bytes as stored, after compression, so it can be checked without inflating them.
  utils::put_u32_le(out, utils::checksum(KeyView(out.data() + start, out.size() - start)));
  return used;
}

base::Result<BlockPtr, Error> Block::try_decode(const Bytes& stored, bool is_large, Key first_key,
                                                CompressionType compression) {
  if (first_key.empty() || stored.size() < 4) return base::Err(invalid());
  // The last four bytes are the checksum from encode. They are dropped here without being
  // compared.
  const Bytes compressed = stored.slice(0, stored.size() - 4);
  Bytes payload;
  if (compression == CompressionType::None) {
    payload = compressed;  // no copy: the table's buffer is the payload
  } else {
    BASE_TRY(plain, compress::decompress_to_bytes(compressed.bytes(), compression,
                                                  is_large ? compress::kMaxLargeValue
                                                           : compress::kMaxNormalPayload));
    payload = std::move(plain);
  }
  std::shared_ptr<Block> block;
  if (is_large) {
    block = std::make_shared<Block>(LargeBlock{payload, std::move(first_key)});
  } else {
    const std::size_t len = payload.size();
    if (len <= 1) return base::Err(invalid());
    // The payload is read from its end: the count comes last, with the offsets before it. For 30
    // bytes and a count of 3, the offsets take 6 bytes and the entry data ends at 30 - 6 - 2 = 22.
    const std::size_t count = utils::load_u16_le(payload.data() + len - 2);
    if (count == 0 || 2 * count + 2 > len) return base::Err(invalid());
    const std::size_t end_of_data = len - 2 * count - 2;
    if (end_of_data > kMaxEntryData) return base::Err(invalid());
    std::vector<std::uint16_t> offsets(count);
    for (std::size_t i = 0; i < count; ++i) {
      offsets[i] = utils::load_u16_le(payload.data() + end_of_data + 2 * i);
    }
    Bytes data = payload.slice(0, end_of_data);
    BASE_TRY_VOID(NormalBlock::validate_decoded_data(data.bytes(), offsets, first_key));
    block = std::make_shared<Block>(NormalBlock{std::move(data), std::move(offsets), std::move(first_key)});
  }
  // Keeps the stored bytes, checksum included, so that encode can copy them when asked for the
  // same compression.
  block->stored_ = StoredForm{stored, compression};
  return BlockPtr(std::move(block));
}

std::size_t BlockBuilder::estimated_size() const {
  if (is_large_) return data_.size();
  // Two bytes per offset, plus two for the count and four for the checksum: 100 data bytes in 4
  // entries give 114. Compression is not taken into account.
  return data_.size() + 2 * offsets_.size() + 6;
}

// Returns false and changes nothing when the key is empty or the entry does not fit. Key order is
// not checked, so the caller must add keys in strictly ascending order or the encoded block will
// be refused by try_decode.
bool BlockBuilder::add(KeyView key, KeyView value) {
  if (key.empty()) return false;
  if (first_key_.empty()) {
    first_key_.assign(key.begin(), key.end());
    data_.assign(value.begin(), value.end());
    // The first entry is accepted whatever its size; an oversized value makes the block large, and
    // each later add is then refused. A value of exactly block_size_ bytes can still be normal.
    if (value.size() > kMaxEntryData || value.size() > block_size_) {
      is_large_ = true;
    } else {
      offsets_.push_back(0);
    }
    return true;
  }
  if (is_large_ || offsets_.size() > kMaxEntries - 1) return false;
  const std::size_t common = common_prefix(first_key_, key);
  const std::size_t suffix = key.size() - common;
  const std::size_t grow = 3 + suffix + value.size();
  // Tested before anything is appended, and it also keeps the offset and suffix length within
  // their two-byte fields. With first key "user:1", adding "user:27" with a 10-byte value grows
  // the data by 3 + 2 + 10 = 15.
  if (data_.size() + grow > kMaxEntryData || estimated_size() + grow > block_size_) return false;
  offsets_.push_back(static_cast<std::uint16_t>(data_.size()));
  data_.push_back(static_cast<std::uint8_t>(common));
  utils::put_u16_le(data_, static_cast<std::uint16_t>(suffix));
  data_.insert(data_.end(), key.begin() + static_cast<std::ptrdiff_t>(common), key.end());
  data_.insert(data_.end(), value.begin(), value.end());
  return true;
}

BlockPtr BlockBuilder::build() && {
  if (is_large_) return std::make_shared<const Block>(LargeBlock{to_bytes(std::move(data_)), std::move(first_key_)});
  return std::make_shared<const Block>(
      NormalBlock{to_bytes(std::move(data_)), std::move(offsets_), std::move(first_key_)});
}

// Both cursors are inclusive and start on the first and last entry. The iterator is used up once
// the front index passes the back index.
BlockIter::BlockIter(BlockPtr block) : block_(std::move(block)) {
  seek_to_idx(0);
  back_to_idx(static_cast<std::int64_t>(block_->len()) - 1);
}

BlockIter BlockIter::new_seek_to_key(BlockPtr block, KeyView key) {
  BlockIter it(std::move(block));
  it.seek_to_key(key);
  return it;
}

BlockIter BlockIter::new_back_to_key(BlockPtr block, KeyView key) {
  BlockIter it(std::move(block));
  it.back_to_key(key);
  return it;
}

void BlockIter::load(Cursor& c, std::int64_t i) {
  c.idx = i;
  // Positions outside the block are legal and mean "no entry": the length for a front past the
  // end, -1 for a back before the start.
  if (i < 0 || i >= static_cast<std::int64_t>(block_->len())) {
    c.key.clear();
    c.value_start = c.value_end = 0;
    return;
  }
  const auto idx = static_cast<std::size_t>(i);
  block_->key_into(idx, c.key);
  std::tie(c.value_start, c.value_end) = block_->value_range(idx);
}

void BlockIter::seek_to_idx(std::int64_t i) { load(front_, i); }
void BlockIter::back_to_idx(std::int64_t i) { load(back_, i); }

// Puts the front on the first entry whose key is not below `key`. Among keys b, d, f, seeking c
// gives index 1, and seeking g gives 3, which is past the end.
void BlockIter::seek_to_key(KeyView key) {
  if (block_->is_large()) {
    seek_to_idx(compare_keys(key, block_->first_key()) <= 0 ? 0 : 1);
    return;
  }
  std::size_t lo = 0;
  std::size_t hi = block_->len();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const int c = block_->compare_key_at(mid, key);
    if (c == 0) {
      lo = mid;
      break;
    }
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  seek_to_idx(static_cast<std::int64_t>(lo));
}

// Puts the back on the last entry whose key is not above `key`: among b, d, f, key e gives index
// 1. The search starts at the front cursor, so position the front first; if nothing from there on
// qualifies, the back lands just before it.
void BlockIter::back_to_key(KeyView key) {
  if (block_->is_large()) {
    back_to_idx(compare_keys(key, block_->first_key()) >= 0 ? 0 : -1);
    return;
  }
  auto lo = static_cast<std::size_t>(std::max<std::int64_t>(front_.idx, 0));
  std::size_t hi = block_->len();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (block_->compare_key_at(mid, key) <= 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  back_to_idx(static_cast<std::int64_t>(lo) - 1);
}

std::optional<Bytes> BlockIter::peek_next_curr_value() const {
  if (!has_next()) return std::nullopt;
  return block_->data().slice(front_.value_start, front_.value_end);
}

std::optional<Bytes> BlockIter::peek_back_curr_value() const {
  if (!has_next_back()) return std::nullopt;
  return block_->data().slice(back_.value_start, back_.value_end);
}

void BlockIter::advance_front() {
  const std::int64_t i = front_.idx + 1;
  // The other end has already yielded this entry, so the cursor is emptied rather than loaded;
  // otherwise one entry could come out of both ends.
  if (i > back_.idx) {
    front_.idx = i;
    front_.key.clear();
    front_.value_start = front_.value_end = 0;
  } else {
    load(front_, i);
  }
}

void BlockIter::advance_back() {
  const std::int64_t i = back_.idx - 1;
  if (i < 0 || i < front_.idx) {
    back_.idx = i;
    back_.key.clear();
    back_.value_start = back_.value_end = 0;
  } else {
    load(back_, i);
  }
}

std::optional<KvEntry> BlockIter::next() {
  if (!has_next()) return std::nullopt;
  // The entry is built before advancing because that overwrites the cursor's key. The key is
  // copied, while the value is a slice of the block's data.
  KvEntry e{Bytes::from_bytes(front_.key), block_->data().slice(front_.value_start, front_.value_end)};
  advance_front();
  return e;
}

std::optional<KvEntry> BlockIter::next_back() {
  if (!has_next_back()) return std::nullopt;
  KvEntry e{Bytes::from_bytes(back_.key), block_->data().slice(back_.value_start, back_.value_end)};
  advance_back();
  return e;
}

// Crosses the cursors, front past the end and back before the start, so neither end has anything
// left.
void BlockIter::finish() {
  load(front_, static_cast<std::int64_t>(block_->len()));
  load(back_, -1);
}

}  // namespace mavo_kv_store::block
