/*
 * Offers whole-store operations on a shared, mutex-guarded key-value store. Methods that touch the
 * store hold its lock until they return, and the drain helpers expect a store that is already
 * locked, so nothing is locked twice. Bulk removals gather their keys before removing anything.
 */
#include "mavo_internal/utils/kv_wrapper.h"

#include <functional>

namespace mavo_internal::utils::kv_wrapper {

namespace {

using kv_store::Bound;
using kv_store::KvStore;

// Reads the whole range into memory. An error partway through discards the entries gathered so
// far.
base::Result<std::vector<KvEntry>, MavoError> drain(const KvStore& store, const Bound& start,
                                                   const Bound& end) {
  BASE_TRY(it, store.scan(start, end));
  std::vector<KvEntry> out;
  for (;;) {
    BASE_TRY(e, it->next());
    if (!e) return out;
    out.push_back(std::move(*e));
  }
}

base::Result<std::vector<KvEntry>, MavoError> drain_all(const KvStore& store) {
  return drain(store, Bound::unbounded(), Bound::unbounded());
}

Key owned(const Bytes& b) { return Key(b.bytes().begin(), b.bytes().end()); }

}  // namespace

KvWrapper KvWrapper::new_mem() {
  return KvWrapper(kv_store::new_mem_kv_store(kStoreBlockSize, kv_store::CompressionType::LZ4, false));
}

base::Result<std::optional<Bytes>, MavoError> KvWrapper::get(KeyView key) const {
  auto s = store_->lock();
  return (*s)->get(key);
}

void KvWrapper::insert(KeyView key, Bytes value) {
  auto s = store_->lock();
  (*s)->set(key, std::move(value));
}

base::Result<std::optional<Bytes>, MavoError> KvWrapper::remove(KeyView key) {
  auto s = store_->lock();
  return (*s)->remove(key);
}

base::Result<bool, MavoError> KvWrapper::is_empty() const {
  auto s = store_->lock();
  return (*s)->is_empty();
}

base::Result<Bytes, MavoError> KvWrapper::export_() {
  auto s = store_->lock();
  return (*s)->export_all();
}

base::Result<void, std::string> KvWrapper::import(const Bytes& bytes) {
  auto s = store_->lock();
  return (*s)->import_all(bytes);
}

KvWrapper KvWrapper::clone() const {
  auto s = store_->lock();
  return KvWrapper((*s)->clone_store());
}

base::Result<std::vector<KvEntry>, MavoError> KvWrapper::scan_all_entries() const {
  auto s = store_->lock();
  return drain_all(**s);
}

base::Result<std::vector<KvEntry>, MavoError> KvWrapper::scan_range_entries(KeyView start,
                                                                           KeyView end) const {
  auto s = store_->lock();
  // The range is half-open: from "b" to "d" returns "b" and "c" but not "d".
  return drain(**s, Bound::included(start), Bound::excluded(end));
}

base::Result<std::set<Key>, MavoError> KvWrapper::keys() const {
  auto s = store_->lock();
  BASE_TRY(entries, drain_all(**s));
  std::set<Key> out;
  for (const auto& e : entries) out.insert(owned(e.key));
  return out;
}

base::Result<void, MavoError> KvWrapper::retain_keys(const std::set<Key>& keep) {
  auto s = store_->lock();
  // The block below also ends the iterator's life before the first removal.
  std::set<Key> drop;
  {
    // The scan borrows the store: collect first, remove after.
    BASE_TRY(it, (*s)->scan(Bound::unbounded(), Bound::unbounded()));
    for (;;) {
      BASE_TRY(e, it->next());
      if (!e) break;
      Key k = owned(e->key);
      if (!keep.contains(k)) drop.insert(std::move(k));
    }
  }
  // A failing removal returns at once, and keys removed before it stay removed.
  for (const Key& k : drop) BASE_TRY_VOID((*s)->remove(k));
  return {};
}

base::Result<void, MavoError> KvWrapper::remove_same(const KvWrapper& other) {
  // A store compared with itself matches on every entry, so it is emptied. The general path would
  // lock the same mutex twice.
  if (store_ == other.store_) {
    auto s = store_->lock();
    BASE_TRY(entries, drain_all(**s));
    for (const auto& e : entries) BASE_TRY_VOID((*s)->remove(e.key.bytes()));
    return {};
  }
  // Both locks are taken in one order fixed by address, so two threads
  // running this crosswise on the same pair of stores cannot deadlock.
  auto* mine = store_.get();
  auto* theirs = other.store_.get();
  // std::less gives a total order even for unrelated pointers, which the built-in comparison does
  // not promise.
  const bool mine_first = std::less<>{}(mine, theirs);
  auto first = (mine_first ? mine : theirs)->lock();
  auto second = (mine_first ? theirs : mine)->lock();
  // Maps the locks, taken in address order, back to the roles of the two stores.
  KvStore& self = mine_first ? **first : **second;
  const KvStore& o = mine_first ? **second : **first;
  BASE_TRY(theirs_entries, drain_all(o));
  for (const auto& e : theirs_entries) {
    BASE_TRY(here, self.get(e.key.bytes()));
    // Both key and value must match; a key that holds a different value here is kept.
    if (here && *here == e.value) BASE_TRY_VOID(self.remove(e.key.bytes()));
  }
  return {};
}

}  // namespace mavo_internal::utils::kv_wrapper
