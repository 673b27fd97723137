// A snapshot opened lazily answers every read as the same snapshot with
// every state decoded: values, deep values, texts, trees, versions and
// exports, over generated pages and over exports of the editing traces. And
// the decoded-value cache grown for a notebook stays bounded.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "mavo/mavo.h"
#include "mavo_internal/mavo/doc_state_adapter.h"
#include "mavo_internal/state/doc_state.h"
#include "mavo_internal/state/tree_state.h"
#include "mavo_internal/value_json.h"
#include "trace_report/trace_replay.h"

namespace {

using mavo::MavoDoc;
using mavo::MavoList;
using mavo::MavoMap;
using mavo::MavoMovableList;
using mavo::MavoText;
using mavo::MavoValue;
using Bytes = std::vector<std::uint8_t>;
namespace st = mavo_internal::state;

std::string json(const mavo::Result<MavoValue>& v) {
  if (!v) return "<" + v.error().to_string() + ">";
  return mavo_internal::value::to_json_value(*v).dump();
}

template <class F>
auto with_state(MavoDoc& doc, F&& f) {
  auto g = doc.inner().inner()->state->lock();
  auto* real = (*g)->real_state();
  EXPECT_NE(real, nullptr);
  return f(*real);
}

// Every stored state decoded and kept, as after a full load.
void decode_everything(MavoDoc& doc) {
  with_state(doc, [](st::DocState& s) {
    ASSERT_TRUE(s.store.load_all());
    ASSERT_TRUE(s.store.iter_all_containers_mut([](auto, st::State&) -> mavo::Result<void> { return {}; }));
  });
}

std::vector<mavo::ContainerID> all_ids(MavoDoc& doc) {
  return with_state(doc, [](st::DocState& s) {
    EXPECT_TRUE(s.store.load_all());
    return s.store.iter_all_container_ids();
  });
}

Bytes exported(MavoDoc& doc, const mavo::ExportMode& mode) {
  auto b = doc.export_(mode);
  EXPECT_TRUE(b) << b.error().to_string();
  return b ? *b : Bytes();
}

// What a reader sees of one container.
std::string read_container(MavoDoc& doc, const mavo::ContainerID& id) {
  auto h = doc.inner().get_handler(id);
  if (!h) return id.to_string() + ": none\n";
  std::string out = id.to_string() + ": " + json(h->get_value()) + " deep " + json(h->get_deep_value());
  mavo::Container c = mavo::to_container(*h);
  if (const auto* t = std::get_if<MavoText>(&c)) {
    auto s = t->to_string();
    out += " text " + (s ? *s : "<error>") + " rich " + json(t->handler().get_richtext_value());
    out += " len " + std::to_string(t->len_unicode());
  } else if (const auto* tree = std::get_if<mavo::MavoTree>(&c)) {
    auto nodes = tree->handler().get_all_hierarchy_nodes_under(mavo_internal::state::TreeParentId::Root());
    out += " nodes " + std::to_string(nodes ? nodes->size() : 0);
    auto kids = tree->handler().children(mavo_internal::state::TreeParentId::Root());
    if (kids && *kids) {
      for (const auto& k : **kids) out += " " + k.to_string();
    }
  } else if (const auto* l = std::get_if<MavoList>(&c)) {
    out += " len " + std::to_string(l->len() ? *l->len() : 0);
  } else if (const auto* m = std::get_if<MavoMap>(&c)) {
    out += " empty " + std::to_string(m->is_empty() ? *m->is_empty() : 0);
  }
  return out + "\n";
}

std::string read_everything(MavoDoc& doc, const std::vector<mavo::ContainerID>& ids) {
  std::string out;
  for (const auto& id : ids) out += read_container(doc, id);
  out += "vv " + doc.oplog_vv().debug_string() + " frontiers " + doc.oplog_frontiers().debug_string();
  out += " state " + doc.inner().state_frontiers().debug_string() + "\n";
  return out;
}

// The lazy document is read container by container from a fresh open, so
// each read finds what the reads before it left; the decoded one has
// everything in memory. Their exports match the blob's own bytes.
void expect_same_reads(const Bytes& snapshot) {
  MavoDoc full;
  ASSERT_TRUE(full.import(snapshot));
  const auto ids = all_ids(full);
  decode_everything(full);

  MavoDoc untouched;
  ASSERT_TRUE(untouched.import(snapshot));
  const Bytes lazy_export = exported(untouched, mavo::ExportMode::snapshot());

  MavoDoc lazy;
  ASSERT_TRUE(lazy.import(snapshot));
  // Roots first and one container alone: only what each read needs.
  for (const auto& id : ids) {
    MavoDoc one;
    ASSERT_TRUE(one.import(snapshot));
    EXPECT_EQ(read_container(one, id), read_container(full, id));
  }
  EXPECT_EQ(read_everything(lazy, ids), read_everything(full, ids));
  EXPECT_EQ(lazy_export, exported(full, mavo::ExportMode::snapshot()));
  EXPECT_EQ(exported(lazy, mavo::ExportMode::snapshot()), lazy_export);
  EXPECT_EQ(exported(lazy, mavo::ExportMode::updates({})), exported(full, mavo::ExportMode::updates({})));
  const auto at = full.oplog_frontiers();
  EXPECT_EQ(exported(lazy, mavo::ExportMode::shallow_snapshot(at)), exported(full, mavo::ExportMode::shallow_snapshot(at)));
}

// A page of `n` paragraphs as the notes model writes it, with some of the
// other kinds a page holds: a movable list, a tree with metadata, styled text.
Bytes generated_page(std::uint32_t seed, std::size_t n) {
  std::mt19937 rng(seed);
  MavoDoc doc;
  EXPECT_TRUE(doc.set_peer_id(seed + 1));
  doc.start_auto_commit();
  MavoMap root = *doc.get_map("doc");
  EXPECT_TRUE(root.insert("nodeName", MavoValue::from("doc")));
  EXPECT_TRUE(root.insert_container("attributes", MavoMap()));
  MavoList children = *root.insert_container("children", MavoList());
  for (std::size_t i = 0; i < n; ++i) {
    MavoMap p = *children.push_container(MavoMap());
    EXPECT_TRUE(p.insert("nodeName", MavoValue::from(rng() % 3 ? "paragraph" : "heading")));
    MavoMap attrs = *p.insert_container("attributes", MavoMap());
    if (rng() % 2) {
      EXPECT_TRUE(attrs.insert("level", MavoValue::from(std::int64_t(rng() % 6))));
    }
    MavoList kids = *p.insert_container("children", MavoList());
    MavoText t = *kids.push_container(MavoText());
    std::string s = "line " + std::to_string(i) + " \xC3\xA9t\xC3\xA9 \xF0\x9F\x93\x9D words";
    EXPECT_TRUE(t.insert(0, s));
    if (rng() % 2) {
      EXPECT_TRUE(t.delete_(rng() % 5, 2));
    }
    if (rng() % 2) {
      EXPECT_TRUE(t.handler().mark(0, 3, "bold", MavoValue::from(true), mavo_internal::cursor::PosType::Unicode));
    }
    doc.commit();
  }
  MavoMap meta = *doc.get_map("meta");
  EXPECT_TRUE(meta.insert("title", MavoValue::from("Page " + std::to_string(seed))));
  MavoMovableList tags = *doc.get_movable_list("tags");
  for (int i = 0; i < 3; ++i) {
    MavoMap tag = *tags.push_container(MavoMap());
    EXPECT_TRUE(tag.insert("name", MavoValue::from("tag" + std::to_string(i))));
  }
  EXPECT_TRUE(mavo_internal::handler::movable_list::mov(tags.handler(), 0, 2));
  mavo::MavoTree outline = *doc.get_tree("outline");
  for (std::size_t i = 0; i < 4; ++i) {
    auto node = outline.handler().create_at(mavo_internal::state::TreeParentId::Root(), i);
    EXPECT_TRUE(node);
    EXPECT_TRUE(outline.handler().get_meta(*node)->insert("name", MavoValue::from(std::int64_t(i))));
  }
  // Later edits over the first ones, so the history is longer than the state.
  for (int k = 0; k < 20; ++k) {
    EXPECT_TRUE(meta.insert("title", MavoValue::from("Page " + std::to_string(seed) + " v" + std::to_string(k))));
    doc.commit();
  }
  doc.commit();
  return *doc.export_(mavo::ExportMode::snapshot());
}

TEST(LazyOpen, GeneratedPagesReadAsFullyDecoded) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    expect_same_reads(generated_page(seed, seed * 7));
  }
}

TEST(LazyOpen, TraceExportsReadAsFullyDecoded) {
  int read = 0;
  for (const char* name : {"friendsforever_flat", "clownschool_flat", "sveltecomponent"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(VELKORA_SHARED_DATA "/traces/sequential/") + name + ".json.gz";
    auto t = trace_replay::load_trace(path, name);
    if (!t) continue;
    // A prefix keeps the test quick under the sanitizers.
    if (t->txns.size() > 3000) t->txns.resize(3000);
    auto applied = trace_replay::apply_sequential(*t);
    ASSERT_TRUE(applied.error.empty()) << applied.error;
    expect_same_reads(applied.doc.export_snapshot());
    ++read;
  }
  if (read == 0) GTEST_SKIP() << "no trace could be read";
}

std::size_t state_table_bytes(MavoDoc& doc) {
  return with_state(doc, [](st::DocState& s) { return (*s.store.inner().kv().store()->lock())->size(); });
}

// A page's deep read takes its stored states in one pass once it knows of
// enough of them, and a paragraph's reads only what the paragraph holds;
// states held with edits not yet written back win over the stored ones.
TEST(LazyOpen, DeepReadsOfShortAndLongPagesMatchTheDecodedOnes) {
  struct Case {
    const char* name;
    std::size_t paragraphs;
    bool edit_first;
  };
  const Case cases[] = {
      {"short page", 12, false},
      {"short page, one text edited", 12, true},
      {"long page", 700, false},
      {"long page, one text edited", 700, true},
  };
  auto child = [](const mavo_internal::handler::ListHandler& l, std::size_t i) {
    auto got = l.get_(i);
    EXPECT_TRUE(got && *got && (*got)->as_handler());
    return mavo::to_container(*(*got)->as_handler());
  };
  auto field = [](const MavoMap& m, const char* key) {
    auto got = m.get(key);
    EXPECT_TRUE(got && *got);
    return std::get<mavo::Container>(**got);
  };
  auto last_paragraph = [&](MavoDoc& d) {
    MavoList paragraphs = std::get<MavoList>(field(*d.get_map("doc"), "children"));
    return std::get<MavoMap>(child(paragraphs.handler(), *paragraphs.len() - 1));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes snapshot = generated_page(11, c.paragraphs);
    MavoDoc full, lazy, one;
    ASSERT_TRUE(full.import(snapshot));
    ASSERT_TRUE(lazy.import(snapshot));
    ASSERT_TRUE(one.import(snapshot));
    if (c.paragraphs > 100) {
      ASSERT_GT(state_table_bytes(lazy), 64u * 1024) << "the page no longer needs lookups first";
    }
    decode_everything(full);
    for (MavoDoc* d : {&full, &lazy, &one}) {
      if (!c.edit_first) break;
      // The last paragraph's text: found late in the walk, after the pass.
      MavoList kids = std::get<MavoList>(field(last_paragraph(*d), "children"));
      ASSERT_TRUE(std::get<MavoText>(child(kids.handler(), 0)).insert(0, "edited "));
    }
    const std::string paragraph = json(last_paragraph(full).get_deep_value());
    EXPECT_EQ(json(last_paragraph(one).get_deep_value()), paragraph);
    EXPECT_EQ(paragraph.find("edited ") != std::string::npos, c.edit_first);
    EXPECT_EQ(json(lazy.get_map("doc")->get_deep_value()), json(full.get_map("doc")->get_deep_value()));
    EXPECT_EQ(json(lazy.get_movable_list("tags")->get_deep_value()), json(full.get_movable_list("tags")->get_deep_value()));
    EXPECT_EQ(json(lazy.get_tree("outline")->get_deep_value()), json(full.get_tree("outline")->get_deep_value()));
  }
}

// Walking the metadata of more containers than the cache may hold keeps the
// cache at its bound; a second walk over a notebook-sized tree finds every
// map still decoded.
TEST(LazyOpen, DecodedValueCacheGrowsForANotebookAndStaysBounded) {
  MavoDoc doc;
  doc.start_auto_commit();
  MavoList list = *doc.get_list("maps");
  constexpr std::size_t kMaps = 100000;
  for (std::size_t i = 0; i < kMaps; ++i) {
    auto m = list.insert_container(i, MavoMap());
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->insert("n", MavoValue::from(std::int64_t(i))));
  }
  doc.commit();
  const Bytes snapshot = *doc.export_(mavo::ExportMode::snapshot());

  MavoDoc lazy;
  ASSERT_TRUE(lazy.import(snapshot));
  MavoList maps = *lazy.get_list("maps");
  auto walk = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      auto got = maps.handler().get_(i);
      ASSERT_TRUE(got && *got);
      auto v = mavo::to_container(*(*got)->as_handler());
      ASSERT_EQ(json(std::get<MavoMap>(v).get_value()), "{\"n\":" + std::to_string(i) + "}");
    }
  };
  auto cache_len = [&] {
    return with_state(lazy, [](st::DocState& s) { return s.store.inner().value_cache_len(); });
  };
  auto held = [&] { return with_state(lazy, [](st::DocState& s) { return s.store.inner().held_count(); }); };

  walk(10000);
  EXPECT_GE(cache_len(), 10000u) << "a notebook's metadata stays decoded";
  walk(kMaps);
  // The cache's bound for a document of this size: far below its maps.
  EXPECT_LE(cache_len(), 32768u);
  EXPECT_LT(held(), kMaps / 2) << "the walk holds every map it read";
}

}  // namespace
