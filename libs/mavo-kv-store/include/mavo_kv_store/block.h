#pragma once
// One block of a sorted table: entries in ascending key order, keys after the
// first stored as a prefix length shared with the first key plus a suffix.
// A value too large for a normal block stands alone in a large block.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "mavo_kv_store/compress.h"
#include "mavo_kv_store/error.h"
#include "mavo_kv_store/types.h"

namespace mavo_kv_store::block {

using compress::CompressionType;

inline constexpr std::size_t kMaxEntryData = 65535;
inline constexpr std::size_t kMaxEntries = 65535;

struct NormalBlock {
  Bytes data;                          // entry data, at most 65,535 bytes
  std::vector<std::uint16_t> offsets;  // one per entry, offsets[0] == 0
  Key first_key;

  static base::Result<void, Error> validate_decoded_data(KeyView data,
                                                         std::span<const std::uint16_t> offsets,
                                                         KeyView first_key);
};

struct LargeBlock {
  Bytes value;
  Key key;
};

// The exact bytes a block occupied in a table (payload and checksum).
struct StoredForm {
  Bytes bytes;
  CompressionType compression;
};

class Block {
 public:
  explicit Block(NormalBlock b) : kind_(std::move(b)) {}
  explicit Block(LargeBlock b) : kind_(std::move(b)) {}

  static base::Result<std::shared_ptr<const Block>, Error> try_decode(
      const Bytes& stored, bool is_large, Key first_key, CompressionType compression);

  bool is_large() const { return std::holds_alternative<LargeBlock>(kind_); }
  const NormalBlock* normal() const { return std::get_if<NormalBlock>(&kind_); }
  const LargeBlock* large() const { return std::get_if<LargeBlock>(&kind_); }
  // Entry data of a normal block, the value of a large one.
  const Bytes& data() const;
  const Key& first_key() const;
  std::size_t len() const;  // entry count
  Key last_key() const;
  const std::optional<StoredForm>& stored_form() const { return stored_; }

  // Appends the stored block and returns the compression actually used.
  CompressionType encode(std::vector<std::uint8_t>& out, CompressionType requested) const;

  // Entry i (below len()): its key rebuilt, and its value's range in data().
  Key key_at(std::size_t i) const;
  void key_into(std::size_t i, Key& out) const;
  std::pair<std::size_t, std::size_t> value_range(std::size_t i) const;
  int compare_key_at(std::size_t i, KeyView key) const;
  // The entry holding exactly this key, found as a seek finds it, with no
  // key rebuilt on the way.
  std::optional<std::size_t> find(KeyView key) const;

 private:
  std::variant<NormalBlock, LargeBlock> kind_;
  std::optional<StoredForm> stored_;
};

using BlockPtr = std::shared_ptr<const Block>;

class BlockBuilder {
 public:
  explicit BlockBuilder(std::size_t block_size) : block_size_(block_size) {}

  // False, with nothing changed, when the entry does not fit.
  bool add(KeyView key, KeyView value);
  bool is_empty() const { return first_key_.empty(); }
  std::size_t estimated_size() const;
  BlockPtr build() &&;

 private:
  std::vector<std::uint8_t> data_;
  std::vector<std::uint16_t> offsets_;
  Key first_key_;
  std::size_t block_size_;
  bool is_large_ = false;
};

// Walks one block from both ends. An end at no entry holds an empty key.
class BlockIter {
 public:
  explicit BlockIter(BlockPtr block);  // front at the first entry, back at the last
  static BlockIter new_seek_to_key(BlockPtr block, KeyView key);
  static BlockIter new_back_to_key(BlockPtr block, KeyView key);

  void seek_to_idx(std::int64_t i);
  void back_to_idx(std::int64_t i);
  void seek_to_key(KeyView key);
  void back_to_key(KeyView key);

  bool has_next() const { return !front_.key.empty() && front_.idx <= back_.idx; }
  bool has_next_back() const { return !back_.key.empty() && back_.idx >= front_.idx; }
  const Key& next_curr_key() const { return front_.key; }
  const Key& next_back_curr_key() const { return back_.key; }
  std::int64_t front_idx() const { return front_.idx; }
  std::int64_t back_idx() const { return back_.idx; }
  std::optional<Bytes> peek_next_curr_value() const;
  std::optional<Bytes> peek_back_curr_value() const;

  std::optional<KvEntry> next();
  std::optional<KvEntry> next_back();
  // Moves an end one entry on without yielding.
  void advance_front();
  void advance_back();
  void finish();

  const BlockPtr& block() const { return block_; }

 private:
  struct Cursor {
    std::int64_t idx = 0;
    Key key;
    std::size_t value_start = 0;
    std::size_t value_end = 0;
  };
  void load(Cursor& c, std::int64_t i);

  BlockPtr block_;
  Cursor front_;
  Cursor back_;
};

}  // namespace mavo_kv_store::block
