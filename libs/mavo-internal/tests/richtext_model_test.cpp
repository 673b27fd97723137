// The rich-text state against a plain model: a vector of scalars and anchors
// with one style set per entity position.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "mavo_internal/container/richtext/richtext_state.h"
#include "richtext_fixture.h"

namespace {

using mavo_common::MavoValue;
using mavo_internal::container::richtext::AnchorType;
using mavo_internal::container::richtext::StyleOp;
using mavo_internal::container::richtext::richtext_state::InnerRichtextState;
using mavo_internal::container::richtext::style_range_map::StyleOpRef;
using mavo_internal::cursor::PosType;
using namespace richtext_fixture;

// An anchor keeps the default id and carries op and type, while a text item carries its id and a
// null op. An empty text is what marks an anchor, so a text item must hold exactly one scalar.
struct Item {
  std::string text;  // one scalar; empty for an anchor
  mavo_common::ID id;
  StyleOpRef op;
  AnchorType type = AnchorType::Start;
  bool is_anchor() const { return text.empty(); }
};

// Compares ops by lamport and peer rather than by pointer. The test takes a fresh lamport for
// every mark, so two different marks can't be confused.
bool same_op(const StyleOp& a, const StyleOp& b) { return a.lamport == b.lamport && a.peer == b.peer; }

struct Model {
  std::vector<Item> items;
  // Runs parallel to items: each insert and erase must change both vectors at the same position.
  // Anchors have a style set too, which lets inherited() look at direct neighbours without
  // skipping any.
  std::vector<std::vector<StyleOpRef>> styles;  // per entity position

  // Anchors have width 1 in entities and 0 in the other units. A four-byte UTF-8 scalar lies
  // outside the BMP and takes a surrogate pair, so it counts 4 bytes, 2 UTF-16 units and 1 Unicode
  // scalar.
  static std::size_t unit_len(const Item& it, PosType unit) {
    if (unit == PosType::Entity) return 1;
    if (it.is_anchor()) return 0;
    if (unit == PosType::Bytes) return it.text.size();
    if (unit == PosType::Utf16) return it.text.size() == 4 ? 2 : 1;
    return 1;
  }
  std::size_t len(PosType unit) const {
    std::size_t n = 0;
    for (const Item& it : items) n += unit_len(it, unit);
    return n;
  }
  // Tells whether text inserted in front of this anchor should go behind it instead. That puts it
  // inside a style that expands before its start, or outside one that does not expand after its
  // end.
  static bool steps_over(const Item& it) {
    const StyleOp& op = *it.op;
    if (it.type == AnchorType::Start) {
      // A null or false value takes a style away, and such a start is not stepped over even when
      // the op expands before.
      const bool removes = op.value.is_null() || op.value.as_bool() == std::optional<bool>(false);
      return !removes && op.info.expand_before();
    }
    return !op.info.expand_after();
  }
  // Finds the item that holds unit i - 1, takes the position after it, then moves over anchors
  // until one refuses. In Start a b End, Unicode index 2 stops at b, which gives entity 3. The
  // text stays there, inside the style, if the end expands, and goes to 4 if not. Index i must not
  // exceed len(unit).
  std::size_t insert_point(std::size_t i, PosType unit) const {
    if (items.empty()) return 0;
    std::size_t e = 0;
    if (i > 0) {
      std::size_t acc = 0;
      std::size_t k = 0;
      for (; k < items.size(); ++k) {
        const std::size_t l = unit_len(items[k], unit);
        // Zero-width anchors never satisfy this test, so the search ends on text unless the unit
        // is Entity. An index inside a scalar rounds up past it: in "a" plus a four-byte scalar,
        // UTF-16 index 2 gives entity 2.
        if (acc + l > i - 1) break;
        acc += l;
      }
      e = k + 1;
    }
    while (e < items.size() && items[e].is_anchor() && steps_over(items[e])) ++e;
    return e;
  }
  // New entities get the styles that both neighbours share, so text between two bold letters is
  // bold and text between a bold and a plain one is not. At either end of the sequence there is
  // only one neighbour and the set is empty.
  std::vector<StyleOpRef> inherited(std::size_t e) const {
    if (e == 0 || e >= styles.size()) return {};
    std::vector<StyleOpRef> out;
    for (const StyleOpRef& a : styles[e - 1]) {
      for (const StyleOpRef& b : styles[e]) {
        if (same_op(*a, *b)) out.push_back(a);
      }
    }
    return out;
  }
  void insert(std::size_t e, Item it) {
    auto s = inherited(e);
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(e), std::move(it));
    styles.insert(styles.begin() + static_cast<std::ptrdiff_t>(e), std::move(s));
  }
  void mark(std::size_t s, std::size_t t, const StyleOpRef& op) {
    // The end goes in first so that s still names the right place for the start. With s = 1 and t
    // = 3 the end lands at 3, and the start then pushes it to 4.
    insert(t, Item{"", {}, op, AnchorType::End});
    insert(s, Item{"", {}, op, AnchorType::Start});
    // Covers both anchors as well as the text between them, here 1 to 4 for s = 1 and t = 3. Since
    // the anchors hold the op, text typed right beside them inside the range inherits it.
    for (std::size_t p = s; p < t + 2; ++p) {
      auto& set = styles[p];
      if (std::none_of(set.begin(), set.end(), [&](const StyleOpRef& o) { return same_op(*o, *op); })) {
        set.push_back(op);
      }
    }
  }
  // Deleting an end anchor takes its style off the entities before it, back to the first one that
  // lacks it. In Start a b End, removing only End clears all four positions, while removing only
  // Start leaves a and b styled.
  void remove(std::size_t start, std::size_t len) {
    std::size_t current = start;
    for (std::size_t k = start; k < start + len; ++k, ++current) {
      const Item& it = items[k];
      if (!it.is_anchor() || it.type != AnchorType::End) continue;
      // The decrement inside the condition lets the unsigned index reach 0 and stop there without
      // wrapping.
      for (std::size_t p = current + 1; p-- > 0;) {
        auto& set = styles[p];
        auto f = std::find_if(set.begin(), set.end(), [&](const StyleOpRef& o) { return same_op(*o, *it.op); });
        if (f == set.end()) break;
        set.erase(f);
      }
    }
    // The erasing waits until all the walks are done, because they use positions from before the
    // deletion.
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(start),
                items.begin() + static_cast<std::ptrdiff_t>(start + len));
    styles.erase(styles.begin() + static_cast<std::ptrdiff_t>(start),
                 styles.begin() + static_cast<std::ptrdiff_t>(start + len));
  }
  std::string text() const {
    std::string out;
    for (const Item& it : items) out += it.text;
    return out;
  }
  // Keeps one winner per key, the greatest op by StyleOp's ordering. A winning null drops the key
  // from the result, whereas a winning false would stay in it.
  mavo_common::value::MavoMap attrs(std::size_t p) const {
    mavo_common::value::MavoMap out;
    std::vector<std::pair<std::string, const StyleOp*>> win;
    for (const StyleOpRef& op : styles[p]) {
      const std::string key = op->key.key().to_string();
      auto w = std::find_if(win.begin(), win.end(), [&](const auto& x) { return x.first == key; });
      if (w == win.end()) {
        win.emplace_back(key, op.get());
      } else if (*w->second < *op) {
        w->second = op.get();
      }
    }
    for (const auto& [k, op] : win) {
      if (!op->value.is_null()) out.emplace(k, op->value);
    }
    return out;
  }
  MavoValue value() const {
    std::vector<std::pair<std::string, mavo_common::value::MavoMap>> segs;
    for (std::size_t p = 0; p < items.size(); ++p) {
      if (items[p].is_anchor()) continue;
      auto a = attrs(p);
      // Segments are joined on equal attributes, not equal op sets, so two marks that resolve to
      // the same value do not split the text, and neither does an anchor in between.
      if (!segs.empty() && segs.back().second == a) {
        segs.back().first += items[p].text;
      } else {
        segs.emplace_back(items[p].text, std::move(a));
      }
    }
    std::vector<MavoValue> list;
    for (auto& [text, a] : segs) {
      mavo_common::value::MavoMap m;
      m.emplace("insert", MavoValue::from(text));
      if (!a.empty()) m.emplace("attributes", MavoValue::from(a));
      list.push_back(MavoValue::from(std::move(m)));
    }
    return MavoValue::from(std::move(list));
  }
  // (entity start, entity end, first id) over a Unicode range, grouped.
  std::vector<std::tuple<std::size_t, std::size_t, mavo_common::ID>> entity_ranges(std::size_t pos,
                                                                                    std::size_t len) const {
    std::vector<std::tuple<std::size_t, std::size_t, mavo_common::ID>> out;
    std::size_t u = 0;
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (items[k].is_anchor()) continue;
      if (u >= pos && u < pos + len) {
        const mavo_common::ID id = items[k].id;
        if (!out.empty()) {
          auto& [s, e, first] = out.back();
          // A range grows only while both entities and ids run on without a gap. A range that
          // starts at entity 2 with counter 5 accepts entity 4 only if its counter is 7, and an
          // anchor in between breaks it because e no longer equals k.
          if (e == k && first.peer == id.peer &&
              std::int64_t{first.counter} + static_cast<std::int64_t>(k - s) == id.counter) {
            e = k + 1;
            ++u;
            continue;
          }
        }
        out.emplace_back(k, k + 1, id);
      }
      ++u;
    }
    return out;
  }
};

// Scalars of 1, 1, 2, 3 and 4 bytes, so that byte, UTF-16 and Unicode indexes drift apart and a
// mix-up of units shows.
const char* const kScalars[] = {"a", "b", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};

class RichtextModel : public ::testing::TestWithParam<unsigned> {};

TEST_P(RichtextModel, MatchesThePlainModel) {
  // The seed fixes every choice, so a failing seed and step number are enough to replay a case.
  std::mt19937 rng(GetParam());
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  base::AppendOnlyBytes arena;
  InnerRichtextState s;
  Model m;
  // Peers are 1 and 2 and index this array directly.
  mavo_common::Counter counters[3] = {0, 0, 0};
  mavo_common::Lamport lamport = 0;
  const PosType units[] = {PosType::Bytes, PosType::Unicode, PosType::Utf16, PosType::Entity};
  std::size_t caret = 0;
  for (int step = 0; step < 300; ++step) {
    const std::size_t kind = pick(10);
    if (kind < 6 || m.items.empty()) {
      const PosType unit = units[pick(4)];
      const std::size_t n = s.len_in(unit);
      // Half of the regular inserts go on at the caret. The caret was stored in the unit of an
      // earlier step and deletes may have shortened the text since, so it is clamped to the
      // current length.
      std::size_t i = kind < 3 ? std::min(caret, n) : pick(n + 1);
      auto [e, cur] = s.get_entity_index_for_text_insert(i, unit);
      ASSERT_EQ(e, m.insert_point(i, unit)) << "step " << step << " index " << i;
      const std::size_t peer = pick(2) + 1;
      std::string text;
      const std::size_t count = pick(3) + 1;
      for (std::size_t k = 0; k < count; ++k) text += kScalars[pick(5)];
      const mavo_common::IdFull id(peer, lamport, counters[peer]);
      // Every other insert takes the path of local ops, which trusts the
      // bytes and extends the cached run in place.
      if (step % 2 == 0) {
        s.insert_at_entity_index(e, arena.push_str(text), id);
      } else {
        s.insert_valid_text_at_entity_index(e, arena.push_str(text), count, id);
      }
      std::size_t at = e;
      // The state receives one chunk, but the model gets an item per scalar, each with the next
      // counter. Advancing by the scalar's width keeps b on a scalar boundary.
      for (std::size_t b = 0, k = 0; b < text.size(); ++k) {
        const std::size_t w = base::utf8_scalar_width(static_cast<unsigned char>(text[b]));
        m.insert(at++, Item{text.substr(b, w), mavo_common::ID(peer, counters[peer] + static_cast<int>(k)), nullptr});
        b += w;
      }
      counters[peer] += static_cast<mavo_common::Counter>(count);
      lamport += static_cast<mavo_common::Lamport>(count);
      caret = s.index_to_event_index(at, PosType::Entity);
      // An event index is used as a Unicode index throughout this test, so only the other units
      // need converting.
      if (unit != PosType::Unicode) caret = s.event_index_to_index(caret, unit);
    } else if (kind < 8) {
      const std::size_t len = m.items.size();
      const std::size_t start = pick(len);
      // Removes 1 to 5 entities without running past the end. The range is in entities, so it can
      // take one anchor of a pair and leave the other.
      const std::size_t n = std::min(len - start, pick(5) + 1);
      s.drain_by_entity_index(start, n);
      m.remove(start, n);
    } else {
      const std::size_t len = m.items.size();
      const std::size_t a = pick(len + 1);
      // The bounds may be equal, which places two adjacent anchors around nothing.
      const std::size_t b = a + pick(len - a + 1);
      // Bold appears with both a true and a null value, so later marks can override or clear
      // earlier ones under the same key.
      static const struct {
        const char* key;
        bool null;
        std::uint8_t info;
      } kinds[] = {{"bold", false, 0x84}, {"link", false, 0x80}, {"bold", true, 0x84}, {"comment", true, 0x86},
                   {"em", false, 0x86}};
      const auto& k = kinds[pick(5)];
      // Text uses at most 3 counters in each of 300 steps and so stays below 900 per peer.
      // Starting at 1000 keeps style ids apart from text ids and from each other.
      const StyleOpRef op = style(k.key, k.null ? MavoValue() : MavoValue::from(true), k.info, lamport++,
                                  pick(2) + 1, static_cast<mavo_common::Counter>(1000 + step));
      s.mark_with_entity_index(a, b, op);
      m.mark(a, b, op);
    }
    s.check();
    ASSERT_EQ(s.to_string(), m.text()) << "step " << step;
    for (PosType unit : units) ASSERT_EQ(s.len_in(unit), m.len(unit)) << "step " << step;
    ASSERT_EQ(s.get_richtext_value(), m.value()) << "step " << step;
    const std::size_t u = s.len_unicode();
    if (u > 0) {
      const std::size_t pos = pick(u);
      const std::size_t len = pick(u - pos) + 1;
      // Follows the same parity as the inserts, so a cached query comes in the steps where an
      // insert would use the local path.
      auto got = step % 2 == 0 ? s.get_text_entity_ranges(pos, len, PosType::Unicode)
                               : s.get_text_entity_ranges_cached(pos, len, PosType::Unicode);
      auto want = m.entity_ranges(pos, len);
      ASSERT_EQ(got.size(), want.size()) << "step " << step;
      for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].entity_start, std::get<0>(want[k]));
        EXPECT_EQ(got[k].entity_end, std::get<1>(want[k]));
        EXPECT_EQ(got[k].id_start, std::get<2>(want[k]));
      }
      // Adds up the bytes of the first pos scalars, the expected byte offset of that event index.
      std::size_t bytes = 0;
      std::size_t seen = 0;
      for (const Item& it : m.items) {
        if (it.is_anchor()) continue;
        if (seen == pos) break;
        bytes += it.text.size();
        ++seen;
      }
      ASSERT_EQ(s.event_index_to_index(pos, PosType::Bytes), bytes);
    }
  }
}

// The upper bound is exclusive, so seeds 1 to 6 run.
INSTANTIATE_TEST_SUITE_P(Seeds, RichtextModel, ::testing::Range(1u, 7u));

// One typist as the handler drives the state: inserts at a caret with
// continuing ids, backspaces through the cached ranges, jumps. The local
// path (in-place extension, cached ranges and drains) must leave the same
// runs as the general one, read the same ranges, and agree with a string.
class RichtextTyping : public ::testing::TestWithParam<unsigned> {};

TEST_P(RichtextTyping, LocalPathLeavesTheSameRuns) {
  std::mt19937 rng(GetParam());
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  base::AppendOnlyBytes arena;
  InnerRichtextState local;
  InnerRichtextState general;
  std::vector<std::string> model;  // one scalar per entry
  mavo_common::Counter counter = 0;
  // There are no marks in this test, so entity, scalar and event indexes are all the same number
  // and one caret serves for all of them.
  std::size_t caret = 0;
  for (int step = 0; step < 400; ++step) {
    const std::size_t kind = pick(10);
    if (kind == 0) caret = pick(model.size() + 1);
    if (kind < 7 || model.empty()) {
      std::string text;
      const std::size_t count = pick(3) + 1;
      for (std::size_t k = 0; k < count; ++k) text += kScalars[pick(5)];
      // With a single peer the lamport can simply equal the counter.
      const mavo_common::IdFull id(1, static_cast<mavo_common::Lamport>(counter), counter);
      const base::BytesSlice bytes = arena.push_str(text);
      local.insert_valid_text_at_entity_index(caret, bytes, count, id);
      general.insert_at_entity_index(caret, bytes, id);
      for (std::size_t b = 0, k = 0; b < text.size(); ++k) {
        const std::size_t w = base::utf8_scalar_width(static_cast<unsigned char>(text[b]));
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(caret + k), text.substr(b, w));
        b += w;
      }
      caret += count;
      counter += static_cast<mavo_common::Counter>(count);
    } else {
      // Backspaces 1 to 3 scalars before the caret, or deletes forward when the caret is at 0 and
      // nothing lies before it.
      const std::size_t n = std::min(caret == 0 ? model.size() : caret, pick(3) + 1);
      const std::size_t start = caret == 0 ? 0 : caret - n;
      const auto got = local.get_text_entity_ranges_cached(start, n, PosType::Event);
      const auto want = general.get_text_entity_ranges(start, n, PosType::Event);
      ASSERT_EQ(std::vector(got.begin(), got.end()), std::vector(want.begin(), want.end())) << "step " << step;
      // Drains from the back so that the entity indexes of the remaining ranges stay valid. Taking
      // [1, 2) out before [3, 5) would shift the second range by one.
      for (auto it = got.rbegin(); it != got.rend(); ++it) {
        local.drain_by_entity_index(it->entity_start, it->entity_end - it->entity_start);
        general.drain_by_entity_index(it->entity_start, it->entity_end - it->entity_start);
      }
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(start),
                  model.begin() + static_cast<std::ptrdiff_t>(start + n));
      caret = start;
      // Each delete takes a counter of its own, as ops do.
      counter += static_cast<mavo_common::Counter>(n);
    }
    local.check();
    // Compares the elements one by one through their debug strings, which catches runs split
    // differently even when the text is equal.
    std::vector<std::string> runs_local, runs_general;
    local.for_each_elem([&](const auto& e) { runs_local.push_back(e.debug()); });
    general.for_each_elem([&](const auto& e) { runs_general.push_back(e.debug()); });
    ASSERT_EQ(runs_local, runs_general) << "step " << step;
    std::string text;
    for (const auto& c : model) text += c;
    ASSERT_EQ(local.to_string(), text) << "step " << step;
    for (PosType unit : {PosType::Bytes, PosType::Unicode, PosType::Utf16, PosType::Entity}) {
      ASSERT_EQ(local.len_in(unit), general.len_in(unit)) << "step " << step;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RichtextTyping, ::testing::Range(1u, 5u));

}  // namespace
