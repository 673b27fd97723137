/*
 * Checks how run property sets are layered and how the media store folds, numbers and hashes its
 * content. Ids are compared as exact numbers, so the order of the inserts in the store test
 * matters. The base64 helpers are checked for each padding length.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "core_model/media.h"
#include "core_model/run.h"

namespace {

using core_model::media::MediaStore;
using core_model::run::RunProperties;

TEST(RunProperties, ApplyKeepsExplicitOffAndNeverClears) {
  RunProperties base;
  base.bold = true;
  base.size = 1100;
  base.font = core_model::font::FontFace(core_model::font::ThemeFont::MinorHAnsi);

  RunProperties off;
  off.bold = false;
  off.font = core_model::font::FontFace::from("Consolas");
  const RunProperties merged = base.merged_with(off);
  EXPECT_EQ(merged.bold, false);
  // The upper set has no size, so the lower one shows through.
  EXPECT_EQ(merged.size, 1100u);
  EXPECT_EQ(*merged.font->named(), "Consolas");
  EXPECT_EQ(base.bold, true);  // merged_with leaves the receiver alone

  base.apply(RunProperties{});
  EXPECT_EQ(base.bold, true);
  EXPECT_TRUE(RunProperties{}.merged_with(RunProperties{}).is_empty());
  RunProperties only_rtl;
  // A property set to false is still present, so the set isn't empty.
  only_rtl.rtl = false;
  EXPECT_FALSE(only_rtl.is_empty());
}

// The braces pick the iterator-range constructor; the terminating zero is left out.
std::vector<std::uint8_t> bytes(const char* s) { return {s, s + std::strlen(s)}; }

TEST(MediaStore, FoldsIdenticalContentOnly) {
  MediaStore store = MediaStore::new_();
  EXPECT_EQ(store.get(0), nullptr);
  const auto a = store.insert("image/png", bytes("B"));
  EXPECT_EQ(a, 1u);
  // A repeated insert returns the old id and uses up no number: the next new item gets 2.
  EXPECT_EQ(store.insert("image/png", bytes("B")), a);
  // Same bytes under another type must stay a separate item.
  const auto b = store.insert("image/jpeg", bytes("B"));
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(store.insert("image/png", bytes("C")), 3u);
  ASSERT_NE(store.get(b), nullptr);
  EXPECT_EQ(store.get(b)->content_type, "image/jpeg");
  EXPECT_EQ(store.get(4), nullptr);
  EXPECT_EQ(store.items().size(), 3u);

  MediaStore copy = store;
  EXPECT_EQ(copy, store);
  // The copy must bring its hash lists along, or it would store this content a second time.
  EXPECT_EQ(copy.insert("image/png", bytes("B")), a);
}

TEST(MediaStore, ContentHashSeparatesTypeFromBytes) {
  // "ab" + "c" and "a" + "bc" must not share a stream.
  EXPECT_NE(core_model::media::content_hash("ab", bytes("c")),
            core_model::media::content_hash("a", bytes("bc")));
}

TEST(MediaBase64, RoundTripThroughTheStoreHelpers) {
  // Three bytes fill a group of four characters; two leave one "=" and a single byte leaves two.
  EXPECT_EQ(core_model::media::base64_encode(bytes("abc")), "YWJj");
  EXPECT_EQ(core_model::media::base64_encode(bytes("ab")), "YWI=");
  EXPECT_EQ(core_model::media::base64_encode(bytes("a")), "YQ==");
  EXPECT_EQ(*core_model::media::base64_decode("YQ=="), bytes("a"));
}

}  // namespace
