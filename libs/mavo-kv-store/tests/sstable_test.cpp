/*
 * Checks that sorted tables built from a std::map model give the same entries back, and that
 * damaged bytes fail with the expected error. The usual path is that build writes a model,
 * bytes_of copies the table out, a test may edit the copy, import reads it again, and drain
 * collects a scan to compare with the model. An edit under a checksum has to be followed by
 * reseal_meta or reseal_block, or the mismatch error hides the check being tested. Reads return an
 * optional inside a result: a failed result is a read error, while an empty optional is a missing
 * key or the end of a scan.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#ifndef __EMSCRIPTEN__
#include <thread>
#endif

#include "base/panic.h"
#include "mavo_kv_store/iter.h"
#include "mavo_kv_store/sstable.h"
#include "mavo_kv_store/utils.h"
#include "test_util.h"

namespace {

using namespace kvtest;
using mavo_kv_store::Bound;
using mavo_kv_store::compress::CompressionType;
using mavo_kv_store::iter::MergeIterator;
using mavo_kv_store::sstable::SsTable;
using mavo_kv_store::sstable::SsTableBuilder;
using mavo_kv_store::sstable::SsTableIter;
using mavo_kv_store::sstable::SsTablePtr;
namespace utils = mavo_kv_store::utils;

using Model = std::map<std::string, std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

SsTablePtr build(const Model& m, std::size_t block_size, CompressionType c, bool keep_empty = false) {
  SsTableBuilder b(block_size, c, keep_empty);
  // The map yields its keys in ascending order, and std::string compares bytes as unsigned, so
  // random keys with bytes above 0x7f also arrive in plain byte order.
  for (const auto& [k, v] : m) b.add(K(k), K(v));
  return std::move(b).build();
}

// Returns a separate copy, so a test can damage the bytes while the table they came from stays
// usable for comparison.
std::vector<std::uint8_t> bytes_of(const SsTablePtr& t) {
  auto s = t->data().bytes();
  return {s.begin(), s.end()};
}

// A failed import is recorded without ending the test and gives nullptr, so callers assert the
// pointer before they use it. The error text is only built when the expectation fails, so error()
// is not asked of a successful result.
SsTablePtr import(const std::vector<std::uint8_t>& bytes, bool validate = false, bool checksums = true) {
  auto r = SsTable::import_all_with(Bytes::from_bytes(bytes), validate, checksums);
  EXPECT_TRUE(r.has_value()) << r.error().to_string();
  return r ? *r : nullptr;
}

// Recomputes the meta checksum after a test edited the meta.
void reseal_meta(std::vector<std::uint8_t>& t) {
  const std::size_t meta_offset = utils::load_u32_le(t.data() + t.size() - 4);
  // The sum covers only the metas. The four count bytes in front of them and the last eight bytes,
  // which are the sum itself and the meta offset, lie outside it, so editing those needs no
  // reseal.
  const std::size_t from = meta_offset + 4, to = t.size() - 8;
  const std::uint32_t sum = utils::checksum({t.data() + from, to - from});
  for (int i = 0; i < 4; ++i) t[to + i] = static_cast<std::uint8_t>(sum >> (8 * i));
}

// Recomputes the checksum of a block spanning [from, to).
void reseal_block(std::vector<std::uint8_t>& t, std::size_t from, std::size_t to) {
  // A block keeps its own checksum in its last four bytes, so the sum runs over everything before
  // them.
  const std::uint32_t sum = utils::checksum({t.data() + from, to - 4 - from});
  for (int i = 0; i < 4; ++i) t[to - 4 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
}

// Reads to the end from one side and stops at the first error, dropping what it had collected.
// Backward results are reversed before returning, so both directions can be compared with the same
// ascending list.
template <class It>
base::Result<Pairs, mavo_kv_store::Error> drain(It& it, bool backward) {
  Pairs out;
  for (;;) {
    auto e = backward ? it.next_back() : it.next();
    if (!e) return base::Err(e.error());
    if (!*e) break;
    out.emplace_back(S((*e)->key), S((*e)->value));
  }
  if (backward) std::reverse(out.begin(), out.end());
  return out;
}

// Compression is off so that the expected bytes depend on the table format alone. Importing the
// same bytes afterwards shows that the reader agrees with the pinned layout.
TEST(SsTable, GoldenBytesWithoutCompression) {
  const Model m = {{"a", "1"}, {"ab", "22"}};
  const auto t = build(m, 4096, CompressionType::None);
  // Header; one block (entry data, offsets, count, checksum); count, meta,
  // meta checksum and meta offset.
  EXPECT_EQ(hex(t->data().bytes()),
            "4d41564f00"
            "310002006162323200000100020026" "5bf230"
            "01000000" "050000000100610002006162" "65dd86da" "17000000");
  auto back = import(bytes_of(t), true, true);
  ASSERT_TRUE(back);
  EXPECT_EQ(S(**back->get(K("ab"))), "22");
}

TEST(SsTable, ImportRefusesDamageWithItsText) {
  Model m;
  // Starting at 100 keeps all the numbers three digits long, so numeric order and key order agree.
  for (int i = 0; i < 40; ++i) m["key" + std::to_string(100 + i)] = std::string(20, 'a' + i % 26);
  const auto good = bytes_of(build(m, 128, CompressionType::None));
  const std::size_t meta_offset = utils::load_u32_le(good.data() + good.size() - 4);
  const std::string invalid = "Decode error: (Invalid bytes)";
  const std::string mismatch = "Decode error: Checksum mismatch. The data is corrupted.";

  // Holds the expected error with block checksums on (checked) and off (unchecked). An empty
  // unchecked text means the same outcome as checked, "ok" means the import succeeds, and empty in
  // both means that the wording of the error does not matter.
  struct Case { const char* name; std::vector<std::uint8_t> bytes; std::string checked; std::string unchecked; };
  std::vector<Case> cases;
  cases.push_back({"8 bytes", unhex("4d41564f00000000"), "Decode error: (Invalid sstable bytes)", ""});
  cases.push_back({"9 bytes", unhex("4d41564f0000000000"), invalid, ""});
  auto magic = good;
  magic[1] = 'X';
  cases.push_back({"bad magic", magic, "Decode error: (Invalid magic number)", ""});
  auto schema = good;
  schema[4] = 1;
  cases.push_back({"schema 1", schema, "Decode error: (Invalid schema version 1, current support max version is 0)", ""});
  auto meta_key = good;
  meta_key[meta_offset + 4 + 4 + 2] ^= 1;  // first byte of the first meta's first key
  // No separate unchecked text is given: the meta checksum is verified even when the import is
  // told to skip checksums.
  cases.push_back({"meta key byte", meta_key, mismatch, ""});
  auto block_byte = good;
  // Index 7 is past the five header bytes and inside the first block, so only that block's
  // checksum can notice the change. With checksums off the import succeeds.
  block_byte[7] ^= 1;
  cases.push_back({"block byte", block_byte, mismatch, "ok"});
  auto zero = bytes_of(std::move(SsTableBuilder(4096, CompressionType::None, false)).build());
  cases.push_back({"zero blocks", zero, invalid, ""});
  auto offset_past = good;
  // Makes the stored meta offset 0xffffffff, which must be refused before anything is read through
  // it.
  for (int i = 1; i <= 4; ++i) offset_past[good.size() - i] = 0xff;
  cases.push_back({"meta offset past the end", offset_past, invalid, ""});
  auto compression = good;
  // Flags byte of the first meta: after offset, key length and key.
  const std::size_t key_len = utils::load_u16_le(good.data() + meta_offset + 8);
  compression[meta_offset + 4 + 4 + 2 + key_len] = 2;
  // Without this the import would stop at the meta checksum and never reach the compression type.
  reseal_meta(compression);
  cases.push_back({"compression bits 2", compression, "Decode error: (Invalid compression type: 2)", ""});
  auto early = good;
  early[meta_offset + 4] = 2;  // the first block would start inside the header
  reseal_meta(early);
  cases.push_back({"block before the header ends", early, invalid, ""});
  auto huge_count = good;
  // Sets the top byte of the little-endian count, claiming at least 0x7f000000 metas. The count is
  // outside the meta checksum, so it has to be checked against the space the metas really have.
  huge_count[meta_offset + 3] = 0x7f;
  cases.push_back({"block count past the meta", huge_count, invalid, ""});
  auto cut = good;
  // Removes the upper half of the first block's offset and the two-byte key length after it. The
  // meta offset still points at the count, but the fields behind it have shifted.
  cut.erase(cut.begin() + static_cast<std::ptrdiff_t>(meta_offset + 6), cut.begin() + static_cast<std::ptrdiff_t>(meta_offset + 10));
  for (int i = 0; i < 4; ++i) cut[cut.size() - 4 + i] = good[good.size() - 4 + i];
  cases.push_back({"metas cut short", cut, "", ""});

  for (const auto& c : cases) {
    for (bool checked : {true, false}) {
      const std::string& want = checked || c.unchecked.empty() ? c.checked : c.unchecked;
      auto r = SsTable::import_all_with(Bytes::from_bytes(c.bytes), false, checked);
      if (want == "ok") {
        EXPECT_TRUE(r.has_value()) << c.name;
      } else if (want.empty()) {
        EXPECT_FALSE(r.has_value()) << c.name;  // any decode error
      } else {
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().to_string(), want) << c.name << " checked=" << checked;
      }
    }
  }
  // The undamaged table passes the strictest import, so the failures above come from the edits and
  // not from the table.
  EXPECT_TRUE(SsTable::import_all_with(Bytes::from_bytes(good), true, true).has_value());
}

// A block that passes its checksum but does not decode is only found when
// read: lookups and scans then fail instead of losing entries.
TEST(SsTable, UndecodableBlockFailsReadsNotImport) {
  Model m;
  for (int i = 0; i < 30; ++i) m["k" + std::to_string(10 + i)] = "value";
  auto bytes = bytes_of(build(m, 64, CompressionType::None));
  auto table = import(bytes);
  ASSERT_TRUE(table);
  ASSERT_GT(table->block_count(), 2u);
  // Block 1 ends where block 2 begins, which is why the test needs more than two blocks.
  const std::size_t from = table->meta()[1].offset, to = table->meta()[2].offset;
  // Counting back from the block's end, four bytes are the checksum and the two before them are
  // the entry count.
  bytes[to - 6] = 0;  // entry count of block 1 -> 0
  bytes[to - 5] = 0;
  reseal_block(bytes, from, to);

  // Full validation finds the bad block during import; the plain import below accepts the same
  // bytes and leaves the error to the reads.
  EXPECT_FALSE(SsTable::import_all_with(Bytes::from_bytes(bytes), true, true).has_value());
  auto damaged = import(bytes);
  ASSERT_TRUE(damaged);
  const std::string in_block = table->meta()[1].first_key.empty() ? "" : S(table->meta()[1].first_key);
  auto hit = damaged->get(K(in_block));
  ASSERT_FALSE(hit.has_value());
  EXPECT_EQ(hit.error().to_string(), "Decode error: (Invalid bytes)");
  EXPECT_EQ(S(**damaged->get(K("k10"))), "value");  // other blocks still read

  for (bool backward : {false, true}) {
    auto it = SsTableIter::new_scan(damaged, Bound::unbounded(), Bound::unbounded());
    ASSERT_TRUE(it.has_value());
    auto all = drain(*it, backward);
    ASSERT_FALSE(all.has_value()) << backward;
    EXPECT_EQ(all.error().to_string(), "Decode error: (Invalid bytes)");
    // After the error, a forward step fails too, even when the scan had been running backward, so
    // a caller cannot mistake the failure for the end of the data.
    EXPECT_FALSE(it->next().has_value());  // stays failed
  }
}

TEST(SsTable, MetasThatDisagreeWithBlocksFailReads) {
  Model m;
  for (int i = 0; i < 30; ++i) m["k" + std::to_string(10 + i)] = "value";
  auto bytes = bytes_of(build(m, 64, CompressionType::None));
  const std::size_t meta_offset = utils::load_u32_le(bytes.data() + bytes.size() - 4);
  // The first meta's last key, one byte lowered: checksums all match.
  const std::size_t first_len = utils::load_u16_le(bytes.data() + meta_offset + 8);
  // Steps over the count (4), block offset (4), key length (2), the first key, the flags byte (1)
  // and the last key's length (2).
  const std::size_t last_key_at = meta_offset + 4 + 4 + 2 + first_len + 1 + 2;
  // The second byte of a key is its tens digit, so a last key such as k14 would become k04.
  bytes[last_key_at + 1] -= 1;
  reseal_meta(bytes);
  auto t = import(bytes);
  ASSERT_TRUE(t);
  // The lookup must report an error here, since a plain miss would hide an entry that the block
  // still holds.
  EXPECT_FALSE(t->get(K("k10")).has_value());
  EXPECT_FALSE(SsTable::import_all_with(Bytes::from_bytes(bytes), true, true).has_value());
}

// Builds one table per test, once for each compression. Its even-numbered keys leave gaps to
// probe, p, pa and pab are prefixes of one another, and the small block size spreads the entries
// over many blocks.
class SsTableScan : public ::testing::TestWithParam<CompressionType> {
 protected:
  void SetUp() override {
    // Value lengths cycle through 0 to 8, so some are empty, for example those of k1000 and k1018.
    // The table therefore has to be built with keep_empty, or they would be missing from it.
    for (int i = 0; i < 200; i += 2) model["k" + std::to_string(1000 + i)] = std::string(i % 9, 'v');
    model["p"] = "prefix";
    model["pa"] = "";
    model["pab"] = "longer";
    model["q"] = std::string(300, 'L');  // stands in a large block
    model["r"] = "after large";
    table = build(model, 64, GetParam(), true);
  }
  Model model;
  SsTablePtr table;
};

TEST_P(SsTableScan, PointLookupsAtGapsAndBounds) {
  ASSERT_GT(table->block_count(), 10u);
  for (const auto& [k, v] : model) {
    auto r = table->get(K(k));
    ASSERT_TRUE(r.has_value() && r->has_value()) << k;
    EXPECT_EQ(S(**r), v);
    EXPECT_TRUE(*table->contains_key(K(k)));
  }
  // Covers the empty key, keys before and after the whole table, odd numbers between stored keys,
  // and keys that extend or fall just behind a stored prefix.
  for (const char* missing : {"", "a", "k0", "k1001", "k1002\x01", "k1199", "k2", "o", "p\x01", "pb", "qq", "z"}) {
    auto r = table->get(K(missing));
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value()) << missing;
    EXPECT_FALSE(*table->contains_key(K(missing)));
  }
  // Every key between two blocks' ranges misses.
  for (std::size_t i = 0; i + 1 < table->block_count(); ++i) {
    // Appending a zero byte gives the smallest string greater than the key, so it is the first
    // possible key after the block. The comparison below skips the case where the next block
    // starts at exactly that key.
    std::string gap = S(table->meta()[i].last_key_or_first()) + '\x00';
    if (gap < S(table->meta()[i + 1].first_key)) {
      EXPECT_FALSE(table->get(K(gap))->has_value());
    }
  }
}

TEST_P(SsTableScan, RangeScansMatchTheModelInBothDirections) {
  std::vector<std::string> probes = {"a", "k1000", "k1001", "k1050", "k1051", "k1198", "k1199",
                                     "p", "pa", "pa\x01", "pab", "q", "q\x01", "r", "z"};
  // Keys at block edges and just past them.
  const auto& metas = table->meta();
  for (std::size_t i = 0; i < metas.size(); ++i) {
    // Keeps the first four and last three blocks, because bounds are paired with each other. Seven
    // blocks add 14 probes to the 15 fixed ones, which gives 59 bounds and 3481 pairs before the
    // skips below.
    if (i >= 4 && i + 3 < metas.size()) continue;
    const auto& meta = metas[i];
    probes.push_back(S(meta.first_key));
    probes.push_back(S(meta.last_key_or_first()) + '\x01');
  }
  using Kind = Bound::Kind;
  std::vector<Bound> bounds = {Bound::unbounded()};
  for (const auto& p : probes) {
    bounds.push_back(Bound::included(K(p)));
    bounds.push_back(Bound::excluded(K(p)));
  }
  auto in_start = [](const Bound& b, const std::string& k) {
    if (b.kind == Kind::Unbounded) return true;
    return b.kind == Kind::Included ? k >= S(b.key) : k > S(b.key);
  };
  auto in_end = [](const Bound& b, const std::string& k) {
    return b.kind == Kind::Unbounded || (b.kind == Kind::Included ? k <= S(b.key) : k < S(b.key));
  };
  int checked = 0;
  for (const auto& s : bounds) {
    for (const auto& e : bounds) {
      // Equal keys are skipped only when both ends are excluded. Included k1000 to included k1000
      // stays and wants one entry; included to excluded stays and wants none.
      if (s.is_bounded() && e.is_bounded() && !(S(s.key) < S(e.key)) &&
          !(S(s.key) == S(e.key) && !(s.kind == Kind::Excluded && e.kind == Kind::Excluded))) {
        continue;  // start after end: callers never ask
      }
      Pairs want;
      for (const auto& [k, v] : model) {
        if (in_start(s, k) && in_end(e, k)) want.emplace_back(k, v);
      }
      // Mode 0 scans forward, mode 1 backward, and mode 2 takes from both ends in turn. Each mode
      // opens its own iterator, since a scan uses it up.
      for (int mode = 0; mode < 3; ++mode) {
        auto it = SsTableIter::new_scan(table, s, e);
        ASSERT_TRUE(it.has_value());
        Pairs got;
        if (mode < 2) {
          got = *drain(*it, mode == 1);
        } else {  // alternate ends; each entry still comes once
          Pairs front, back;
          // Ends only after a round in which neither side gave an entry. With an odd number of
          // entries, one side takes the last one while the other already gets nothing.
          for (bool more = true; more;) {
            auto f = it->next();
            auto b = it->next_back();
            if (*f) front.emplace_back(S((*f)->key), S((*f)->value));
            if (*b) back.emplace_back(S((*b)->key), S((*b)->value));
            more = *f || *b;
          }
          got = front;
          // The back half was collected in descending order, so it is appended in reverse. An
          // entry returned from both ends would appear twice and break the comparison.
          got.insert(got.end(), back.rbegin(), back.rend());
        }
        ASSERT_EQ(got, want) << "mode " << mode << " start " << int(s.kind) << S(s.key) << " end "
                             << int(e.kind) << S(e.key);
        ++checked;
      }
    }
  }
  // Guards against the skip condition growing so wide that the loops pass while comparing almost
  // nothing.
  EXPECT_GT(checked, 1000);
}

INSTANTIATE_TEST_SUITE_P(Compressions, SsTableScan,
                         ::testing::Values(CompressionType::None, CompressionType::LZ4));

TEST(SsTable, RoundTripsThroughImportWithEitherCompression) {
  // The fixed seed gives the same keys and values on each run, so a failure can be repeated.
  std::mt19937 rng(3);
  Model m;
  for (int i = 0; i < 3000; ++i) m[random_bytes(rng, 1 + rng() % 20)] = random_bytes(rng, rng() % 40);
  // This value and the next are far larger than the 4096-byte block size and longer than a 16-bit
  // length can express.
  m["big"] = random_bytes(rng, 70000);
  m["bigger"] = std::string(200000, 'x');
  for (auto c : {CompressionType::None, CompressionType::LZ4}) {
    auto t = import(bytes_of(build(m, 4096, c)), true, true);
    ASSERT_TRUE(t);
    auto it = SsTableIter::new_scan(t, Bound::unbounded(), Bound::unbounded());
    Pairs want(m.begin(), m.end());
    // Random lengths can be zero, and build drops empty values by default, so the expected list
    // must leave them out.
    want.erase(std::remove_if(want.begin(), want.end(), [](auto& p) { return p.second.empty(); }), want.end());
    EXPECT_EQ(*drain(*it, false), want);
  }
}

TEST(SsTableBuilder, EmptyValuesOnlyWhenAsked) {
  SsTableBuilder dropped(4096, CompressionType::None, false);
  dropped.add(K("a"), K(""));
  // An empty key is dropped even though its value is not empty.
  dropped.add(K(""), K("x"));
  EXPECT_TRUE(dropped.is_empty());

  SsTableBuilder kept(4096, CompressionType::None, true);
  kept.add(K("a"), K(""));
  auto t = import(bytes_of(std::move(kept).build()));
  ASSERT_TRUE(t);
  auto v = t->get(K("a"));
  // A kept empty value is a present optional holding no bytes, which differs from the empty
  // optional of a missing key.
  ASSERT_TRUE(v->has_value());
  EXPECT_TRUE((*v)->empty());
  EXPECT_TRUE(*t->contains_key(K("a")));
}

TEST(SsTableBuilder, RefusesKeysItCouldNotReadBack) {
  SsTableBuilder b(4096, CompressionType::None, false);
  // 65535 is the largest length that fits the two-byte key length; 65536 would wrap to 0.
  const std::string longest(65535, 'k');
  b.add(K(longest), K("v"));
  // The refused add must leave the builder usable, because the table is built from it afterwards
  // and still has to hold the first key.
  EXPECT_THROW(b.add(K(longest + "k"), K("v")), base::Panic);
  auto t = import(bytes_of(std::move(b).build()), true, true);
  ASSERT_TRUE(t);
  EXPECT_EQ(S(**t->get(K(longest))), "v");
}

TEST(SsTableBuilder, AddNewBlockMergesSmallBlocksAndCopiesFullOnes) {
  Model m;
  for (int i = 0; i < 100; ++i) m["key" + std::to_string(100 + i)] = std::string(30, 'a' + i % 3);
  const auto source = import(bytes_of(build(m, 512, CompressionType::LZ4)));
  ASSERT_TRUE(source);
  auto full = *source->read_block(1);
  // The copy path depends on the block still having its stored bytes after being read, so this is
  // checked first.
  ASSERT_TRUE(full->stored_form().has_value());

  // A full block goes in whole, its stored bytes untouched.
  SsTableBuilder b(512, CompressionType::LZ4, false);
  // Leaves a small unfinished block in the builder. It has to be closed before the full block goes
  // in, which accounts for the two blocks expected below.
  b.add(K("a"), K("before"));
  b.add_new_block(full);
  auto out = std::move(b).build();
  const auto stored = full->stored_form()->bytes.bytes();
  const auto data = out->data().bytes();
  // Finding the compressed bytes unchanged in the output shows that the block was copied and not
  // decoded and packed again.
  EXPECT_NE(std::search(data.begin(), data.end(), stored.begin(), stored.end()), data.end());
  EXPECT_EQ(out->block_count(), 2u);
  EXPECT_EQ(out->meta()[1].first_key, full->first_key());

  // A one-entry block joins the block in progress.
  SsTableBuilder one(4096, CompressionType::None, false);
  mavo_kv_store::block::BlockBuilder small(4096);
  small.add(K("b"), K("x"));
  one.add(K("a"), K("y"));
  one.add_new_block(std::move(small).build());
  auto merged = std::move(one).build();
  EXPECT_EQ(merged->block_count(), 1u);
  EXPECT_EQ(S(**merged->get(K("b"))), "x");
}

TEST(MergeIterator, EarlierTableWinsFromBothEnds) {
  const auto older = build({{"a", "1"}, {"b", "1"}, {"c", "1"}, {"e", "1"}}, 4096, CompressionType::None);
  const auto newer = build({{"b", "2"}, {"d", "2"}, {"e", "2"}}, 4096, CompressionType::None);
  const Pairs want = {{"a", "1"}, {"b", "2"}, {"c", "1"}, {"d", "2"}, {"e", "2"}};
  for (bool backward : {false, true}) {
    std::vector<SsTableIter> iters;
    // Position decides which value wins for a shared key: newer is pushed first, so b and e come
    // out as 2, once each.
    iters.push_back(*SsTableIter::new_scan(newer, Bound::unbounded(), Bound::unbounded()));
    iters.push_back(*SsTableIter::new_scan(older, Bound::unbounded(), Bound::unbounded()));
    MergeIterator it(std::move(iters));
    EXPECT_EQ(*drain(it, backward), want);
  }
}

#ifndef __EMSCRIPTEN__
// One table read from several threads: the block cache is the only shared
// mutable part, and each block is decoded under its one loader.
TEST(SsTable, ConcurrentReadersShareOneTable) {
  Model m;
  for (int i = 0; i < 20000; ++i) m["key" + std::to_string(100000 + i)] = std::to_string(i);
  const auto t = import(bytes_of(build(m, 512, CompressionType::LZ4)));
  ASSERT_TRUE(t);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the slots are read after the joins, so the counters
  // need no lock.
  std::vector<int> wrong(4, 0);
  for (int th = 0; th < 4; ++th) {
    // The loop variable is captured by value because it changes while the threads run. The rest
    // can be captured by reference, as the joins come before those objects go away.
    threads.emplace_back([&, th] {
      std::mt19937 rng(th);
      for (int i = 0; i < 3000; ++i) {
        const int k = static_cast<int>(rng() % 20000);
        auto v = t->get(K("key" + std::to_string(100000 + k)));
        if (!v || !*v || S(**v) != std::to_string(k)) ++wrong[th];
      }
      auto it = SsTableIter::new_scan(t, Bound::unbounded(), Bound::unbounded());
      // Odd-numbered threads scan backward, so both directions run over the shared table alongside
      // the random lookups.
      auto all = drain(*it, th % 2 == 1);
      if (!all || all->size() != m.size()) ++wrong[th];
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}
#endif

}  // namespace
