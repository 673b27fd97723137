/*
 * Checks the in-memory store, which answers from a table of recent writes laid over immutable
 * imported tables. A removal is written as a tombstone that hides older values below it. Exporting
 * merges all layers into one table, which then replaces them, unless no live entry is left: then
 * the result is empty and the store stays as it was. Importing adds a table that wins over those
 * imported earlier, but not over unexported writes. The helpers turn results into plain strings
 * and sorted pairs, which the larger tests compare with a std::map given the same operations.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "mavo_kv_store/mem_store.h"
#include "mavo_kv_store/utils.h"
#include "test_util.h"

namespace {

using namespace kvtest;
using mavo_kv_store::Bound;
using mavo_kv_store::compress::CompressionType;
using mavo_kv_store::mem_store::MemKvStore;
namespace utils = mavo_kv_store::utils;

using Model = std::map<std::string, std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

MemKvStore store(std::size_t block_size = 4096) { return MemKvStore(block_size, CompressionType::LZ4, false); }

// The result has two layers, an error or an optional value. An error and an absent key both come
// back as nullopt, but the error also fails the test here.
std::optional<std::string> get(const MemKvStore& s, std::string_view k) {
  auto r = s.get(K(k));
  EXPECT_TRUE(r.has_value());
  if (!r || !*r) return std::nullopt;
  return S(**r);
}

// Backward results are reversed at the end, so both directions can be compared with one ascending
// list.
Pairs scan(const MemKvStore& s, bool backward, const Bound& start = Bound::unbounded(),
           const Bound& end = Bound::unbounded()) {
  auto it = s.scan(start, end);
  EXPECT_TRUE(it.has_value());
  Pairs out;
  for (;;) {
    auto e = backward ? it->next_back() : it->next();
    EXPECT_TRUE(e.has_value());
    if (!e || !*e) break;
    out.emplace_back(S((*e)->key), S((*e)->value));
  }
  if (backward) std::reverse(out.begin(), out.end());
  return out;
}

// Takes a mutable reference because exporting may replace the store's own layers with the merged
// table.
Bytes exported(MemKvStore& s) {
  auto r = s.export_all();
  EXPECT_TRUE(r.has_value()) << r.error().to_string();
  return r ? *r : Bytes();
}

// The block size is that of the new store; the imported table keeps the blocks it was written
// with.
MemKvStore imported(const Bytes& bytes, std::size_t block_size = 4096) {
  MemKvStore s = store(block_size);
  EXPECT_TRUE(s.import_all(bytes).has_value());
  return s;
}

TEST(MemKvStore, TombstonesHideOlderValues) {
  MemKvStore s = store();
  s.set(K("k"), B("x"));
  s.remove(K("k"));
  EXPECT_EQ(get(s, "k"), std::nullopt);
  EXPECT_FALSE(*s.contains_key(K("k")));
  EXPECT_TRUE(scan(s, false).empty());
  EXPECT_EQ(*s.len(), 0u);
  EXPECT_TRUE(*s.is_empty());
  EXPECT_EQ(s.size(), 1u);  // the tombstone's key still counts

  // Over a table: a newer write wins, a removal hides the table's value.
  MemKvStore t = store();
  t.set(K("k"), B("x"));
  t.set(K("j"), B("kept"));
  // Export and import move both keys into a table, so the writes below land in a layer above it.
  MemKvStore u = imported(exported(t));
  u.set(K("k"), B("y"));
  EXPECT_EQ(get(u, "k"), "y");
  u.remove(K("k"));
  EXPECT_EQ(get(u, "k"), std::nullopt);
  EXPECT_EQ(scan(u, true), (Pairs{{"j", "kept"}}));
  // With no layers beneath the merged result, the tombstone of k has nothing left to hide and is
  // dropped; only j is carried over.
  MemKvStore fresh = imported(exported(u));
  EXPECT_EQ(get(fresh, "k"), std::nullopt);
  EXPECT_EQ(scan(fresh, false), (Pairs{{"j", "kept"}}));
  // Setting an empty value is a removal.
  fresh.set(K("j"), B(""));
  EXPECT_FALSE(*fresh.contains_key(K("j")));
}

TEST(MemKvStore, EmptyKeyIsNeverStored) {
  MemKvStore s = store();
  s.set(K(""), B("x"));
  s.remove(K(""));
  EXPECT_TRUE(s.mem_table().empty());
  EXPECT_FALSE(*s.contains_key(K("")));
  EXPECT_EQ(get(s, ""), std::nullopt);
  // The key reads as absent and absent is expected, yet the swap is refused, since an empty key
  // cannot be stored.
  EXPECT_FALSE(*s.compare_and_swap(K(""), std::nullopt, B("x")));
  EXPECT_TRUE(s.mem_table().empty());
}

TEST(MemKvStore, CompareAndSwap) {
  struct Case { const char* name; std::optional<std::string> stored; bool removed; std::optional<std::string> expected; bool swaps; };
  const Case cases[] = {
      {"never written, expect absent", std::nullopt, false, std::nullopt, true},
      {"tombstone, expect absent", "x", true, std::nullopt, true},
      {"equal bytes", "abc", false, "abc", true},
      {"different bytes", "abc", false, "abd", false},
      {"prefix of the value", "abc", false, "ab", false},
      {"present, expect absent", "abc", false, std::nullopt, false},
      {"absent, expect present", std::nullopt, false, "abc", false},
  };
  for (const auto& c : cases) {
    for (bool in_table : {false, true}) {
      MemKvStore s = store();
      if (c.stored) s.set(K("k"), B(*c.stored));
      // The value must move into the table before the removal, so that the tombstone lies over a
      // table value. Exporting after the removal would leave nothing to import.
      if (in_table) s = imported(exported(s));
      if (c.removed) s.remove(K("k"));
      std::optional<Bytes> expected;
      if (c.expected) expected = B(*c.expected);
      // Read before the swap, so that a refused swap can be shown to have left the value alone.
      const auto before = get(s, "k");
      EXPECT_EQ(*s.compare_and_swap(K("k"), expected, B("new")), c.swaps) << c.name;
      EXPECT_EQ(get(s, "k"), c.swaps ? std::optional<std::string>("new") : before) << c.name;
    }
  }
  // Swapping in an empty value removes the key.
  MemKvStore s = store();
  s.set(K("k"), B("v"));
  EXPECT_TRUE(*s.compare_and_swap(K("k"), B("v"), B("")));
  EXPECT_FALSE(*s.contains_key(K("k")));
}

TEST(MemKvStore, LaterImportsWin) {
  MemKvStore a = store(), b = store();
  a.set(K("k"), B("first"));
  a.set(K("only-a"), B("1"));
  b.set(K("k"), B("second"));
  b.set(K("only-b"), B("2"));
  MemKvStore s = store();
  ASSERT_TRUE(s.import_all(exported(a)).has_value());
  ASSERT_TRUE(s.import_all(exported(b)).has_value());
  EXPECT_EQ(get(s, "k"), "second");
  EXPECT_TRUE(*s.contains_key(K("k")));
  const Pairs want = {{"k", "second"}, {"only-a", "1"}, {"only-b", "2"}};
  EXPECT_EQ(scan(s, false), want);
  EXPECT_EQ(scan(s, true), want);
  // Merging the two tables keeps the winner.
  EXPECT_EQ(scan(imported(exported(s)), false), want);
  // The export in the line above also changed s itself: its two tables were replaced by the merged
  // one.
  EXPECT_EQ(s.ss_table().size(), 1u);
}

TEST(MemKvStore, ExportWays) {
  // Nothing, or only tombstones: an empty byte string, the store unchanged.
  MemKvStore empty = store();
  EXPECT_TRUE(exported(empty).empty());
  empty.remove(K("gone"));
  EXPECT_TRUE(exported(empty).empty());
  // The tombstone stays: an empty export does not clear pending writes.
  EXPECT_EQ(empty.mem_table().size(), 1u);
  EXPECT_TRUE(empty.import_all(Bytes()).has_value());
  EXPECT_TRUE(empty.ss_table().empty());

  // One table, no writes: the very bytes imported, whatever their settings.
  MemKvStore other(64, CompressionType::None, true);
  other.set(K("a"), B("1"));
  const Bytes table = exported(other);
  MemKvStore s = imported(table);
  const Bytes again = exported(s);
  // The same buffer comes back, not merely equal bytes. The table was written with blocks of 64
  // and no compression, and a store set to 4,096 and LZ4 does not rewrite it.
  EXPECT_TRUE(again.same_buffer(table));
  EXPECT_EQ(again, table);

  // All entries removed over one table: nothing survives, nothing changes.
  s.remove(K("a"));
  EXPECT_TRUE(exported(s).empty());
  // The table is kept along with the tombstone over it, so a still reads as absent.
  EXPECT_EQ(s.ss_table().size(), 1u);
  EXPECT_EQ(get(s, "a"), std::nullopt);

  // A write then export collapses to one table; a second export returns it.
  s.set(K("b"), B("2"));
  const Bytes once = exported(s);
  EXPECT_TRUE(s.mem_table().empty());
  // The new table now stands alone with no writes pending, so it is handed back as it is.
  EXPECT_TRUE(exported(s).same_buffer(once));
  EXPECT_EQ(scan(s, false), (Pairs{{"b", "2"}}));
}

// Writes that fall before, between, inside and after the blocks of one table
// export the same entries as a full rebuild, and untouched blocks keep their
// stored bytes.
TEST(MemKvStore, ExportOverOneTableEqualsRebuild) {
  Model model;
  MemKvStore base_store = store(256);
  // 100 keys from k1000 to k1396 in steps of 4, which leaves gaps such as k1001 for new keys to
  // fall into.
  for (int i = 0; i < 400; i += 4) {
    const std::string k = "k" + std::to_string(1000 + i);
    model[k] = std::string(20, static_cast<char>('a' + i % 26));
    base_store.set(K(k), B(model[k]));
  }
  const Bytes table_bytes = exported(base_store);
  MemKvStore s = imported(table_bytes, 256);
  // The test picks out block 3 and the third block from the end; enough blocks are needed to keep
  // these apart and the second one clear of the writes.
  ASSERT_GT(s.ss_table().front()->block_count(), 8u);
  // A full block that no write below falls into.
  const Bytes untouched = [&] {
    const auto& t = *s.ss_table().front();
    const std::size_t i = t.block_count() - 3;
    // A block's stored bytes run from its own offset to that of the next block, so i + 1 must
    // exist.
    return t.data().slice(t.meta()[i].offset, t.meta()[i + 1].offset);
  }();

  auto write = [&](const std::string& k, const std::string& v) {
    s.set(K(k), B(v));
    // An empty value counts as a removal in the store, and the model has to treat it the same way.
    if (v.empty()) model.erase(k); else model[k] = v;
  };
  write("a", "before all");
  write("k1001", "inside the first block");
  write("k1100", "");  // removes a stored key
  write("k1104", "replaced");
  // Adding one low byte to the key gives a key that sorts right after it and before the first key
  // of the next block.
  write(S(s.ss_table().front()->meta()[3].last_key_or_first()) + "\x01", "between blocks");
  // k1200 is already stored, so this also replaces a small value by one far over the 256-byte
  // budget.
  write("k1200", std::string(5000, 'L'));  // large value
  write("zz", "after all");
  write("gone", "");  // tombstone of a key never stored

  std::map<std::string, std::optional<std::string>> before;
  for (const auto& k : {"a", "k1001", "k1100", "k1396", "zz", "gone"}) before[k] = get(s, k);
  const Bytes out = exported(s);
  // The export swaps the layers underneath, but reads must not notice: written, removed, untouched
  // and never stored keys answer as before.
  for (const auto& [k, v] : before) EXPECT_EQ(get(s, k), v) << k;

  const Pairs want(model.begin(), model.end());
  EXPECT_EQ(scan(s, false), want);
  MemKvStore back = imported(out, 256);
  EXPECT_EQ(scan(back, false), want);
  EXPECT_EQ(scan(back, true), want);
  // A full rebuild of the same view holds the same entries.
  MemKvStore rebuilt = store(256);
  // This store has no table beneath its writes, so its export builds each block from entries and
  // copies none.
  for (const auto& [k, v] : model) rebuilt.set(K(k), B(v));
  EXPECT_EQ(scan(imported(exported(rebuilt), 256), false), want);
  // That block's bytes are copied as they were.
  const auto o = out.bytes();
  const auto lb = untouched.bytes();
  // The block is searched for at any position, because the changes before it shift its offset.
  EXPECT_NE(std::search(o.begin(), o.end(), lb.begin(), lb.end()), o.end());
}

TEST(MemKvStore, ScansHonourBoundsAndPrefixOrder) {
  MemKvStore s = store(64);
  for (const char* k : {"a", "ab", "abc", "b", "ba"}) s.set(K(k), B(std::string("v") + k));
  MemKvStore layered = imported(exported(s), 64);
  layered.set(K("aa"), B("vaa"));
  layered.remove(K("b"));
  // The same bounds are tried on writes alone and on a table with a new key and a tombstone above
  // it.
  for (MemKvStore* st : {&s, &layered}) {
    const bool l = st == &layered;
    const Pairs want = l ? Pairs{{"a", "va"}, {"aa", "vaa"}, {"ab", "vab"}, {"abc", "vabc"}}
                         : Pairs{{"a", "va"}, {"ab", "vab"}, {"abc", "vabc"}};
    for (bool backward : {false, true}) {
      EXPECT_EQ(scan(*st, backward, Bound::included(K("a")), Bound::excluded(K("b"))), want);
      auto tail = scan(*st, backward, Bound::excluded(K("ab")), Bound::unbounded());
      // ab is a prefix of abc; excluding it must drop that one key and not those that extend it.
      EXPECT_EQ(tail.front().first, "abc");
      // Excluding the same key at both ends gives an empty scan, not an error.
      EXPECT_EQ(scan(*st, backward, Bound::excluded(K("a")), Bound::excluded(K("a"))), Pairs{});
    }
  }
}

TEST(MemKvStore, ClonesAreIndependent) {
  MemKvStore s = store();
  s.set(K("a"), B("1"));
  // Puts a into a table while b stays among the recent writes, so the clone has to carry both
  // layers.
  s = imported(exported(s));
  s.set(K("b"), B("2"));
  MemKvStore c = s.clone_store();
  c.set(K("a"), B("changed"));
  c.remove(K("b"));
  s.set(K("c"), B("3"));
  EXPECT_EQ(scan(s, false), (Pairs{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  EXPECT_EQ(scan(c, false), (Pairs{{"a", "changed"}}));
  // Exporting the clone replaces its layers, and the source must not be affected by that.
  ASSERT_TRUE(exported(c).size() > 0);
  EXPECT_EQ(scan(s, false), (Pairs{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  // The clone's table shares the source's bytes but not its cache.
  MemKvStore d = s.clone_store();
  EXPECT_TRUE(d.ss_table().front()->data().same_buffer(s.ss_table().front()->data()));
  EXPECT_NE(d.ss_table().front(), s.ss_table().front());
}

TEST(MemKvStore, ImportFailureLeavesTheStoreAsItWas) {
  MemKvStore s = store();
  s.set(K("a"), B("1"));
  // The length is passed explicitly because the bytes contain zeros, at which a plain string
  // literal would end.
  auto r = s.import_all(B(std::string("MAVX\0\0\0\0\0\0\0\0\0", 13)));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Decode error: (Invalid magic number)");
  EXPECT_TRUE(s.ss_table().empty());
  EXPECT_EQ(get(s, "a"), "1");
  // Keys and values are printed as hex bytes: a is 61 and 1 is 31. Searching backward from
  // position 0 matches only at the start, so this tests the prefix.
  EXPECT_EQ(s.debug_string().rfind("MemKvStore { mem_table: {61: 31}, ss_table: [], block_size: 4096", 0), 0u);
}

TEST(MemKvStore, UndecodableBlockIsAnErrorOfEveryRead) {
  // Without compression the entry count can be edited in place; in a compressed block the same
  // edit would damage the frame.
  MemKvStore src(64, CompressionType::None, false);
  for (int i = 0; i < 30; ++i) src.set(K("k" + std::to_string(10 + i)), B("value"));
  const Bytes good = exported(src);
  const auto& t = *src.ss_table().front();
  std::vector<std::uint8_t> bytes(good.bytes().begin(), good.bytes().end());
  const std::size_t from = t.meta()[0].offset, to = t.meta()[1].offset;
  // A block ends with a two-byte count and a four-byte checksum, so this is the count's low byte.
  // At least 255 offsets would need 510 bytes, far more than a block with a budget of 64 has.
  bytes[to - 6] = 0xff;  // entry count of block 0 far too large
  const std::uint32_t sum = utils::checksum({bytes.data() + from, to - 4 - from});
  // The new checksum is written in little-endian order, low byte first, so the damage shows only
  // when the block is decoded.
  for (int i = 0; i < 4; ++i) bytes[to - 4 + i] = static_cast<std::uint8_t>(sum >> (8 * i));

  MemKvStore s = store(64);
  ASSERT_TRUE(s.import_all(Bytes::from_bytes(bytes)).has_value());  // checksums pass
  s.set(K("k10"), B("new"));
  const std::string want = "Decode error: (Invalid bytes)";
  // k11 lies in the damaged block and was not rewritten, so answering for it means decoding that
  // block.
  EXPECT_EQ(s.get(K("k11")).error().to_string(), want);
  EXPECT_EQ(s.contains_key(K("k11")).error().to_string(), want);
  EXPECT_EQ(s.len().error().to_string(), want);
  EXPECT_EQ(s.export_all().error().to_string(), want);
  EXPECT_EQ(s.compare_and_swap(K("k11"), std::nullopt, B("x")).error().to_string(), want);
  EXPECT_EQ(get(s, "k10"), "new");  // the mem table answers first
  // k39 is in the last block: damage in one block does not affect reads from another.
  EXPECT_EQ(get(s, "k39"), "value");
  for (bool backward : {false, true}) {
    auto it = s.scan(Bound::unbounded(), Bound::unbounded());
    if (!it) continue;  // the first block is read when the scan starts
    base::Result<std::optional<mavo_kv_store::KvEntry>, mavo_kv_store::Error> e = std::optional<mavo_kv_store::KvEntry>();
    do {
      e = backward ? it->next_back() : it->next();
    } while (e && *e);
    // The scan must finish with an error; a normal end would pass off a partial listing as
    // complete.
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().to_string(), want);
  }
  EXPECT_FALSE(s.scan(Bound::included(K("k10")), Bound::unbounded()).has_value());
}

// Random writes, removals, exports and layered imports against a std::map.
TEST(MemKvStore, MatchesAModelUnderRandomOperations) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    MemKvStore s(128, seed == 2 ? CompressionType::None : CompressionType::LZ4, false);
    Model model;
    // 300 possible keys against 150 operations a round make overwrites and removals of stored keys
    // common. The numbers are not padded, so k10 sorts before k2, in the store as in the model.
    auto key = [&] { return "k" + std::to_string(rng() % 300); };
    for (int round = 0; round < 12; ++round) {
      for (int i = 0; i < 150; ++i) {
        const std::string k = key();
        switch (rng() % 4) {
          case 0:
            s.remove(K(k));
            model.erase(k);
            break;
          default: {
            // Lengths are 200 or 1 to 30. Those of 200 exceed the block size of 128 and become
            // large values; none is empty, as that would be a removal and the model would differ.
            std::string v = random_bytes(rng, rng() % 3 == 0 ? 200 : 1 + rng() % 30);
            s.set(K(k), B(v));
            model[k] = v;
          }
        }
      }
      switch (rng() % 3) {
        case 0:
          exported(s);
          break;
        case 1: {  // another store's export laid over this one's tables
          // Pending writes would hide the imported table, while the model lets the import win.
          // Exporting first moves them into a table below it.
          exported(s);
          MemKvStore other(256, CompressionType::LZ4, false);
          for (int i = 0; i < 40; ++i) {
            const std::string k = key(), v = "o" + std::to_string(i);
            other.set(K(k), B(v));
            model[k] = v;
          }
          ASSERT_TRUE(s.import_all(exported(other)).has_value());
          break;
        }
        default:
          // Writes stay pending into the next round, so the checks also see layers that were not
          // merged.
          break;
      }
      const Pairs want(model.begin(), model.end());
      ASSERT_TRUE(scan(s, false) == want) << seed << " round " << round;
      ASSERT_TRUE(scan(s, true) == want);
      ASSERT_EQ(*s.len(), model.size());
      for (int i = 0; i < 50; ++i) {
        const std::string k = key();
        auto it = model.find(k);
        ASSERT_EQ(get(s, k), it == model.end() ? std::nullopt : std::optional<std::string>(it->second));
      }
      const std::string lo = key(), hi = key();
      Pairs range;
      for (const auto& [k, v] : model) if (k >= lo && k < hi) range.emplace_back(k, v);
      // Bounds in the wrong order are not tried; equal ones are, and give an empty range.
      if (lo <= hi) {
        ASSERT_TRUE(scan(s, true, Bound::included(K(lo)), Bound::excluded(K(hi))) == range);
      }
    }
    // The final state must survive a full export and import, with tombstones gone and later layers
    // having won.
    ASSERT_TRUE(scan(imported(exported(s)), false) == Pairs(model.begin(), model.end()));
  }
}

}  // namespace
