/*
 * Tests the wrapper that puts reads, range scans, key filtering, comparison with another store,
 * and export and import over one shared key-value store. A fixture fills a fresh store with five
 * keys before each test. Later tests damage an exported table, poison the lock and run two threads
 * crosswise, to show how failures surface and that two stores can be locked together. Copying a
 * wrapper shares its store, whereas `clone()` makes a separate one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/panic.h"
#include "mavo_internal/utils/kv_wrapper.h"
#include "mavo_kv_store/utils.h"

#ifndef __EMSCRIPTEN__
#include <thread>
#endif

namespace {

using mavo_internal::kv_store::Bound;
using mavo_internal::kv_store::Bytes;
using mavo_internal::kv_store::Key;
using mavo_internal::kv_store::KeyView;
using mavo_internal::utils::kv_wrapper::KvWrapper;

KeyView K(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
Bytes B(std::string_view s) { return Bytes::from_string(s); }
Key OK(std::string_view s) { return Key(s.begin(), s.end()); }
std::string S(const Bytes& b) { return std::string(b.as_string_view()); }

// The result is dereferenced unchecked, so use this only on stores whose blocks decode.
std::vector<std::string> keys_of(const KvWrapper& w) {
  std::vector<std::string> out;
  auto keys = w.keys();
  for (const auto& k : *keys) out.emplace_back(k.begin(), k.end());
  return out;
}

class KvWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each value is "v" plus its key, so a test can tell from the value which entry it got. "ab"
    // and "ba" extend other keys, which exercises prefix ordering.
    for (const char* k : {"a", "ab", "b", "ba", "c"}) w.insert(K(k), B(std::string("v") + k));
  }
  KvWrapper w = KvWrapper::new_mem();
};

TEST_F(KvWrapperTest, ReadsFollowTheMergedView) {
  EXPECT_EQ(S(**w.get(K("ab"))), "vab");
  auto prior = w.remove(K("ab"));
  EXPECT_EQ(S(**prior), "vab");
  EXPECT_FALSE(w.remove(K("ab"))->has_value());  // already removed
  EXPECT_FALSE(w.remove(K("zz"))->has_value());  // never there
  EXPECT_FALSE(w.get(K("ab"))->has_value());
  EXPECT_EQ(keys_of(w), (std::vector<std::string>{"a", "b", "ba", "c"}));
  auto all = *w.scan_all_entries();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(S(all[2].key), "ba");
  EXPECT_EQ(S(all[2].value), "vba");
  EXPECT_FALSE(*w.is_empty());
}

TEST_F(KvWrapperTest, RangeOfOneLeadingByte) {
  // Importing its own export first makes the range below combine imported entries with one
  // inserted afterwards.
  ASSERT_TRUE(w.import(*KvWrapper(w.clone()).export_()).has_value());
  w.insert(K("b\xff"), B("x"));
  std::vector<std::string> got;
  auto range = w.scan_range_entries(K("b"), K("c"));
  for (const auto& e : *range) got.push_back(S(e.key));
  // The upper bound "c" is excluded. Bytes compare as unsigned, so 0xff sorts after "a"; signed
  // chars would put that key before "ba".
  EXPECT_EQ(got, (std::vector<std::string>{"b", "ba", "b\xff"}));
  EXPECT_TRUE(w.scan_range_entries(K("b"), K("b"))->empty());
}

TEST_F(KvWrapperTest, RetainKeys) {
  struct Case { std::set<Key> keep; std::vector<std::string> left; };
  const Case cases[] = {
      {{}, {}},
      {{OK("a"), OK("c"), OK("missing")}, {"a", "c"}},
      {{OK("a"), OK("ab"), OK("b"), OK("ba"), OK("c")}, {"a", "ab", "b", "ba", "c"}},
  };
  for (const auto& c : cases) {
    // Each case starts from a new clone, as keys dropped by one case would be gone for the next.
    KvWrapper copy = w.clone();
    ASSERT_TRUE(copy.retain_keys(c.keep).has_value());
    EXPECT_EQ(keys_of(copy), c.left);
    EXPECT_FALSE(copy.get(K("missing"))->has_value());
  }
  EXPECT_EQ(keys_of(w).size(), 5u);  // clones only
}

TEST_F(KvWrapperTest, RemoveSame) {
  // With itself or a fresh clone: nothing stays.
  KvWrapper self = w.clone();
  // Both sides are the same store here, so the call has to manage with a single lock and must not
  // lose its place while removing what it reads.
  ASSERT_TRUE(self.remove_same(self).has_value());
  EXPECT_TRUE(*self.is_empty());
  KvWrapper other = w.clone();
  ASSERT_TRUE(other.remove_same(other.clone()).has_value());
  EXPECT_TRUE(*other.is_empty());

  // Only byte-equal values go.
  KvWrapper older = KvWrapper::new_mem();
  older.insert(K("a"), B("va"));     // same: removed
  older.insert(K("b"), B("other"));  // different: kept
  // "vb" matches the start of the stored "vba", so a comparison limited to the shorter length
  // would wrongly remove it.
  older.insert(K("ba"), B("vb"));    // a prefix of the value: kept
  older.insert(K("zz"), B("vzz"));   // only there: nothing to do
  ASSERT_TRUE(w.remove_same(older).has_value());
  EXPECT_EQ(keys_of(w), (std::vector<std::string>{"ab", "b", "ba", "c"}));
  EXPECT_FALSE(w.get(K("zz"))->has_value());
  EXPECT_EQ(keys_of(older).size(), 4u);
}

TEST_F(KvWrapperTest, ClonesAreIndependentBothWays) {
  KvWrapper c = w.clone();
  c.insert(K("new"), B("1"));
  w.remove(K("a"));
  EXPECT_FALSE(w.get(K("new"))->has_value());
  EXPECT_EQ(S(**c.get(K("a"))), "va");
  EXPECT_NE(c.store(), w.store());
}

TEST_F(KvWrapperTest, ExportImport) {
  const Bytes bytes = *w.export_();
  KvWrapper fresh = KvWrapper::new_mem();
  // Empty input counts as success and adds nothing, unlike the malformed bytes below, which fail
  // and leave the earlier entries in place.
  ASSERT_TRUE(fresh.import(Bytes()).has_value());
  EXPECT_TRUE(*fresh.is_empty());
  ASSERT_TRUE(fresh.import(bytes).has_value());
  EXPECT_EQ(keys_of(fresh), keys_of(w));
  auto bad = fresh.import(B("MAVO"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Decode error: (Invalid sstable bytes)");
  EXPECT_EQ(keys_of(fresh), keys_of(w));
}

TEST_F(KvWrapperTest, DecodeFailuresReachTheCaller) {
  // Small 64-byte blocks spread the 30 entries over several blocks, and no compression lets the
  // test edit a block's bytes in place.
  mavo_internal::kv_store::SharedKvStore src =
      mavo_internal::kv_store::new_mem_kv_store(64, mavo_internal::kv_store::CompressionType::None, false);
  KvWrapper s(src);
  for (int i = 0; i < 30; ++i) s.insert(K("k" + std::to_string(10 + i)), B("value"));
  const Bytes good = *s.export_();
  std::vector<std::uint8_t> bytes(good.bytes().begin(), good.bytes().end());
  // Block 0 ends where block 1 starts: the offset of the second meta.
  const std::size_t meta_offset = mavo_kv_store::utils::load_u32_le(bytes.data() + bytes.size() - 4);
  // A block's meta holds a 4-byte offset at 4 bytes in, then a 2-byte length, the first key, one
  // byte, another 2-byte length and the last key. With 3-byte keys, the last key's length is at 14
  // and the next meta's offset at 19.
  const std::size_t first_len = mavo_kv_store::utils::load_u16_le(bytes.data() + meta_offset + 8);
  const std::size_t last_len = mavo_kv_store::utils::load_u16_le(bytes.data() + meta_offset + 11 + first_len);
  const std::size_t second = meta_offset + 4 + 4 + 2 + first_len + 1 + 2 + last_len;
  const std::size_t end = mavo_kv_store::utils::load_u32_le(bytes.data() + second);
  bytes[end - 6] = 0xff;  // entry count past the block
  // The block's last 4 bytes hold its checksum, which must be recomputed after the damage;
  // otherwise the import would fail before any read reached the bad count.
  const std::uint32_t sum = mavo_kv_store::utils::checksum({bytes.data() + 5, end - 4 - 5});
  for (int i = 0; i < 4; ++i) bytes[end - 4 + i] = static_cast<std::uint8_t>(sum >> (8 * i));

  KvWrapper damaged = KvWrapper::new_mem();
  // Import succeeds because the checksum matches; the damage shows only when a read decodes the
  // block.
  ASSERT_TRUE(damaged.import(Bytes::from_bytes(bytes)).has_value());
  const std::string want = "Decode error: (Invalid bytes)";
  EXPECT_EQ(damaged.get(K("k10")).error().to_string(), want);
  EXPECT_EQ(damaged.scan_all_entries().error().to_string(), want);
  EXPECT_EQ(damaged.keys().error().to_string(), want);
  EXPECT_EQ(damaged.retain_keys({}).error().to_string(), want);
  EXPECT_EQ(damaged.is_empty().error().to_string(), want);
  EXPECT_EQ(w.remove_same(damaged).error().to_string(), want);
  // A failed `remove_same` must leave the receiving store whole.
  EXPECT_EQ(keys_of(w).size(), 5u);
}

TEST_F(KvWrapperTest, PoisonedLockStopsLaterOperations) {
  try {
    auto hold = w.store()->lock();
    // The panic unwinds through `hold`, and releasing the lock during unwinding is what marks it
    // poisoned.
    base::panic("failed while holding the store");
  } catch (const base::Panic&) {
  }
  try {
    // A poisoned lock raises a panic instead of returning an error result, so the caller cannot
    // carry on by ignoring it.
    w.get(K("a"));
    FAIL() << "expected a fatal stop";
  } catch (const base::Panic& p) {
    EXPECT_STREQ(p.what(), "poisoned mutex");
  }
}

#ifndef __EMSCRIPTEN__
TEST(KvWrapperThreads, CrosswiseRemoveSameDoesNotDeadlock) {
  KvWrapper a = KvWrapper::new_mem(), b = KvWrapper::new_mem();
  for (int i = 0; i < 50; ++i) {
    a.insert(K("k" + std::to_string(i)), B("v"));
    // Odd keys get equal values on both sides and even ones differ. Of 100 entries, 25 equal pairs
    // lose one side each, leaving 25 + 50 = 75.
    b.insert(K("k" + std::to_string(i)), B(i % 2 ? "v" : "w"));
  }
  auto run = [](KvWrapper x, KvWrapper y) {
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(x.remove_same(y).has_value());
  };
  // The threads name the stores in opposite order. If each call locked its own store first and
  // then the other, both could wait forever.
  std::thread t1(run, a, b), t2(run, b, a);
  t1.join();
  t2.join();
  // Each equal entry leaves exactly one side (whichever call saw it first);
  // the 25 differing ones stay on both.
  EXPECT_EQ(keys_of(a).size() + keys_of(b).size(), 75u);
}
#endif

}  // namespace
