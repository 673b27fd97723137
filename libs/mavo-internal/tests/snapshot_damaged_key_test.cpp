// A snapshot whose stored history table has a damaged key: the key of a
// block names the peer and counter of its first change, so a flipped key
// byte lets the table disagree with the blocks it holds. Loading must end
// in a result or an error, and a refused document stays empty and usable.
#include <gtest/gtest.h>

#include <string>
#include <vector>


#include "base/panic.h"
#include "doc_fixture.h"
#include "history_store_edit.h"
#include "mavo_internal/handler/movable_list_ops.h"

namespace {

using namespace doc_fixture;
namespace enc = mavo_internal::encoding;
namespace ml = mavo_internal::handler::movable_list;

// An error or a value; only a stop is a fault here.
std::string insert(MavoDoc& d, std::size_t pos, const std::string& v) {
  auto list = d.try_get_movable_list("ml");
  if (!list) return "no list";
  auto r = list->storage().attached()->with_txn([&](mavo_internal::txn::Transaction& t) {
    return ml::insert_with_txn(*list, t, pos, MavoValue::from(v));
  });
  return r ? "" : r.error().to_string();
}

// Peer 2 inserts "a" to "e" into a movable list, one commit each.
MavoDoc five_inserts() {
  MavoDoc d = started(2);
  for (char c = 'a'; c <= 'e'; ++c) {
    const std::string e = insert(d, static_cast<std::size_t>(c - 'a'), std::string(1, c));
    if (!e.empty()) throw std::runtime_error(e);
    d.commit_then_renew();
  }
  return d;
}

std::string list_value(MavoDoc& d) {
  return deep(d, "ml", ContainerType::MovableList);
}

struct Damaged {
  std::string name;
  Bytes blob;
};

// Every byte of every stored key flipped in turn, the table rebuilt and the
// blob resealed so that it passes the header's checks.
std::vector<Damaged> damaged_keys(const Bytes& s) {
  const auto table = history_store_edit::SnapshotTable::of(s);
  const auto& entries = table.entries;
  std::vector<Damaged> out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (const bool in_key : {true, false}) {
      const std::size_t len = in_key ? entries[i].first.size() : entries[i].second.size();
      for (std::size_t p = 0; p < len; ++p) {
        for (std::uint8_t mask : {std::uint8_t(0x01), std::uint8_t(0x80)}) {
          auto e = entries;
          (in_key ? e[i].first : e[i].second)[p] ^= mask;
          out.push_back({"entry " + std::to_string(i) + (in_key ? " key" : " value") + " byte " + std::to_string(p) +
                             " mask " + std::to_string(mask),
                         table.with(e)});
        }
      }
    }
  }
  return out;
}

TEST(SnapshotDamagedKey, EveryFlippedKeyByteEndsInAResultOrAnError) {
  MavoDoc a = five_inserts();
  const Bytes good = snapshot(a);
  const std::string want = list_value(a);
  const auto cases = damaged_keys(good);
  ASSERT_FALSE(cases.empty());
  int refused = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MavoDoc doc = started(1);
    try {
      auto r = doc.import(c.blob);
      if (r) {
        // Accepted: reading, an edit and an export end in a value or an
        // error too.
        (void)list_value(doc);
        (void)insert(doc, 0, "z");
        doc.commit_then_renew();
        (void)doc.export_(ExportMode::snapshot());
        continue;
      }
      ++refused;
      EXPECT_TRUE(doc.oplog_vv().is_empty()) << r.error().to_string();
      EXPECT_TRUE(doc.oplog_frontiers().is_empty());
      ASSERT_TRUE(doc.import(good));
      EXPECT_EQ(list_value(doc), want);
    } catch (const base::Panic& p) {
      ADD_FAILURE() << "stopped: " << p.what();
    }
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
