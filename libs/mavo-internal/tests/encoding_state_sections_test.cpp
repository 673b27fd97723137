// The state sections of a snapshot written from a container store and read
// back into an empty one, with and without a shallow root.
#include <gtest/gtest.h>

#include "container_store_fixture.h"
#include "mavo_internal/encoding/fast_snapshot.h"
#include "mavo_internal/encoding/state_sections.h"

namespace container_store_test {
namespace {

namespace fs = mavo_internal::encoding::fast_snapshot;
using mavo_internal::version::frontiers::Frontiers;

TEST(StateSections, FullSnapshotStateRoundTrips) {
  Doc src;
  const ContainerIdx m = src.root("m", ContainerType::Map);
  src.map_set(m, "k", MavoValue::from(1));
  auto section = fs::encode_state_section(src.store);
  ASSERT_TRUE(section.has_value()) << section.error().to_string();
  // Through a snapshot body and back.
  Bytes body;
  fs::_encode_snapshot({base::BytesSlice(), *section, base::BytesSlice()}, body);
  auto split = fs::split_snapshot_body(base::BytesSlice::from_bytes(body));
  ASSERT_TRUE(split.has_value());
  ASSERT_TRUE(split->state_bytes.has_value());
  Doc dst;
  ASSERT_TRUE(fs::decode_state_section(dst.store, *split->state_bytes).has_value());
  const ContainerIdx dm = dst.root("m", ContainerType::Map);
  auto v = dst.store.map_get(dm, "k");
  ASSERT_TRUE(v.has_value());
  ASSERT_TRUE(v->has_value());
  EXPECT_EQ(**v, MavoValue::from(1));
  // A damaged section is the store's decode error.
  Bytes bad = to_vec(*section);
  bad.resize(bad.size() / 2);
  Doc other;
  EXPECT_FALSE(fs::decode_state_section(other.store, slice(bad)).has_value());
}

TEST(StateSections, ShallowRootWithoutAStateSection) {
  Doc src;
  const ContainerIdx m = src.root("m", ContainerType::Map);
  src.map_set(m, "k", MavoValue::from(std::string("root")));
  const base::BytesSlice root = src.export_table();
  Doc dst;
  const Frontiers at(ID(1, 3));
  auto fr = fs::decode_shallow_root_sections(dst.store, root, std::nullopt, at, dst.conf);
  ASSERT_TRUE(fr.has_value()) << fr.error().to_string();
  EXPECT_FALSE(fr->has_value());  // the table held no "fr"
  ASSERT_NE(dst.store.shallow_root_store(), nullptr);
  EXPECT_EQ(dst.store.shallow_root_store()->frontiers(), at);
  auto v = dst.store.map_get(dst.root("m", ContainerType::Map), "k");
  ASSERT_TRUE(v.has_value());
  ASSERT_TRUE(v->has_value());
  EXPECT_EQ(**v, MavoValue::from(std::string("root")));
}

}  // namespace
}  // namespace container_store_test
