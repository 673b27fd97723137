#pragma once
// The memory store: an ordered table of recent writes over zero or more
// immutable sorted tables. Newer data hides older: the mem table wins over
// every table, a later table over an earlier one. An empty value is a
// tombstone: the key reads as absent wherever it is found.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "mavo_kv_store/iter.h"
#include "mavo_kv_store/sstable.h"
#include "mavo_kv_store/types.h"

namespace mavo_kv_store::mem_store {

using compress::CompressionType;
using MemTable = std::map<Bytes, Bytes, KeyLess>;

// Merges a mem-table range with the merged scan of the tables, from either
// end. It borrows the store it came from.
class MemStoreIterator {
 public:
  MemStoreIterator(MemTable::const_iterator begin, MemTable::const_iterator end,
                   iter::MergeIterator tables, bool skip_empty);

  base::Result<std::optional<KvEntry>, Error> next();
  base::Result<std::optional<KvEntry>, Error> next_back();

 private:
  std::optional<KvEntry> take_mem_front();
  std::optional<KvEntry> take_mem_back();
  // next (false) and next_back (true), which mirror each other.
  template <bool Back>
  base::Result<std::optional<KvEntry>, Error> step();

  MemTable::const_iterator mem_front_;
  MemTable::const_iterator mem_back_;  // one past the last unread mem entry
  iter::MergeIterator tables_;
  std::optional<KvEntry> front_mem_;
  std::optional<KvEntry> back_mem_;
  std::optional<KvEntry> front_table_;
  std::optional<KvEntry> back_table_;
  bool skip_empty_;
  std::optional<Error> error_;  // a failed scan stays failed
};

class MemKvStore {
 public:
  MemKvStore(std::size_t block_size, CompressionType compression_type, bool should_encode_none);
  MemKvStore(const MemKvStore&) = delete;
  MemKvStore(MemKvStore&&) = default;
  MemKvStore& operator=(MemKvStore&&) = default;

  // Reads fail only when a stored block turns out not to decode.
  base::Result<std::optional<Bytes>, Error> get(KeyView key) const;
  void set(KeyView key, Bytes value);
  base::Result<bool, Error> compare_and_swap(KeyView key, const std::optional<Bytes>& expected,
                                             Bytes new_value);
  void remove(KeyView key);
  base::Result<bool, Error> contains_key(KeyView key) const;
  base::Result<MemStoreIterator, Error> scan(const Bound& start, const Bound& end) const;
  base::Result<std::size_t, Error> len() const;
  base::Result<bool, Error> is_empty() const;
  std::size_t size() const;
  // Merges everything into one table and returns its bytes (empty when no
  // entry survives, leaving the store as it was).
  base::Result<Bytes, Error> export_all();
  // On failure: the error's display text, the store unchanged.
  base::Result<void, std::string> import_all(const Bytes& bytes);
  base::Result<void, std::string> import_all_unchecked(const Bytes& bytes);
  // Later writes to either store never show in the other.
  MemKvStore clone_store() const;
  std::string debug_string() const;

  const MemTable& mem_table() const { return mem_table_; }
  const std::vector<sstable::SsTablePtr>& ss_table() const { return ss_table_; }

 private:
  base::Result<void, std::string> import_with(const Bytes& bytes, bool check_checksums);
  MemStoreIterator iter_over(MemTable::const_iterator begin, MemTable::const_iterator end,
                             iter::MergeIterator tables, bool skip_empty) const;
  base::Result<iter::MergeIterator, Error> table_stream(const Bound& start, const Bound& end) const;
  base::Result<Bytes, Error> export_with_encoded_block();
  Bytes finish_export(sstable::SsTableBuilder&& builder);

  MemTable mem_table_;
  std::vector<sstable::SsTablePtr> ss_table_;  // oldest first
  std::size_t block_size_;
  CompressionType compression_type_;
  bool should_encode_none_;
};

}  // namespace mavo_kv_store::mem_store
