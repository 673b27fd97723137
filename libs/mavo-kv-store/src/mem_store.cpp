/*
 * Keeps an ordered key-value map in memory over a stack of immutable sorted tables and merges the
 * two for reads, scans and export. Writes go to the map, and an import pushes a table onto the
 * stack. A lookup asks the map, then the tables from newest to oldest, and the first hit decides.
 * An empty value is a tombstone: it hides older values of its key and reads as absent. Export
 * writes the merged entries into one new table, which replaces map and stack unless nothing was
 * left to write.
 */
#include "mavo_kv_store/mem_store.h"

#include <fmt/format.h>

#include <limits>

#include "base/log.h"

namespace mavo_kv_store::mem_store {

namespace {

// Comparing against the maximum minus b keeps the test itself from wrapping.
std::size_t sat_add(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max()
                                                         : a + b;
}

KvEntry mem_entry(const MemTable::value_type& kv) { return KvEntry{kv.first, kv.second}; }

std::string hex(KeyView b) {
  std::string s;
  for (std::uint8_t c : b) s += fmt::format("{:02x}", c);
  return s;
}

}  // namespace

// Both ends read one entry ahead from the same shrinking range. The front goes first, so a single
// map entry lands in front_mem_, and step() lets the back borrow it.
MemStoreIterator::MemStoreIterator(MemTable::const_iterator begin, MemTable::const_iterator end,
                                   iter::MergeIterator tables, bool skip_empty)
    : mem_front_(begin), mem_back_(end), tables_(std::move(tables)), skip_empty_(skip_empty) {
  front_mem_ = take_mem_front();
  back_mem_ = take_mem_back();
}

std::optional<KvEntry> MemStoreIterator::take_mem_front() {
  if (mem_front_ == mem_back_) return std::nullopt;
  return mem_entry(*mem_front_++);
}

std::optional<KvEntry> MemStoreIterator::take_mem_back() {
  if (mem_front_ == mem_back_) return std::nullopt;
  return mem_entry(*--mem_back_);
}

// Each end holds one entry from the map and one from the tables and hands out the nearer key; the
// other waits for the next call. With b in the map and a, b, c in the tables, the front yields a,
// the map's b, then c.
template <bool Back>
base::Result<std::optional<KvEntry>, Error> MemStoreIterator::step() {
  // A table error is final: later calls return it again instead of going on with a merge that
  // lacks entries.
  if (error_) return base::Err(*error_);
  std::optional<KvEntry>& table = Back ? back_table_ : front_table_;
  std::optional<KvEntry>& mem = Back ? back_mem_ : front_mem_;
  std::optional<KvEntry>& other_mem = Back ? front_mem_ : back_mem_;
  auto take_mem = [this] { return Back ? take_mem_back() : take_mem_front(); };
  for (;;) {
    if (!table) {
      auto t = Back ? tables_.next_back() : tables_.next();
      if (!t) {
        error_ = t.error();
        return base::Err(t.error());
      }
      table = std::move(*t);
    }
    // When the range is used up, the last map entry may sit in the other end's slot. The exchange
    // empties that slot, so the entry comes out once.
    if (!mem && other_mem) mem = std::exchange(other_mem, std::nullopt);
    std::optional<KvEntry> out;
    if (mem && table) {
      const int c = compare_keys(view(mem->key), view(table->key));
      if (c == 0) table.reset();  // the mem entry hides it
      if (Back ? c >= 0 : c <= 0) {
        out = std::exchange(mem, take_mem());
      } else {
        out = std::exchange(table, std::nullopt);
      }
    } else if (mem) {
      out = std::exchange(mem, take_mem());
    } else if (table) {
      out = std::exchange(table, std::nullopt);
    } else {
      return std::optional<KvEntry>();
    }
    // By now a tombstone has hidden the older entries of its key, so it can be dropped.
    if (skip_empty_ && out->value.empty()) continue;
    return out;
  }
}

base::Result<std::optional<KvEntry>, Error> MemStoreIterator::next() { return step<false>(); }

base::Result<std::optional<KvEntry>, Error> MemStoreIterator::next_back() { return step<true>(); }

MemKvStore::MemKvStore(std::size_t block_size, CompressionType compression_type,
                       bool should_encode_none)
    : block_size_(block_size),
      compression_type_(compression_type),
      should_encode_none_(should_encode_none) {}

// The first place that knows the key decides. An empty value there ends the search, so an older
// table cannot bring a deleted key back.
base::Result<std::optional<Bytes>, Error> MemKvStore::get(KeyView key) const {
  if (auto it = mem_table_.find(key); it != mem_table_.end()) {
    if (it->second.empty()) return std::optional<Bytes>();
    return std::optional<Bytes>(it->second);
  }
  for (auto t = ss_table_.rbegin(); t != ss_table_.rend(); ++t) {
    BASE_TRY(v, (*t)->get(key));
    if (v) {
      if (v->empty()) return std::optional<Bytes>();
      return v;
    }
  }
  return std::optional<Bytes>();
}

// An empty value is stored rather than erased, because a table below may still hold the key.
void MemKvStore::set(KeyView key, Bytes value) {
  if (key.empty()) return;
  if (auto it = mem_table_.find(key); it != mem_table_.end()) {
    it->second = std::move(value);
  } else {
    mem_table_.emplace(Bytes::from_bytes(key), std::move(value));
  }
}

void MemKvStore::remove(KeyView key) { set(key, Bytes()); }

// Swaps when both sides are absent or both hold equal bytes. get() reports a tombstone as absent,
// so an expected value that is present but empty never matches.
base::Result<bool, Error> MemKvStore::compare_and_swap(KeyView key,
                                                       const std::optional<Bytes>& expected,
                                                       Bytes new_value) {
  if (key.empty()) return false;
  BASE_TRY(current, get(key));
  const bool same = current && expected ? *current == *expected : !current && !expected;
  if (!same) return false;
  set(key, std::move(new_value));
  return true;
}

base::Result<bool, Error> MemKvStore::contains_key(KeyView key) const {
  if (key.empty()) return false;
  BASE_TRY(v, get(key));
  return v.has_value();
}

// Newest table first: on equal keys merge_step keeps the entry of the earlier iterator, so this
// order lets a later import win.
base::Result<iter::MergeIterator, Error> MemKvStore::table_stream(const Bound& start,
                                                                  const Bound& end) const {
  std::vector<sstable::SsTableIter> iters;
  iters.reserve(ss_table_.size());
  for (auto t = ss_table_.rbegin(); t != ss_table_.rend(); ++t) {
    BASE_TRY(it, sstable::SsTableIter::new_scan(*t, start, end));
    iters.push_back(std::move(it));
  }
  return iter::MergeIterator(std::move(iters));
}

MemStoreIterator MemKvStore::iter_over(MemTable::const_iterator begin, MemTable::const_iterator end,
                                       iter::MergeIterator tables, bool skip_empty) const {
  return MemStoreIterator(begin, end, std::move(tables), skip_empty);
}

base::Result<MemStoreIterator, Error> MemKvStore::scan(const Bound& start, const Bound& end) const {
  MemTable::const_iterator lo = mem_table_.begin();
  MemTable::const_iterator hi = mem_table_.end();
  // Crossed bounds could put lo after hi, and an iterator stepping forward from lo would not meet
  // hi.
  if (!range_can_hold_keys(start, end)) {
    lo = hi;
  } else {
    // Over the keys a, b, c, d, a range from b included to d excluded puts lo at b and hi at d, so
    // b and c are visited.
    if (start.kind == Bound::Kind::Included) lo = mem_table_.lower_bound(KeyView(start.key));
    if (start.kind == Bound::Kind::Excluded) lo = mem_table_.upper_bound(KeyView(start.key));
    if (end.kind == Bound::Kind::Included) hi = mem_table_.upper_bound(KeyView(end.key));
    if (end.kind == Bound::Kind::Excluded) hi = mem_table_.lower_bound(KeyView(end.key));
  }
  BASE_TRY(tables, table_stream(start, end));
  return iter_over(lo, hi, std::move(tables), true);
}

// Walks the whole merged scan, since a key can occur in several places and tombstones must not
// count. is_empty() pays the same cost.
base::Result<std::size_t, Error> MemKvStore::len() const {
  BASE_TRY(it, scan(Bound::unbounded(), Bound::unbounded()));
  std::size_t n = 0;
  for (;;) {
    BASE_TRY(e, it.next());
    if (!e) return n;
    ++n;
  }
}

base::Result<bool, Error> MemKvStore::is_empty() const {
  BASE_TRY(n, len());
  return n == 0;
}

// A byte total, with hidden values, tombstone keys and the tables' own overhead included.
std::size_t MemKvStore::size() const {
  std::size_t n = 0;
  for (const auto& [k, v] : mem_table_) n += k.size() + v.size();
  for (const auto& t : ss_table_) n += t->data().size();
  return n;
}

Bytes MemKvStore::finish_export(sstable::SsTableBuilder&& builder) {
  // Nothing survived: the store keeps its tombstones and tables.
  if (builder.is_empty()) return Bytes();
  mem_table_.clear();
  sstable::SsTablePtr table = std::move(builder).build();
  ss_table_.assign(1, table);
  return table->data();
}

// One table under an empty map already is the export. One table with map entries is merged block
// by block; no table, or several, takes the full merge.
base::Result<Bytes, Error> MemKvStore::export_all() {
  if (ss_table_.size() == 1) {
    if (mem_table_.empty()) return ss_table_.front()->data();
    return export_with_encoded_block();
  }
  sstable::SsTableBuilder builder(block_size_, compression_type_, should_encode_none_);
  builder.reserve(5);
  BASE_TRY(tables, table_stream(Bound::unbounded(), Bound::unbounded()));
  // Tombstones are not skipped here: the builder keeps or drops them by should_encode_none_.
  MemStoreIterator it = iter_over(mem_table_.begin(), mem_table_.end(), std::move(tables), false);
  for (;;) {
    BASE_TRY(e, it.next());
    if (!e) break;
    builder.add(view(e->key), view(e->value));
  }
  return finish_export(std::move(builder));
}

// Blocks that no map key falls into go to the builder whole. With blocks a..c and f..h and map
// keys d and g, the first block passes through, d goes into the gap, and the second block is
// merged with g entry by entry.
base::Result<Bytes, Error> MemKvStore::export_with_encoded_block() {
  base::log::emit(base::log::Level::Trace, "mavo_kv_store::mem_store", "export_with_encoded_block");
  const sstable::SsTable& table = *ss_table_.front();
  sstable::SsTableBuilder builder(block_size_, compression_type_, should_encode_none_);
  std::size_t estimate = 0;
  for (const auto& [k, v] : mem_table_) estimate = sat_add(estimate, sat_add(k.size(), sat_add(v.size(), 8)));
  const std::size_t t_len = table.data().size();
  // The room for map entries is capped at a quarter of the table or one block size, whichever is
  // larger. A block size of 4096, a table of 100000 bytes and an estimate of 3000 reserve 107096
  // bytes.
  builder.reserve(std::max<std::size_t>(
      5, sat_add(sat_add(block_size_, t_len), std::min(std::max(t_len / 4, block_size_), estimate))));

  const std::size_t block_count = table.block_count();
  std::size_t bi = 0;
  auto mem = mem_table_.begin();
  while (mem != mem_table_.end()) {
    const KeyView k = view(mem->first);
    block::BlockPtr b;
    while (bi < block_count) {
      BASE_TRY(cur, table.read_block_cached(bi));
      if (compare_keys(cur->last_key(), k) >= 0) {
        b = std::move(cur);
        break;
      }
      builder.add_new_block(cur);
      ++bi;
    }
    // k lies before this block or past the last one. bi stays, so the next map key looks at the
    // block again.
    if (!b || compare_keys(b->first_key(), k) > 0) {
      builder.add(k, view(mem->second));
      ++mem;
      continue;
    }
    // Some mem keys fall into this block: merge them entry by entry.
    const KeyView data = b->data().bytes();
    const std::size_t n = b->len();
    std::size_t i = 0;
    while (i < n) {
      const Key bk = b->key_at(i);
      // With the map used up, -1 copies the rest of the block. Map keys past the block's last key
      // are left to the outer loop.
      const int c = mem == mem_table_.end() ? -1 : compare_keys(bk, view(mem->first));
      if (c < 0) {
        auto [from, to] = b->value_range(i);
        builder.add(bk, data.subspan(from, to - from));
        ++i;
      } else if (c > 0) {
        builder.add(view(mem->first), view(mem->second));
        ++mem;
      } else {
        builder.add(bk, view(mem->second));  // the mem value wins, a tombstone deletes
        ++mem;
        ++i;
      }
    }
    ++bi;
  }
  for (; bi < block_count; ++bi) {
    BASE_TRY(rest, table.read_block_cached(bi));
    builder.add_new_block(rest);
  }
  return finish_export(std::move(builder));
}

// Blocks are not decoded here, so one that cannot be decoded gives an error when it is read. The
// new table hides older tables but stays below the map.
base::Result<void, std::string> MemKvStore::import_with(const Bytes& bytes, bool check_checksums) {
  if (bytes.empty()) return {};
  auto table = sstable::SsTable::import_all_with(bytes, false, check_checksums);
  if (!table) return base::Err(error_text(table.error()));
  ss_table_.push_back(std::move(*table));
  return {};
}

base::Result<void, std::string> MemKvStore::import_all(const Bytes& bytes) {
  return import_with(bytes, true);
}

// The block checksums are skipped, but the checksum over the metas is still compared.
base::Result<void, std::string> MemKvStore::import_all_unchecked(const Bytes& bytes) {
  return import_with(bytes, false);
}

// Each table is cloned, so the copy gets block caches of its own.
MemKvStore MemKvStore::clone_store() const {
  MemKvStore copy(block_size_, compression_type_, should_encode_none_);
  copy.mem_table_ = mem_table_;
  copy.ss_table_.reserve(ss_table_.size());
  for (const auto& t : ss_table_) copy.ss_table_.push_back(t->clone());
  return copy;
}

std::string MemKvStore::debug_string() const {
  std::string s = "MemKvStore { mem_table: {";
  bool first = true;
  for (const auto& [k, v] : mem_table_) {
    s += fmt::format("{}{}: {}", first ? "" : ", ", hex(k.bytes()), hex(v.bytes()));
    first = false;
  }
  s += "}, ss_table: [";
  for (std::size_t i = 0; i < ss_table_.size(); ++i) {
    s += fmt::format("{}SsTable {{ len: {}, blocks: {} }}", i ? ", " : "", ss_table_[i]->data().size(),
                     ss_table_[i]->block_count());
  }
  s += fmt::format("], block_size: {}, compression_type: {}, should_encode_none: {} }}", block_size_,
                   compress::debug_name(compression_type_), should_encode_none_);
  return s;
}

}  // namespace mavo_kv_store::mem_store
