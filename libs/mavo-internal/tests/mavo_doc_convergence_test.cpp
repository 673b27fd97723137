#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "doc_fixture.h"

namespace {

using namespace doc_fixture;

std::size_t text_len(const MavoDoc& doc) {
  const ContainerIdx idx = root(doc, "t", ContainerType::Text);
  auto g = doc.inner()->state->lock();
  auto& st = dynamic_cast<mavo_internal::mavo::DocStateAdapter&>(**g).doc_state();
  auto n = st.store.text_unicode_len(idx);
  return n && *n ? **n : 0;
}

std::size_t list_len(const MavoDoc& doc) {
  const ContainerIdx idx = root(doc, "l", ContainerType::List);
  auto g = doc.inner()->state->lock();
  auto& st = dynamic_cast<mavo_internal::mavo::DocStateAdapter&>(**g).doc_state();
  auto n = st.store.list_len(idx);
  return n && *n ? **n : 0;
}

void random_edit(MavoDoc& d, std::mt19937& rng) {
  switch (rng() % 4) {
    case 0:
      set(d, std::string(1, static_cast<char>('a' + rng() % 5)).c_str(), MavoValue::from(static_cast<int>(rng() % 100)));
      break;
    case 1:
      type(d, rng() % (text_len(d) + 1), std::string(1 + rng() % 3, static_cast<char>('p' + rng() % 8)));
      break;
    case 2:
      push(d, rng() % (list_len(d) + 1), MavoValue::from(static_cast<int>(rng() % 50)));
      break;
    default:
      add(d, static_cast<double>(rng() % 7) - 3);
  }
}

// Documents edit concurrently and exchange update blobs in random order,
// with duplicates and partitions, then heal.
TEST(MavoDocConvergence, RandomEditsAndExchanges) {
  const char* env = std::getenv("MAVO_CONVERGENCE_SEEDS");
  const int seeds = env ? std::atoi(env) : 6;
  for (int seed = 0; seed < seeds; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(static_cast<std::uint32_t>(seed));
    const std::size_t n = 3 + rng() % 4;
    std::vector<MavoDoc> docs;
    for (std::size_t i = 0; i < n; ++i) docs.push_back(started(100 + i));
    std::vector<Bytes> sent;
    for (int round = 0; round < 30; ++round) {
      MavoDoc& d = docs[rng() % n];
      const VersionVector before = d.oplog_vv();
      for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k) random_edit(d, rng);
      d.commit_then_renew();
      sent.push_back(updates(d, before));
      // A few blobs reach a few documents; some twice, some never yet.
      for (int k = 0; k < 2; ++k) {
        MavoDoc& to = docs[rng() % n];
        auto r = to.import(sent[rng() % sent.size()]);
        ASSERT_TRUE(r) << r.error().to_string();
      }
    }
    for (int pass = 0; pass < 2; ++pass) {
      for (MavoDoc& from : docs) {
        const Bytes all = updates(from);
        for (MavoDoc& to : docs) ASSERT_TRUE(to.import(all));
      }
    }
    for (std::size_t i = 1; i < n; ++i) {
      EXPECT_EQ(value(docs[i]), value(docs[0]));
      EXPECT_EQ(docs[i].oplog_vv(), docs[0].oplog_vv());
    }
    for (MavoDoc& d : docs) {
      MavoDoc fresh = started(99);
      ASSERT_TRUE(fresh.import(snapshot(d)));
      EXPECT_EQ(value(fresh), value(docs[0]));
    }
  }
}

#if !defined(__EMSCRIPTEN__)
TEST(MavoDocConvergence, ImportOnOneThreadWhileAnotherEdits) {
  MavoDoc source = started(1);
  std::vector<Bytes> blobs;
  for (int i = 0; i < 40; ++i) {
    const VersionVector before = source.oplog_vv();
    set(source, "s", MavoValue::from(i));
    type(source, 0, "x");
    source.commit_then_renew();
    blobs.push_back(updates(source, before));
  }
  MavoDoc doc = started(2);
  std::thread importer([&] {
    for (const Bytes& b : blobs) ASSERT_TRUE(doc.import(b));
  });
  for (int i = 0; i < 40; ++i) {
    set(doc, "mine", MavoValue::from(i));
    doc.commit_then_renew();
  }
  importer.join();
  ASSERT_TRUE(source.import(updates(doc, source.oplog_vv())));
  EXPECT_EQ(value(doc), value(source));
}
#endif

}  // namespace
