/*
 * Drives the in-memory store through the shared handle and the abstract interface: writes,
 * removals, size, an export fed back into itself, and a reverse scan. A clone then shows that
 * neither data nor lock is shared.
 */
#include <gtest/gtest.h>

#include "mavo_internal/kv_store.h"

namespace {

using namespace mavo_internal::kv_store;

KeyView K(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
std::string S(const Bytes& b) { return std::string(b.as_string_view()); }

TEST(KvStoreInterface, MemoryStoreBehindTheInterface) {
  SharedKvStore handle = new_mem_kv_store(4096, CompressionType::LZ4, false);
  {
    auto s = handle->lock();
    KvStore& store = **s;
    store.set(K("b"), Bytes::from_string("2"));
    store.set(K("a"), Bytes::from_string("1"));
    EXPECT_EQ(S(**store.remove(K("b"))), "2");  // the prior value
    EXPECT_FALSE(store.remove(K("b"))->has_value());
    EXPECT_TRUE(*store.compare_and_swap(K("c"), std::nullopt, Bytes::from_string("3")));
    EXPECT_EQ(*store.len(), 2u);
    // Removed "b" still counts its key byte plus an empty value, giving 5 in total, while `len`
    // skips it.
    EXPECT_EQ(store.size(), 1u + 1u + 1u + 0u + 1u + 1u);
    ASSERT_TRUE(store.import_all(*store.export_all()).has_value());
    auto it = *store.scan(Bound::unbounded(), Bound::included(K("c")));
    EXPECT_EQ(S((*it->next_back())->key), "c");
    EXPECT_EQ(S((*it->next_back())->key), "a");
    EXPECT_FALSE(it->next_back()->has_value());
    EXPECT_EQ(store.debug_string().rfind("MemKvStore { mem_table: {}, ss_table: [SsTable", 0), 0u);
  }
  // The copy has a lock and a store of its own.
  SharedKvStore copy = (*handle->lock())->clone_store();
  EXPECT_NE(copy, handle);
  (*copy->lock())->set(K("z"), Bytes::from_string("26"));
  // `held` stays locked while the copy is locked below, which would block if both used one mutex.
  auto held = handle->lock();
  EXPECT_FALSE(*(*held)->contains_key(K("z")));
  EXPECT_TRUE(*(*copy->lock())->contains_key(K("z")));
}

}  // namespace
