// Aligning a container's present full-state diff with a wanted one: the
// result per kind, the kept child containers, and replaying the result on a
// plain model of the present content giving the wanted content.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "list_diff_apply.h"
#include "mavo_internal/handler/full_state.h"

namespace {

using namespace mavo_internal;
using namespace mavo_internal::handler::full_state;
using event::Diff;
using event::TextMeta;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_common::IdLp;
using mavo_common::MavoValue;
using mavo_common::TreeID;
using mavo_fractional_index::FractionalIndex;
using state::TreeParentId;
namespace te = delta::tree_external;

// The number alone decides the id, so "C1" in a target and in a current list names the same
// container, which is what lets it be a kept one.
ContainerID child(int n) { return ContainerID::new_normal(ID(7, n), ContainerType::Text); }

// A plain value or, as "C<n>", the handler of child n.
handler::ValueOrHandler item(const std::string& s) {
  if (s.size() > 1 && s[0] == 'C') return handler::Handler::without_doc(child(std::stoi(s.substr(1))));
  return MavoValue::from(s);
}

// Builds a full state, meaning a delta made of inserts alone, which is the shape
// align_full_state() needs on both sides to compute a difference.
Diff list(const std::vector<std::string>& items) {
  std::vector<handler::ValueOrHandler> v;
  for (const auto& s : items) v.push_back(item(s));
  return Diff::List(delta::ListDeltaRope::from_many(v));
}

std::vector<MavoValue> values(const std::vector<std::string>& items) {
  std::vector<MavoValue> out;
  for (const auto& s : items) out.push_back(item(s).to_value());
  return out;
}

KeptContainers children(std::vector<int> ns) {
  KeptContainers out;
  for (int n : ns) out.insert(child(n));
  return out;
}

TextMeta bold() {
  TextMeta m;
  m.insert("bold", MavoValue::from(true));
  return m;
}

TextMeta link(const char* url) {
  TextMeta m;
  m.insert("link", MavoValue::from(url));
  return m;
}

Diff text(const std::vector<std::pair<std::string, TextMeta>>& runs) {
  delta::TextDeltaRope d;
  for (const auto& [s, m] : runs) d.push_insert(utils::StringSlice(s), m);
  return Diff::Text(std::move(d));
}

// Retain n (n > 0, with attrs), delete -n (n < 0), or insert s.
struct TextOp {
  long n;
  std::string s;
  TextMeta attrs;
};

delta::TextDeltaRope text_delta(const std::vector<TextOp>& ops) {
  delta::TextDeltaRope d;
  for (const auto& op : ops) {
    if (op.n > 0) {
      d.push_retain(static_cast<std::uint64_t>(op.n), op.attrs);
    } else if (op.n < 0) {
      d.push_delete(static_cast<std::uint64_t>(-op.n));
    } else {
      d.push_insert(utils::StringSlice(op.s), op.attrs);
    }
  }
  return d;
}

// ---- models the results are replayed on ----

// One Unicode scalar (its UTF-8 bytes) and its attributes.
using Styled = std::vector<std::pair<std::string, TextMeta::Map>>;

// Only for full states: each item is read as a replace, and a retain would not fit. Attributes are
// repeated for every scalar, so two texts cut into different runs compare equal when each
// character carries the same ones.
Styled styled_of(const delta::TextDeltaRope& full) {
  Styled out;
  full.tree().for_each([&](const delta::TextDeltaItem& it) {
    const auto s = it.as_replace().value.as_str();
    for (std::size_t i = 0; i < s.size();) {
      // Bytes of the form 10xxxxxx continue a character. For C3 A9 the first byte sets n to 1 and
      // A9 & C0 == 80 raises it to 2, so both bytes land in one entry.
      std::size_t n = 1;
      while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
      out.emplace_back(std::string(s.substr(i, n)), it.as_replace().attr.map());
      i += n;
    }
  });
  return out;
}

// i walks the old content in scalars while the delta is read from left to right. Retains copy and
// restyle, replaces add their text and step over deleted scalars, and whatever the delta leaves
// unmentioned at the end is kept. Old "abc" with retain 1, delete 1 gives "a" and then the
// untouched "c".
Styled apply_text(const Styled& old, const delta::TextDeltaRope& d) {
  Styled out;
  std::size_t i = 0;
  d.tree().for_each([&](const delta::TextDeltaItem& it) {
    if (it.is_retain()) {
      for (std::uint64_t k = 0; k < it.as_retain().len; ++k, ++i) {
        // at() throws if the delta retains more than the old text holds, so an overlong result
        // fails instead of reading outside the vector.
        auto ch = old.at(i);
        for (const auto& [key, v] : it.as_retain().attr.map()) {
          // A null value in a retain takes the key off; storing it instead would leave an
          // attribute that the target text lacks.
          if (v.is_null()) {
            ch.second.erase(key);
          } else {
            ch.second.insert_or_assign(key, v);
          }
        }
        out.push_back(std::move(ch));
      }
      return;
    }
    const auto& r = it.as_replace();
    for (const auto& ch : styled_of(text_delta({{0, std::string(r.value.as_str()), r.attr}})))
      out.push_back(ch);
    // One replace item can carry both an insert and a deletion, so the old position moves on in
    // either case, after the new text was added.
    i += r.delete_;
  });
  while (i < old.size()) out.push_back(old[i++]);
  return out;
}

using MapModel = std::map<std::string, MavoValue>;

// Entries without a value stand for removed keys and are dropped, so a state that records a
// removal equals one that never had the key.
MapModel map_of(const delta::ResolvedMapDelta& d) {
  MapModel out;
  for (const auto& [k, v] : d.updated)
    if (v.value) out[std::string(k.as_str())] = v.value->to_value();
  return out;
}

MapModel apply_map(MapModel m, const delta::ResolvedMapDelta& d) {
  for (const auto& [k, v] : d.updated) {
    if (v.value) {
      m[std::string(k.as_str())] = v.value->to_value();
    } else {
      m.erase(std::string(k.as_str()));
    }
  }
  return m;
}

// Node → (parent, position bytes).
using TreeModel = std::map<TreeID, std::pair<TreeParentId, std::string>>;

// std::get throws on anything but a Create, which limits this to full states. The sibling index is
// left out, so the replay compares parent and position bytes but not the index.
TreeModel tree_of(const delta::TreeDiff& d) {
  TreeModel out;
  for (const auto& it : d.diff) {
    const auto& c = std::get<te::Create>(it.action);
    out.insert_or_assign(it.target, std::make_pair(c.parent, c.position.to_string()));
  }
  return out;
}

// A create of a living node moves it.
TreeModel apply_tree(TreeModel m, const delta::TreeDiff& d) {
  for (const auto& it : d.diff) {
    if (const auto* c = std::get_if<te::Create>(&it.action)) {
      m.insert_or_assign(it.target, std::make_pair(c->parent, c->position.to_string()));
    } else {
      EXPECT_TRUE(std::holds_alternative<te::Delete>(it.action));
      m.erase(it.target);
    }
  }
  return m;
}

// ---- counter and unknown ----

TEST(AlignFullState, CounterAndUnknown) {
  KeptContainers kept;
  const auto amount = [&](ContainerType kind, Diff target, Diff current) -> std::optional<double> {
    auto got = align_full_state(kind, target, std::move(current), kept);
    if (!got) return std::nullopt;
    EXPECT_EQ(got->kind(), Diff::Kind::Counter);
    return got->as_counter();
  };
  // The result is the difference, 5 - 3 = 2, and an equal pair gives none. A kind that does not
  // match a counter target gives none as well, while a current diff of another shape is passed
  // over and the target's 5 comes back whole.
  EXPECT_EQ(amount(ContainerType::Counter, Diff::Counter(5), Diff::Counter(3)), 2.0);
  EXPECT_EQ(amount(ContainerType::Counter, Diff::Counter(-1.5), Diff::Counter(-1.5)), std::nullopt);
  EXPECT_EQ(amount(ContainerType::Map, Diff::Counter(5), Diff::Counter(3)), std::nullopt);
  EXPECT_EQ(amount(ContainerType::Counter, Diff::Counter(5), list({"a"})), 5.0);
  EXPECT_EQ(align_full_state(ContainerType::Unknown(9), Diff::Unknown(), Diff::Unknown(), kept),
            std::nullopt);
  EXPECT_TRUE(kept.empty());
}

// ---- lists ----

struct ListCase {
  const char* name;
  ContainerType kind;
  std::vector<std::string> target;
  std::vector<std::string> current;
  // Retain, deletion count, inserted items; none: no diff.
  std::optional<std::tuple<std::size_t, std::size_t, std::vector<std::string>>> want;
  std::vector<int> kept;
};

// A child is kept when it lies in the shared prefix or suffix. In a movable list a child that is
// deleted and inserted again in the middle is kept too, as C1 is; in a plain list it is not. A
// child found on one side only, such as C3 in "all deleted", is not kept.
TEST(AlignFullState, ListTable) {
  const ContainerType L = ContainerType::List;
  const ContainerType M = ContainerType::MovableList;
  // The shared prefix is retained, the shared suffix is left alone and the rest is replaced in one
  // piece. In "changed middle" two items agree in front and one at the back, so 5 - 2 - 1 = 2
  // items are deleted and "x" is inserted. With two "a" against three, the prefix uses up the
  // target and leaves no suffix, which gives retain 2 and delete 1.
  const std::vector<ListCase> cases = {
      {"identical", L, {"a", "C1", "b"}, {"a", "C1", "b"}, std::nullopt, {1}},
      {"both empty", L, {}, {}, std::nullopt, {}},
      {"changed middle", L, {"C1", "b", "x", "C2"}, {"C1", "b", "y", "z", "C2"},
       std::make_tuple(2, 2, std::vector<std::string>{"x"}), {1, 2}},
      {"prefix and suffix never overlap", L, {"a", "a"}, {"a", "a", "a"},
       std::make_tuple(2, 1, std::vector<std::string>{}), {}},
      {"all inserted", L, {"a", "C3"}, {}, std::make_tuple(0, 0, std::vector<std::string>{"a", "C3"}),
       {}},
      {"all deleted", L, {}, {"a", "C3"}, std::make_tuple(0, 2, std::vector<std::string>{}), {}},
      {"child in the middle, plain list", L, {"a", "C1", "b"}, {"a", "y", "C1", "z", "b"},
       std::make_tuple(1, 3, std::vector<std::string>{"C1"}), {}},
      {"child in the middle, movable list", M, {"a", "C1", "b"}, {"a", "y", "C1", "z", "b"},
       std::make_tuple(1, 3, std::vector<std::string>{"C1"}), {1}},
      {"movable child only in the target", M, {"C1", "x", "C2"}, {"C1", "y", "C3"},
       std::make_tuple(1, 2, std::vector<std::string>{"x", "C2"}), {1}},
      {"more than eight inserted", L, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, {"0"},
       std::make_tuple(1, 0, std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9"}),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeptContainers kept;
    auto got = align_full_state(c.kind, list(c.target), list(c.current), kept);
    // Checked before the early continue, because identical lists give no diff but still keep their
    // children.
    EXPECT_EQ(kept, children(c.kept));
    if (!c.want) {
      EXPECT_EQ(got, std::nullopt);
      continue;
    }
    const auto& [retain, del, ins] = *c.want;
    delta::ListDeltaBuilder b;
    b.retain(retain, {});
    b.delete_(del);
    std::vector<handler::ValueOrHandler> v;
    for (const auto& s : ins) v.push_back(item(s));
    b.insert_many(v, {});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, Diff::List(b.build())) << got->debug_string();
    ASSERT_NE(got->as_list(), nullptr);
    EXPECT_EQ(test_support::apply_list_diff(values(c.current), *got->as_list()), values(c.target));
  }
}

// A side that retains, deletes or moves is not a full state, and a current diff of another kind
// cannot be compared. The target is then handed back unchanged with nothing kept, even where it
// holds a child, as in list({"C1"}) against a map.
TEST(AlignFullState, WrongShapesGiveTheTarget) {
  delta::ListDeltaRope with_retain;
  with_retain.push_retain(1, {});
  with_retain.push_insert(delta::ListDeltaValue{item("x")});
  const Diff retaining = Diff::List(with_retain);
  delta::ListDeltaRope with_delete;
  with_delete.push_delete(1);
  const Diff deleting = Diff::List(with_delete);
  delta::TreeDiff moving;
  moving.diff.push_back({TreeID(1, 0), te::Move{TreeParentId::Root(), 0, FractionalIndex(),
                                                TreeParentId::Root(), 0}});
  delta::TreeDiff creating;
  creating.diff.push_back({TreeID(1, 0), te::Create{TreeParentId::Root(), 0, FractionalIndex()}});
  delta::TextDeltaRope text_retain;
  text_retain.push_retain(2, {});

  struct Case {
    const char* name;
    ContainerType kind;
    Diff target;
    Diff current;
  };
  const std::vector<Case> cases = {
      {"target list retains", ContainerType::List, retaining, list({"a"})},
      {"current list retains", ContainerType::List, list({"a"}), retaining},
      {"current list deletes", ContainerType::MovableList, list({"a"}), deleting},
      {"current is a map", ContainerType::List, list({"C1"}), Diff::Map({})},
      {"current text retains", ContainerType::Text, text({{"ab", {}}}), Diff::Text(text_retain)},
      {"current is a map", ContainerType::Text, text({{"ab", {}}}), Diff::Map({})},
      {"current is a list", ContainerType::Map, Diff::Map({}), list({"a"})},
      {"current tree moves", ContainerType::Tree, Diff::Tree(creating), Diff::Tree(moving)},
      {"target tree moves", ContainerType::Tree, Diff::Tree(moving), Diff::Tree(creating)},
      {"current is unknown", ContainerType::Tree, Diff::Tree(creating), Diff::Unknown()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeptContainers kept;
    EXPECT_EQ(align_full_state(c.kind, c.target, c.current, kept), std::optional<Diff>(c.target));
    EXPECT_TRUE(kept.empty());
  }
}

// ---- text ----

struct TextCase {
  const char* name;
  std::vector<std::pair<std::string, TextMeta>> target;
  std::vector<std::pair<std::string, TextMeta>> current;
  std::optional<std::vector<TextOp>> want;
};

TEST(AlignFullState, TextTable) {
  // The expected attributes of a retain hold only the difference: a key to add or change carries
  // its new value, a key to take off carries null, and a key that agrees on both sides is absent.
  TextMeta both = bold();
  both.insert("link", MavoValue::from("u"));
  TextMeta unbold;
  unbold.insert("bold", MavoValue());
  TextMeta to_link_v = link("v");
  TextMeta unlink;
  unlink.insert("link", MavoValue());
  // Counts are Unicode scalars. "Hello world" against "Hello brave world" shares 6 in front; the
  // suffix may use only the 5 target scalars that are left, so 17 - 6 - 5 = 6 are deleted. C3 A9
  // and C3 A8 agree in the first byte, C3 A9 and C4 A9 in the last, yet neither half counts as
  // shared and the whole character is replaced. Equal non-empty text still yields a plain retain,
  // while two empty texts give no diff.
  const std::vector<TextCase> cases = {
      {"a word taken out", {{"Hello world", {}}}, {{"Hello brave world", {}}},
       std::vector<TextOp>{{6, "", {}}, {-6, "", {}}, {5, "", {}}}},
      {"and the first word bolded", {{"Hello", bold()}, {" world", {}}}, {{"Hello brave world", {}}},
       std::vector<TextOp>{{5, "", bold()}, {1, "", {}}, {-6, "", {}}, {5, "", {}}}},
      {"identical text keeps one plain retain", {{"ab", {}}}, {{"ab", {}}},
       std::vector<TextOp>{{2, "", {}}}},
      {"both empty", {}, {}, std::nullopt},
      {"style taken off", {{"ab", {}}}, {{"ab", bold()}}, std::vector<TextOp>{{2, "", unbold}}},
      {"style value changed, one key kept", {{"xy", both}}, {{"xy", bold()}},
       std::vector<TextOp>{{2, "", link("u")}}},
      {"one key changed, another dropped", {{"xy", to_link_v}}, {{"xy", both}},
       std::vector<TextOp>{{2, "", [] {
                              TextMeta m = link("v");
                              m.insert("bold", MavoValue());
                              return m;
                            }()}}},
      {"pieces cut at both sides' run boundaries", {{"ab", bold()}, {"cd", {}}},
       {{"a", {}}, {"bcd", {}}}, std::vector<TextOp>{{2, "", bold()}, {2, "", {}}}},
      {"prefix stops at a character start", {{"a\xC3\xA9", {}}}, {{"a\xC3\xA8", {}}},
       std::vector<TextOp>{{1, "", {}}, {-1, "", {}}, {0, "\xC3\xA9", {}}}},
      {"suffix starts at a character start", {{"\xC3\xA9", {}}}, {{"\xC4\xA9", {}}},
       std::vector<TextOp>{{-1, "", {}}, {0, "\xC3\xA9", {}}}},
      {"units are scalars", {{"a\xF0\x9F\x98\x80" "b", {}}}, {{"a\xF0\x9F\x98\x80" "cd", {}}},
       std::vector<TextOp>{{2, "", {}}, {-2, "", {}}, {0, "b", {}}}},
      {"inserted parts keep their styles", {{"a", {}}, {"X", bold()}, {"Y", {}}, {"b", {}}},
       {{"ab", {}}}, std::vector<TextOp>{{1, "", {}}, {0, "X", bold()}, {0, "Y", {}}, {1, "", {}}}},
      {"all deleted", {}, {{"abc", bold()}}, std::vector<TextOp>{{-3, "", {}}}},
      {"suffix restyled", {{"xab", bold()}}, {{"yab", both}},
       std::vector<TextOp>{{-1, "", {}}, {0, "x", bold()}, {2, "", unlink}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeptContainers kept;
    const Diff target = text(c.target);
    const Diff current = text(c.current);
    auto got = align_full_state(ContainerType::Text, target, current, kept);
    EXPECT_TRUE(kept.empty());
    if (!c.want) {
      EXPECT_EQ(got, std::nullopt);
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, Diff::Text(text_delta(*c.want))) << got->debug_string();
    ASSERT_NE(got->as_text(), nullptr);
    EXPECT_EQ(apply_text(styled_of(*current.as_text()), *got->as_text()), styled_of(*target.as_text()));
  }
}

TEST(AlignFullState, RunHelpers) {
  const TextMeta b = bold();
  const TextMeta plain;
  // The runs cover bytes 0 to 2 and 2 to 5. The literal is split because a hex escape takes in all
  // hex digits that follow, so an unsplit c would become part of it.
  const std::vector<handler::full_state::Run> runs = {{"ab", &b}, {"\xC3\xA9" "c", &plain}};
  struct Case {
    std::size_t start, end;
    std::vector<std::pair<std::string, const TextMeta*>> want;
  };
  // start and end are byte offsets with end excluded. From 1 to 4 the slice takes b from the first
  // run and the two-byte character from the second; an empty range gives no run at all, not an
  // empty one.
  const std::vector<Case> cases = {
      {0, 5, {{"ab", &b}, {"\xC3\xA9" "c", &plain}}},
      {1, 4, {{"b", &b}, {"\xC3\xA9", &plain}}},
      {2, 2, {}},
      {1, 1, {}},
      {4, 5, {{"c", &plain}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    auto got = slice_runs(runs, c.start, c.end);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.want[i].first);
      // Compared as pointers: a slice refers to the attributes of the run it was cut from, so
      // these have to outlive it.
      EXPECT_EQ(got[i].attrs, c.want[i].second);
    }
  }
  // Byte 3 lies between C3 and A9. As a start or as an end it would cut the character in two, and
  // slice_runs() panics.
  EXPECT_THROW((void)slice_runs(runs, 3, 5), base::Panic);
  EXPECT_THROW((void)slice_runs(runs, 0, 3), base::Panic);

  // Stops at the end of the shorter list.
  delta::TextDeltaRope out;
  // The first list is the current text, the second the wanted one. Three scalars against one give
  // a single retained scalar, and going from plain to bold makes bold its attribute.
  push_restyled_retain(out, {{"abc", &plain}}, {{"a", &b}});
  EXPECT_EQ(out, text_delta({{1, "", bold()}}));

  delta::ListDeltaRope full = delta::ListDeltaRope::from_many(std::vector{item("a"), item("C1")});
  auto items = list_items(full);
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ(*(*items)[1], item("C1"));
  full.push_retain(1, {});
  EXPECT_EQ(list_items(full), std::nullopt);
  EXPECT_EQ(text_runs(text_delta({{0, "a", {}}, {-1, "", {}}})), std::nullopt);
}

// ---- map ----

delta::ResolvedMapDelta map(const std::vector<std::tuple<const char*, std::optional<handler::ValueOrHandler>, int>>& kv) {
  delta::ResolvedMapDelta d;
  for (const auto& [k, v, lamport] : kv)
    d.updated.insert_or_assign(k, delta::ResolvedMapValue{v, IdLp(3, static_cast<std::uint32_t>(lamport))});
  return d;
}

TEST(AlignFullState, Map) {
  const auto C1 = item("C1");
  const auto C2 = item("C2");
  // Each key tests one comparison rule. Ids are not compared, so "same" with lamports 5 and 1 is
  // equal; 0.0 equals -0.0 and NaN equals NaN, while the integer 1 and the double 1.0 differ. A
  // key without a value counts as absent, so neither of the "gone" keys is reported.
  const auto target = map({{"same", MavoValue::from(1), 5},
                           {"zero", MavoValue::from(0.0), 6},
                           {"nan", MavoValue::from(std::nan("")), 6},
                           {"int", MavoValue::from(1), 7},
                           {"child", C1, 8},
                           {"new child", C2, 9},
                           {"gone in target", std::nullopt, 10}});
  const auto current = map({{"same", MavoValue::from(1), 1},
                            {"zero", MavoValue::from(-0.0), 1},
                            {"nan", MavoValue::from(std::nan("")), 1},
                            {"int", MavoValue::from(1.0), 1},
                            {"child", C1, 1},
                            {"only current", MavoValue::from("x"), 1},
                            {"gone in current", std::nullopt, 1}});
  KeptContainers kept;
  auto got = align_full_state(ContainerType::Map, Diff::Map(target), Diff::Map(current), kept);
  EXPECT_EQ(kept, children({1}));
  // A key found in the current map alone has no target entry to take an id from, so its removal
  // carries this fixed one. The changed keys take the target's ids, lamports 7 and 9.
  const auto unused = IdLp(0, 4294967295u);
  delta::ResolvedMapDelta want;
  want.updated.insert_or_assign("int", delta::ResolvedMapValue{MavoValue::from(1), IdLp(3, 7)});
  want.updated.insert_or_assign("new child", delta::ResolvedMapValue{C2, IdLp(3, 9)});
  want.updated.insert_or_assign("only current", delta::ResolvedMapValue{std::nullopt, unused});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, Diff::Map(want)) << got->debug_string();
  EXPECT_EQ(apply_map(map_of(current), *got->as_map()), map_of(target));

  kept.clear();
  EXPECT_EQ(align_full_state(ContainerType::Map, Diff::Map(target), Diff::Map(target), kept),
            std::nullopt);
  EXPECT_EQ(kept, children({1, 2}));
}

// ---- tree ----

FractionalIndex key(std::uint8_t b) { return FractionalIndex::from_bytes({b}); }

delta::TreeDiffItem create(TreeID node, TreeParentId parent, std::size_t index, std::uint8_t pos) {
  return {node, te::Create{parent, index, key(pos)}};
}

// The map container that belongs to a node shares the node's id, so a kept node is reported
// through this container.
ContainerID meta(TreeID node) { return ContainerID::new_normal(node.id(), ContainerType::Map); }

TEST(AlignFullState, Tree) {
  const TreeID A(1, 0), B(1, 1), C(1, 2), D(2, 0), E(2, 1);
  const auto root = TreeParentId::Root();
  const auto under = [](TreeID t) { return TreeParentId::Node(t); };
  delta::TreeDiff current;
  current.diff = {create(A, root, 0, 0x40), create(B, under(A), 0, 0x80), create(C, under(A), 1, 0x90),
                  create(D, under(B), 0, 0x80)};
  delta::TreeDiff target;
  target.diff = {create(A, root, 0, 0x40),       // in place
                 create(C, root, 1, 0x90),       // another parent
                 create(B, under(A), 0, 0x70),   // another position
                 create(E, under(C), 0, 0x80)};  // new; D only in the current tree
  KeptContainers kept;
  auto got = align_full_state(ContainerType::Tree, Diff::Tree(target), Diff::Tree(current), kept);
  // Moved nodes count as kept: B and C change place but exist in both trees. D is gone and E is
  // new.
  KeptContainers want_kept = {meta(A), meta(B), meta(C)};
  EXPECT_EQ(kept, want_kept);
  delta::TreeDiff want;
  // Creates follow the target's order and deletes come last. A has the same place on both sides
  // and yields no item; D's deletion names its parent and index from the current tree.
  want.diff = {target.diff[1], target.diff[2], target.diff[3],
               delta::TreeDiffItem{D, te::Delete{under(B), 0}}};
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, Diff::Tree(want)) << got->debug_string();
  EXPECT_EQ(apply_tree(tree_of(current), *got->as_tree()), tree_of(target));

  kept.clear();
  EXPECT_EQ(align_full_state(ContainerType::Tree, Diff::Tree(current), Diff::Tree(current), kept),
            std::nullopt);
  KeptContainers all = {meta(A), meta(B), meta(C), meta(D)};
  EXPECT_EQ(kept, all);
  kept.clear();
  EXPECT_EQ(align_full_state(ContainerType::Tree, Diff::Tree({}), Diff::Tree({}), kept), std::nullopt);
}

// ---- replaying the result on the current content gives the target ----

class Random {
 public:
  explicit Random(std::uint64_t seed) : rng_(seed) {}
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

  // Runs of the same few values and children, so that both ends often agree.
  std::vector<std::string> items() {
    static const char* kPool[] = {"a", "b", "c", "C1", "C2", "C3"};
    std::vector<std::string> out(below(9));
    for (auto& s : out) s = kPool[below(6)];
    return out;
  }

  std::vector<std::pair<std::string, TextMeta>> runs() {
    // The pool mixes characters of one to four bytes, and two of them share their first byte, so
    // equal leading bytes can end inside a character.
    static const char* kPool[] = {"a", "b", "\xC3\xA9", "\xC3\xA8", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    std::vector<std::pair<std::string, TextMeta>> out(below(5));
    for (auto& [s, m] : out) {
      for (std::size_t n = 1 + below(4); n > 0; --n) s += kPool[below(6)];
      if (below(2) == 0) m.insert("bold", MavoValue::from(true));
      if (below(3) == 0) m.insert("link", MavoValue::from(below(2) == 0 ? "u" : "v"));
    }
    return out;
  }

  delta::ResolvedMapDelta map_entries() {
    static const char* kKeys[] = {"k0", "k1", "k2", "k3", "k4"};
    delta::ResolvedMapDelta d;
    for (const char* k : kKeys) {
      // Out of five equal draws, 0 leaves the key out, 1 stores it without a value, 2 gives child
      // C1 or C2, and 3 or 4 gives the number 0 or 1.
      const std::size_t r = below(5);
      if (r == 0) continue;
      std::optional<handler::ValueOrHandler> v;
      if (r == 2) v = item("C" + std::to_string(1 + below(2)));
      if (r >= 3) v = MavoValue::from(static_cast<int>(below(2)));
      d.updated.insert_or_assign(k, delta::ResolvedMapValue{v, IdLp(1, 1)});
    }
    return d;
  }

  // Nodes 0..5 each present or not, under the root or an earlier node.
  delta::TreeDiff tree() {
    delta::TreeDiff d;
    std::vector<TreeID> present;
    for (int n = 0; n < 6; ++n) {
      if (below(3) == 0) continue;
      const TreeID node(4, n);
      // p may equal present.size(), which stands for the root; otherwise it picks a node already
      // emitted, so a parent always precedes its child. With 2 nodes present p is 0, 1 or 2, and 2
      // means the root.
      const std::size_t p = below(present.size() + 1);
      const TreeParentId parent = p == present.size() ? TreeParentId::Root() : TreeParentId::Node(present[p]);
      d.diff.push_back(create(node, parent, 0, static_cast<std::uint8_t>(0x40 + 0x40 * below(2))));
      present.push_back(node);
    }
    return d;
  }

 private:
  std::mt19937_64 rng_;
};

std::vector<ContainerID> containers_in(const std::vector<std::string>& items) {
  std::vector<ContainerID> out;
  for (const auto& s : items)
    if (const MavoValue v = item(s).to_value(); v.as_container()) out.push_back(*v.as_container());
  return out;
}

bool holds(const std::vector<ContainerID>& ids, const ContainerID& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// All inputs come from one seeded generator, so each run repeats the same 400 rounds, and an added
// or removed draw changes the inputs after it.
TEST(AlignFullState, ReplayGivesTheTarget) {
  Random r(17);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    {
      const auto t = r.items();
      const auto c = r.items();
      for (ContainerType kind : {ContainerType::List, ContainerType::MovableList}) {
        KeptContainers kept;
        auto got = align_full_state(kind, list(t), list(c), kept);
        // No diff means nothing to apply, so the current content itself has to equal the target.
        const auto result = got ? test_support::apply_list_diff(values(c), *got->as_list()) : values(c);
        ASSERT_EQ(result, values(t)) << (got ? got->debug_string() : "none");
        for (const auto& id : kept) EXPECT_TRUE(holds(containers_in(t), id) && holds(containers_in(c), id));
      }
    }
    {
      const Diff t = text(r.runs());
      const Diff c = text(r.runs());
      KeptContainers kept;
      auto got = align_full_state(ContainerType::Text, t, c, kept);
      const auto result = got ? apply_text(styled_of(*c.as_text()), *got->as_text()) : styled_of(*c.as_text());
      ASSERT_EQ(result, styled_of(*t.as_text())) << (got ? got->debug_string() : "none");
    }
    {
      const auto t = r.map_entries();
      const auto c = r.map_entries();
      KeptContainers kept;
      auto got = align_full_state(ContainerType::Map, Diff::Map(t), Diff::Map(c), kept);
      const auto result = got ? apply_map(map_of(c), *got->as_map()) : map_of(c);
      ASSERT_EQ(result, map_of(t));
      for (const auto& id : kept) {
        bool in_both = false;
        const auto in_current = map_of(c);
        for (const auto& [k, v] : map_of(t)) {
          // A kept child must sit under the same key in both maps; the same child moved to another
          // key does not satisfy this.
          auto it = in_current.find(k);
          if (v.as_container() && *v.as_container() == id && it != in_current.end() && it->second == v)
            in_both = true;
        }
        EXPECT_TRUE(in_both);
      }
    }
    {
      const auto t = r.tree();
      const auto c = r.tree();
      KeptContainers kept;
      auto got = align_full_state(ContainerType::Tree, Diff::Tree(t), Diff::Tree(c), kept);
      const auto result = got ? apply_tree(tree_of(c), *got->as_tree()) : tree_of(c);
      ASSERT_EQ(result, tree_of(t));
      // Both counts are 0 or 1, so this demands both directions: a target node is kept if and only
      // if the current tree has it.
      for (const auto& [node, place] : tree_of(t))
        EXPECT_EQ(kept.count(meta(node)), tree_of(c).count(node));
    }
  }
}

}  // namespace
