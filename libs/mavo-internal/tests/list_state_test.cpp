// The list state against a plain vector, its forms, child indexes, diffs,
// local ops and payload.
#include <gtest/gtest.h>

#include <random>

#include "base/panic.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/state/list_state.h"

namespace {

using namespace mavo_internal;
using namespace mavo_internal::state;
using list_state::Elem;
using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_common::IdFull;
using Bytes = std::vector<std::uint8_t>;

const ContainerIdx kIdx = ContainerIdx::from_index_and_type(1, ContainerType::List);

MavoValue child(int ctr) { return MavoValue::from(ContainerID::new_normal(ID(9, ctr), ContainerType::Map)); }
// Must name the same peer, counter and type as child, because the tests look a child up by this id
// after inserting the value.
ContainerID child_id(int ctr) { return ContainerID::new_normal(ID(9, ctr), ContainerType::Map); }

// Walks the length across the boundary between the two forms in both directions: 4 elements are
// tiny and 5 are not. The form must follow the current length, so deletes have to bring the tiny
// form back.
TEST(ListState, FormsFollowTheLength) {
  ListState s(kIdx);
  for (int i = 0; i < 4; ++i) s.insert(static_cast<std::size_t>(i), MavoValue::from(i), IdFull(1, i, i));
  EXPECT_TRUE(s.is_tiny());
  s.insert(2, MavoValue::from(9), IdFull(1, 9, 9));
  EXPECT_FALSE(s.is_tiny());
  EXPECT_EQ(s.to_vec(), (std::vector<MavoValue>{MavoValue::from(0), MavoValue::from(1), MavoValue::from(9),
                                                MavoValue::from(2), MavoValue::from(3)}));
  s.delete_(0);
  EXPECT_TRUE(s.is_tiny());
  s.insert(0, MavoValue::from(7), IdFull(1, 10, 10));
  s.insert(0, MavoValue::from(8), IdFull(1, 11, 11));
  ASSERT_EQ(s.len(), 6u);
  // The end is exclusive: positions 1, 2 and 3 go, which takes the length from 6 to 3 and crosses
  // the boundary in a single call.
  s.delete_range(1, 4, nullptr);
  EXPECT_TRUE(s.is_tiny());
  EXPECT_EQ(s.len(), 3u);
  try {
    s.insert(4, MavoValue(), IdFull());
    // Reached only if the insert did not panic. Index 3 would have been a valid append to a list
    // of 3, so 4 is the first index out of range.
    FAIL();
  } catch (const base::Panic& p) {
    EXPECT_STREQ(p.what(), "Index 4 out of range. The length is 3");
  }
}

TEST(ListState, ChildIndexesInBothForms) {
  ListState s(kIdx);
  s.insert(0, MavoValue::from(0), IdFull(1, 0, 0));
  s.insert(1, MavoValue::from(1), IdFull(1, 1, 1));
  s.insert(2, child(1), IdFull(1, 2, 2));
  s.delete_(0);
  // The child went in at position 2 and moved to 1 when the element before it was deleted; the
  // list is still tiny here.
  EXPECT_EQ(s.get_child_container_index(child_id(1)), std::optional<std::size_t>(1));
  s.delete_(1);
  EXPECT_FALSE(s.contains_child_container(child_id(1)));
  EXPECT_EQ(s.get_child_container_index(child_id(1)), std::nullopt);
  // The list holds one element at this point, so six more bring it to 7 and the following checks
  // run on the larger form.
  for (int i = 0; i < 6; ++i) s.insert(s.len(), MavoValue::from(i), IdFull(2, i, i));
  s.insert(3, child(2), IdFull(3, 0, 0));
  ASSERT_FALSE(s.is_tiny());
  EXPECT_EQ(s.get_child_index(child_id(2)), Index::Position(3));
  s.insert(0, MavoValue(), IdFull(3, 1, 1));
  s.insert(0, MavoValue(), IdFull(3, 2, 2));
  // Two inserts at the front move the child from 3 to 5, so its index has to be worked out from
  // the current order rather than kept from the insert.
  EXPECT_EQ(s.get_child_container_index(child_id(2)), std::optional<std::size_t>(5));
  std::vector<ContainerID> removed;
  // Positions 4, 5 and 6 are deleted. Only the child at 5 is reported in removed; its two
  // neighbours are plain values.
  s.delete_range(4, 7, &removed);
  EXPECT_EQ(removed, std::vector<ContainerID>{child_id(2)});
  EXPECT_FALSE(s.contains_child(child_id(2)));
}

TEST(ListState, InsertBatchNumbersIds) {
  ListState s(kIdx);
  IdFull id(7, 20, 10);
  s.insert_batch(0, {MavoValue::from(1), MavoValue::from(2), MavoValue::from(3)}, id);
  // The id is passed by reference and moved past the batch: three values advance both numbers by
  // 3, so the caller can go on numbering from there.
  EXPECT_EQ(id, IdFull(7, 23, 13));
  const auto e = s.elems();
  EXPECT_EQ(e[0].id, IdFull(7, 20, 10));
  EXPECT_EQ(e[2].id, IdFull(7, 22, 12));
}

// Packs a signed delete span into a raw op. A negative length runs backward from pos and includes
// pos itself.
op::RawOp delete_op(std::int64_t pos, std::int64_t len) {
  op::RawOp r;
  r.id = ID(1, 100);
  r.container = kIdx;
  container::list::list_op::Delete d;
  d.span.span = container::list::DeleteSpan::new_(pos, len);
  r.content = container::list::ListOp(d);
  return r;
}

TEST(ListState, LocalDeleteSpans) {
  struct Case {
    std::int64_t pos, len;
    std::vector<int> left;
  };
  // With length -3, position 5 is the last element removed, so 3, 4 and 5 go. With length 2 it is
  // the first, so 5 and 6 go. A length of 0 removes nothing.
  const Case cases[] = {
      {5, -3, {0, 1, 2, 6, 7}},
      {5, 2, {0, 1, 2, 3, 4, 7}},
      {5, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const auto& c : cases) {
    ListState s(kIdx);
    for (int i = 0; i < 8; ++i) s.insert(static_cast<std::size_t>(i), MavoValue::from(i), IdFull(1, i, i));
    // The second argument is an empty op, so the position and length can come only from the raw
    // op.
    ASSERT_TRUE(s.apply_local_op(delete_op(c.pos, c.len), op::Op()));
    std::vector<MavoValue> want;
    for (int v : c.left) want.push_back(MavoValue::from(v));
    EXPECT_EQ(s.to_vec(), want) << c.pos << " " << c.len;
  }
}

op::SliceWithId run(std::vector<MavoValue> values, IdFull id) {
  op::SliceWithId s;
  s.values = op::ValueSlice::new_(std::move(values));
  s.id = id;
  return s;
}

TEST(ListState, ValidateDiff) {
  ListState s(kIdx);
  for (int i = 0; i < 3; ++i) s.insert(static_cast<std::size_t>(i), MavoValue::from(i), IdFull(1, i, i));
  auto check = [&](event::ListRawDelta d) { return s.validate_diff(InternalDiff::ListRaw(std::move(d))); };
  // Success becomes an empty string, in which the searched message is not found. A diff that is
  // wrongly accepted therefore fails the EXPECT_NE checks.
  auto text_of = [](const Result<void>& r) { return r ? std::string() : r.error().to_string(); };
  EXPECT_NE(text_of(check(event::ListRawDelta().retain(4))).find("list diff retains 4 items but state only has 3"),
            std::string::npos);
  // Retaining exactly the full length is allowed, and an insert at the end needs no old elements.
  EXPECT_TRUE(check(event::ListRawDelta().retain(3).insert(run({MavoValue(), MavoValue()}, IdFull(2, 0, 0)))));
  // Only one element is left after the retain of 2, and the message gives the position where the
  // delete starts.
  EXPECT_NE(text_of(check(event::ListRawDelta().retain(2).delete_(2)))
                .find("list diff deletes 2 at 2 but state only has 3"),
            std::string::npos);
  // Inserted values do not count as material for a delete: one insert leaves the limit at the 3
  // old elements, so deleting 4 is refused. The repeated checks also rely on validation leaving
  // the state unchanged.
  EXPECT_TRUE(check(event::ListRawDelta().insert(run({MavoValue()}, IdFull(2, 0, 0))).delete_(3)));
  EXPECT_FALSE(check(event::ListRawDelta().insert(run({MavoValue()}, IdFull(2, 0, 0))).delete_(4)));
}

TEST(ListState, ConvertsInsertsInGroupsOfEight) {
  SharedArena arena;
  ListState s(kIdx);
  std::vector<MavoValue> ten;
  for (int i = 0; i < 9; ++i) ten.push_back(MavoValue::from(i));
  // The child is the tenth value, so it lands in the second group at index 1, where it must come
  // out as a handler instead of a plain value.
  ten.push_back(child(5));
  event::ListRawDelta d;
  d.insert(run(ten, IdFull(4, 0, 0)));
  auto r = s.apply_diff_and_convert(InternalDiff::ListRaw(std::move(d)), {arena, DiffMode::Import});
  ASSERT_TRUE(r);
  const auto& rope = *r->as_list();
  // One insert of 10 values is split into two rope items, 8 and 2, so a reader of the rope must
  // not expect one item per insert.
  ASSERT_EQ(rope.item_count(), 2u);
  EXPECT_EQ(rope.item(0).as_replace().value.size(), 8u);
  EXPECT_EQ(rope.item(1).as_replace().value.size(), 2u);
  EXPECT_TRUE(rope.item(1).as_replace().value[1].is_handler());
  EXPECT_EQ(s.len(), 10u);
  event::ListRawDelta d2;
  d2.retain(3).delete_(2);
  auto r2 = s.apply_diff_and_convert(InternalDiff::ListRaw(std::move(d2)), {arena, DiffMode::Import});
  EXPECT_EQ(r2->as_list()->item(0).as_retain().len, 3u);
  EXPECT_EQ(s.len(), 8u);
}

TEST(ListState, RandomOpsAgainstVector) {
  std::mt19937 rng(11);
  SharedArena arena;
  ListState s(kIdx);
  std::vector<MavoValue> model;
  std::vector<int> children;
  int next = 0;
  for (int step = 0; step < 3000; ++step) {
    const std::size_t len = model.size();
    // An empty list forces an insert, since the delete branch takes a remainder by len. Otherwise
    // about two steps in three insert, so the list tends to grow.
    if (len == 0 || rng() % 3 != 0) {
      const std::size_t pos = rng() % (len + 1);
      const std::size_t k = 1 + rng() % 6;
      std::vector<MavoValue> vals;
      for (std::size_t i = 0; i < k; ++i) {
        // The shared counter next gives each child its own id, which keeps the later lookup by id
        // unambiguous.
        vals.push_back(rng() % 5 == 0 ? child(next) : MavoValue::from(next));
        ++next;
      }
      event::ListRawDelta d;
      // Ids advance by 10 per step while a step inserts at most 6 values, so the ids of different
      // steps do not overlap.
      d.retain(pos).insert(run(vals, IdFull(5, static_cast<std::uint32_t>(step * 10), step * 10)));
      ASSERT_TRUE(s.validate_diff(InternalDiff::ListRaw(d)));
      // The diff is moved away here, so the validation above works on a copy and has to come
      // first.
      ASSERT_TRUE(s.apply_diff(InternalDiff::ListRaw(std::move(d)), {arena, DiffMode::Import}));
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(pos), vals.begin(), vals.end());
    } else {
      const std::size_t pos = rng() % len;
      // The count lies between 1 and the smaller of 7 and what remains after pos, so the span
      // stays inside both the list and the model.
      const std::size_t n = 1 + rng() % std::min<std::size_t>(len - pos, 7);
      auto r = s.apply_local_op(delete_op(static_cast<std::int64_t>(pos), static_cast<std::int64_t>(n)), op::Op());
      ASSERT_TRUE(r);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(pos),
                  model.begin() + static_cast<std::ptrdiff_t>(pos + n));
    }
    ASSERT_EQ(s.len(), model.size());
    ASSERT_EQ(s.is_tiny(), model.size() <= 4);
    // The full comparison and the child lookups walk the whole list, so they run only every 50
    // steps; the length and the form are checked each time.
    if (step % 50 == 0) {
      ASSERT_EQ(s.to_vec(), model);
      for (std::size_t i = 0; i < model.size(); ++i) {
        if (const auto* id = model[i].as_container()) {
          ASSERT_EQ(s.get_child_container_index(*id), std::optional<std::size_t>(i));
        }
      }
    }
  }
}

Bytes encode(const ListState& s) {
  Bytes out;
  s.encode_snapshot_fast(out);
  return out;
}

Result<ListState> decode(const Bytes& b) {
  auto v = ListState::decode_value(b);
  // An error from the first stage is returned as it is, so a test can compare messages from either
  // stage through this one function.
  if (!v) return base::Err(std::move(v).error());
  configure::Configure cfg;
  return ListState::decode_snapshot_fast(kIdx, std::move(*v), {cfg, 0});
}

TEST(ListPayload, GoldenBytes) {
  EXPECT_EQ(encode(ListState(kIdx)), (Bytes{0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00}));
  ListState two(kIdx);
  two.insert(0, MavoValue::from(1), IdFull(7, 0, 0));
  two.insert(1, MavoValue::from(2), IdFull(7, 1, 1));
  // Values; peer table [7]; columns peer_idx [0, 0], counter [0, 1], lamport - counter [0, 0].
  const Bytes golden = {0x02, 0x03, 0x02, 0x03, 0x04, 0x01, 0x07, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x03,
                        0x02, 0x04, 0x00, 0x03, 0x03, 0x00, 0x02, 0x02, 0x04, 0x00};
  EXPECT_EQ(encode(two), golden);
  auto back = decode(golden);
  ASSERT_TRUE(back);
  // Encoding the decoded state must give back the same bytes, which covers the ids as well as the
  // values.
  EXPECT_EQ(encode(*back), golden);
  ListState peers(kIdx);
  // Peer 9 occurs twice but is stored once, and the table keeps the order of first use: 9, then 5,
  // without sorting.
  for (std::uint64_t p : {9u, 5u, 9u}) peers.insert(peers.len(), MavoValue(), IdFull(p, 0, 0));
  const Bytes b = encode(peers);
  EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 5 + 16), (Bytes{0x02, 9, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ListPayload, Errors) {
  ListState three(kIdx);
  for (int i = 0; i < 3; ++i) three.insert(static_cast<std::size_t>(i), MavoValue(), IdFull(1, i, i));
  Bytes good = encode(three);
  // values [null x3], peers [1], then the record.
  struct Case {
    Bytes bytes;
    std::string text;
  };
  // Three values come with ids for only two rows; the counts must match before values and ids can
  // be paired.
  Bytes two_rows = {0x03, 0x00, 0x00, 0x00, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x03,
                    0x02, 0x04, 0x00, 0x02, 0x04, 0x00, 0x02, 0x04, 0x00};
  // The peer table is empty, so no index that a row holds can be in range.
  Bytes bad_peer = {0x01, 0x00, 0x00, 0x01, 0x03, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00};
  // The last column holds lamport minus counter, so a difference that is negative enough would
  // bring the lamport below zero.
  Bytes bad_lamport = {0x01, 0x00, 0x01, 1, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x03,
                       0x02, 0x01, 0x00, 0x02, 0x01, 0x0A, 0x02, 0x01, 0x0B};
  // There is one value, yet a single run claims 16777215 rows. The claim is checked against the
  // number of values, so a few bytes cannot ask for a huge table.
  Bytes huge_run = {0x01, 0x00, 0x01, 1, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x03,
                    0x05, 0xFE, 0xFF, 0xFF, 0x0F, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00};
  const Case cases[] = {
      {two_rows, "Decode list state failed: id/value length mismatch"},
      {bad_peer, "Decode list state failed: peer index out of range"},
      {bad_lamport, "Decode list state failed: negative lamport"},
      {{0x00, 0x00, 0x00}, "Decode list state failed: invalid id table: `record has 0 tables, 1 needed` during columnar decoding"},
      {{0x00, 0x01}, "Decode list state failed: truncated peer table"},
      {huge_run, "Decode list state failed: invalid id table: `column holds 16777215 rows, more than the 1 expected` during rle decoding"},
  };
  for (const auto& c : cases) {
    auto s = decode(c.bytes);
    ASSERT_FALSE(s) << c.text;
    // The complete error text is compared, so rewording a decode message means changing this table
    // too.
    EXPECT_EQ(s.error().to_string(), MavoError::DecodeError(c.text).to_string());
  }
  // A fourth column and bytes after the table are not read.
  Bytes four = good;
  // Index 14 comes after 4 bytes of values, the peer count, one 8-byte peer and one more byte. It
  // holds the column count, which goes from 3 to 4.
  four[5 + 8 + 1] = 0x04;
  four.push_back(0x7F);
  ASSERT_TRUE(decode(four)) << decode(four).error().to_string();
}

}  // namespace
