// The notebook and page reads that every request and every open makes,
// each beside a baseline doing the same work without the engine, with the
// open notebook's peak heap against its snapshot.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <tuple>
#include <new>
#include <random>

#include "mavo_internal/mavo/commit_options.h"
#include "model_notes/common.h"
#include "model_notes/history.h"
#include "model_notes/notebook_doc.h"
#include "model_notes/page_doc.h"

namespace {
// Live heap bytes and their highest value since the last reset. The replaced operators new and
// delete below keep them for the whole process, so a bench reads them as differences from a base
// taken at its start.
std::atomic<std::size_t> g_now{0}, g_peak{0};
}  // namespace

// Counts what malloc really reserved, not the n asked for, because delete can learn that same
// figure from the pointer alone and the two sides then cancel out.
void* operator new(std::size_t n) {
  // malloc(0) may return null, which the next line would take for exhausted memory, so a zero
  // request asks for one byte.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  std::size_t now = g_now += malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  // A failed exchange reloads peak with the current value, so the loop ends once this thread has
  // stored its figure or another has stored one at least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  // The size must be read before free, as the pointer is invalid afterwards.
  if (p) g_now -= malloc_usable_size(p);
  std::free(p);
}
// Forwards to the unsized form so that both subtract the usable size; the size passed in may be
// smaller than what new added.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace model_notes;
using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// A synthetic notebook in two encodings, with its section and page ids in creation order so that
// benches can pick nodes by index.
struct Generated {
  Bytes snapshot;
  std::string records_json;  // the same records as plain JSON
  std::vector<std::string> sections;
  std::vector<std::string> pages;
};

// Sections × pages, the tree keys, one change per node.
const Generated& notebook(int sections, int per_section) {
  // References into a std::map stay valid when other keys are added, so callers may hold one
  // fixture while another size is built.
  static std::map<int, Generated> cache;
  // The key keeps both numbers apart while per_section is below 100000: 10 sections of 100 pages
  // give 1000100, and 100 sections give 10000100.
  auto& g = cache[sections * 100000 + per_section];
  // A filled snapshot marks a finished entry. Building it again would append a second set of ids.
  if (!g.snapshot.empty()) return g;
  mavo::MavoDoc d;
  d.start_auto_commit();
  (void)d.set_peer_id(1);
  NotebookDoc nb = NotebookDoc::create_in(std::move(d), "Bench", 1);
  json records = json::array();
  // Milliseconds, raised by one per created node, so no two nodes are created at the same time.
  std::int64_t now = 1700000000000;
  for (int s = 0; s < sections; ++s) {
    auto sid = *nb.create_section(std::nullopt, std::nullopt, "Section " + std::to_string(s), now++);
    g.sections.push_back(sid);
    records.push_back({{"id", sid}, {"parent", nullptr}, {"kind", "section"}, {"title", "Section " + std::to_string(s)},
                       {"created", now}, {"modified", now}, {"pageDoc", nullptr}});
    for (int p = 0; p < per_section; ++p) {
      auto np = *nb.create_page_with_doc(sid, std::nullopt, "Page " + std::to_string(p), std::nullopt, now++);
      g.pages.push_back(np.node);
      records.push_back({{"id", np.node}, {"parent", sid}, {"kind", "page"}, {"title", "Page " + std::to_string(p)},
                         {"created", now}, {"modified", now}, {"pageDoc", np.doc_id}});
    }
  }
  g.snapshot = *nb.snapshot();
  g.records_json = records.dump();
  return g;
}

// Times opening the snapshot plus one read of the tree and one of the page list, and reports heap
// growth as multiples of the snapshot size. The counters hold the figures of the last iteration.
void BM_NotebookOpen(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  // The argument is the page count: 1000 means 10 sections of 100 pages. The fixture is built
  // before the loop, so neither its time nor its garbage enters the figures.
  const Generated& g = notebook(n / 100, 100);
  std::size_t held = 0, peak = 0;
  for (auto _ : state) {
    std::size_t base = g_now.load();
    // Lowering the peak to the present level drops the highs of fixture building and earlier
    // iterations; without it, peak would report those.
    g_peak = base;
    auto nb = NotebookDoc::from_bytes(g.snapshot, {});
    auto tree = nb->tree();
    auto pages = nb->pages();
    benchmark::DoNotOptimize(tree);
    benchmark::DoNotOptimize(pages);
    // Read while nb, tree and pages are all alive, so the figure covers the open document and both
    // results.
    held = g_now.load() - base;
    peak = g_peak.load() - base;
  }
  state.counters["snapshot_KB"] = static_cast<double>(g.snapshot.size()) / 1024;
  state.counters["held_x_snapshot"] = static_cast<double>(held) / static_cast<double>(g.snapshot.size());
  state.counters["peak_x_snapshot"] = static_cast<double>(peak) / static_cast<double>(g.snapshot.size());
}
BENCHMARK(BM_NotebookOpen)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Parses the same records from plain JSON, a lower bound for BM_NotebookOpen that keeps no history
// and builds no page list.
void BM_NotebookOpenJsonBaseline(benchmark::State& state) {
  const Generated& g = notebook(static_cast<int>(state.range(0)) / 100, 100);
  for (auto _ : state) {
    auto v = json::parse(g.records_json);
    benchmark::DoNotOptimize(v);
  }
  state.counters["json_KB"] = static_cast<double>(g.records_json.size()) / 1024;
}
BENCHMARK(BM_NotebookOpenJsonBaseline)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_MoveThenPages(benchmark::State& state) {
  const Generated& g = notebook(static_cast<int>(state.range(0)) / 100, 100);
  // One notebook serves all iterations, so the moves pile up in it. The pages call that follows
  // runs once untimed, leaving any first-read work out of the loop.
  auto nb = NotebookDoc::from_bytes(g.snapshot, {});
  (void)nb->pages();
  std::size_t i = 0;
  // Later than the fixture's timestamps, so the moves are newer than the nodes they touch.
  std::int64_t now = 1800000000000;
  for (auto _ : state) {
    // 7919 shares no factor with 1000 or 10000, so the picks hop across sections and visit each
    // page once before repeating: with 1000 pages they go 0, 919, 838.
    const std::string& page = g.pages[(i * 7919) % g.pages.size()];
    // With 10 sections the targets run 1, 2, 3 and so on; with 100 they run 1, 32, 63. The first
    // move takes page 0 out of section 0 into section 1.
    const std::string& target = g.sections[(i * 31 + 1) % g.sections.size()];
    ++i;
    (void)nb->move_node(page, target, 0, now++);
    auto pages = nb->pages();
    benchmark::DoNotOptimize(pages);
  }
}
BENCHMARK(BM_MoveThenPages)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The move in a plain vector tree and a copy of its page list.
void BM_MoveThenPagesPlainBaseline(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  // Children are indices into nodes rather than pointers, so they survive the vector growing.
  struct Node {
    std::string id, doc, title;
    std::vector<int> kids;
  };
  std::vector<Node> nodes;
  std::vector<int> roots;
  for (int s = 0; s < n / 100; ++s) {
    // The index is taken before the push, when size is still the slot the section will get.
    // Section s lands at s * 101 and its pages in the 100 slots after it.
    roots.push_back(static_cast<int>(nodes.size()));
    nodes.push_back({"s" + std::to_string(s), "", "Section", {}});
    int sid = roots.back();
    for (int p = 0; p < 100; ++p) {
      nodes[static_cast<std::size_t>(sid)].kids.push_back(static_cast<int>(nodes.size()));
      nodes.push_back({std::to_string(nodes.size()) + "@1", "pg-1-" + std::to_string(nodes.size()), "Page " + std::to_string(p), {}});
    }
  }
  // -1 marks a section, and the move loop relies on this to tell sections from pages.
  std::vector<int> parent(nodes.size(), -1);
  for (int r : roots)
    for (int k : nodes[static_cast<std::size_t>(r)].kids) parent[static_cast<std::size_t>(k)] = r;
  std::size_t i = 0;
  for (auto _ : state) {
    // Picks from 1 to n also hit section slots: 101 is section 1, so the next line goes on to 102.
    // Sections are never adjacent, so one step is enough, and the last pick n still lies inside
    // nodes.
    int page = static_cast<int>(1 + (i * 7919) % static_cast<std::size_t>(n));
    while (parent[static_cast<std::size_t>(page)] < 0) ++page;
    int target = roots[(i * 31 + 1) % roots.size()];
    ++i;
    // Finding the list through parent costs nothing, but the erase searches up to the whole list
    // and shifts the rest, as the insert at the front does.
    auto& from = nodes[static_cast<std::size_t>(parent[static_cast<std::size_t>(page)])].kids;
    from.erase(std::find(from.begin(), from.end(), page));
    auto& to = nodes[static_cast<std::size_t>(target)].kids;
    to.insert(to.begin(), page);
    // Must follow the move, because a later pick of this page finds its list through parent; a
    // stale entry would make find return end and the erase invalid.
    parent[static_cast<std::size_t>(page)] = target;
    // Copies the strings of each page, as a returned page list would, so that the comparison
    // includes the allocations.
    std::vector<std::tuple<std::string, std::string, std::string, bool>> pages;
    for (int r : roots)
      for (int k : nodes[static_cast<std::size_t>(r)].kids) {
        const Node& x = nodes[static_cast<std::size_t>(k)];
        pages.emplace_back(x.id, x.doc, x.title, false);
      }
    benchmark::DoNotOptimize(pages);
  }
}
BENCHMARK(BM_MoveThenPagesPlainBaseline)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The same sequence of moves as BM_MoveThenPages without reading the list afterwards, so the gap
// between the two is the price of pages after a change.
void BM_MoveNode(benchmark::State& state) {
  const Generated& g = notebook(static_cast<int>(state.range(0)) / 100, 100);
  auto nb = NotebookDoc::from_bytes(g.snapshot, {});
  (void)nb->pages();
  std::size_t i = 0;
  std::int64_t now = 1800000000000;
  for (auto _ : state) {
    const std::string& page = g.pages[(i * 7919) % g.pages.size()];
    const std::string& target = g.sections[(i * 31 + 1) % g.sections.size()];
    ++i;
    auto r = nb->move_node(page, target, 0, now++);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_MoveNode)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// What a move costs the engine alone: the move, one metadata write, commit.
void BM_MoveNodeEngineFloor(benchmark::State& state) {
  const Generated& g = notebook(static_cast<int>(state.range(0)) / 100, 100);
  auto nb = NotebookDoc::from_bytes(g.snapshot, {});
  std::vector<TreeID> pages, sections;
  // Ids are parsed before the loop, so the floor has no text parsing in it, unlike move_node,
  // which takes strings.
  for (const auto& p : g.pages) pages.push_back(*TreeID::try_from(p));
  for (const auto& s : g.sections) sections.push_back(*TreeID::try_from(s));
  auto tree = nb->tree_c();
  const auto& th = tree.handler();
  std::size_t i = 0;
  std::int64_t now = 1800000000000;
  for (auto _ : state) {
    TreeID page = pages[(i * 7919) % pages.size()];
    TreeID target = sections[(i * 31 + 1) % sections.size()];
    ++i;
    (void)th.move_to(page, mavo_internal::state::TreeParentId::Node(target), 0);
    (void)th.get_meta(page)->insert("modified", mavo::MavoValue::from(now));
    // now rises after the metadata write has used it, so both carry the same instant. The commit
    // stamp is in whole seconds: 1800000000000 gives 1800000000, shared by the next 999 moves.
    commit_at(nb->doc, now++);
  }
}
BENCHMARK(BM_MoveNodeEngineFloor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A 30-paragraph page: headings, marks, a task list.
const Bytes& page_snapshot() {
  // Built once on first use; the benches open their own documents from these bytes.
  static Bytes snap = [] {
    mavo::MavoDoc d;
    d.start_auto_commit();
    (void)d.set_peer_id(2);
    PageDoc p = PageDoc::create_in(std::move(d), "Page", 1);
    json blocks = json::array();
    for (int i = 0; i < 30; ++i) {
      // Blocks 0, 10 and 20 are headings of level 1, 2 and 3; 5, 15 and 25 are lists of four
      // tasks; the other 24 are paragraphs.
      if (i % 10 == 0) {
        // nlohmann turns braces into an object when all entries are pairs led by a string, else
        // into an array. The extra level around the text node therefore makes content an array of
        // one.
        blocks.push_back({{"type", "heading"}, {"attrs", {{"level", 1 + i / 10}}},
                          {"content", {{{"type", "text"}, {"text", "Heading " + std::to_string(i)}}}}});
      } else if (i % 10 == 5) {
        json items = json::array();
        for (int t = 0; t < 4; ++t) {
          items.push_back({{"type", "taskItem"}, {"attrs", {{"checked", t % 2 == 0}}},
                           {"content", {{{"type", "paragraph"}, {"attrs", {{"tags", {"todo"}}}},
                                         {"content", {{{"type", "text"}, {"text", "Task item " + std::to_string(t)}}}}}}}});
        }
        blocks.push_back({{"type", "taskList"}, {"content", items}});
      } else {
        blocks.push_back({{"type", "paragraph"},
                          {"content", {{{"type", "text"}, {"text", "Some plain words of paragraph " + std::to_string(i) + " and "}},
                                       {{"type", "text"}, {"text", "bold"}, {"marks", {{{"type", "bold"}}}}},
                                       {{"type", "text"}, {"text", " and a link"}, {"marks", {{{"type", "link"}, {"attrs", {{"href", "https://example.invalid/x"}}}}}}},
                                       {{"type", "text"}, {"text", " to end the line with more text."}}}}});
      }
    }
    (void)p.import_blocks(std::vector<json>(blocks.begin(), blocks.end()), 2);
    return *p.doc.export_(mavo::ExportMode::snapshot());
  }();
  return snap;
}

void BM_PageLoadIndex(benchmark::State& state) {
  const Bytes& snap = page_snapshot();
  for (auto _ : state) {
    auto p = PageDoc::from_bytes(snap, {});
    auto d = p->index_data();
    benchmark::DoNotOptimize(d);
  }
  state.counters["snapshot_KB"] = static_cast<double>(snap.size()) / 1024;
}
BENCHMARK(BM_PageLoadIndex)->Unit(benchmark::kMicrosecond);

// Import and one deep read of the page's root map, with no PageDoc and no index; the distance to
// BM_PageLoadIndex is what those layers add.
void BM_PageLoadEngineFloor(benchmark::State& state) {
  const Bytes& snap = page_snapshot();
  for (auto _ : state) {
    mavo::MavoDoc d;
    d.start_auto_commit();
    (void)d.import(snap);
    auto v = d.get_map("doc")->get_deep_value();
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_PageLoadEngineFloor)->Unit(benchmark::kMicrosecond);

// The page is opened once outside the loop, which leaves the cost of index_data alone.
void BM_PageIndexOpen(benchmark::State& state) {
  auto p = PageDoc::from_bytes(page_snapshot(), {});
  for (auto _ : state) {
    auto d = p->index_data();
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_PageIndexOpen)->Unit(benchmark::kMicrosecond);

void BM_PageJsonBaseline(benchmark::State& state) {
  auto p = PageDoc::from_bytes(page_snapshot(), {});
  std::string text = p->to_pm_json().dump();
  for (auto _ : state) {
    auto v = json::parse(text);
    // The walk an index makes: every node once, text gathered.
    std::size_t chars = 0;
    // An explicit stack of pointers into v, which outlives the walk. Nodes come out in reverse
    // order, which does not matter for a sum.
    std::vector<const json*> work{&v};
    while (!work.empty()) {
      const json* n = work.back();
      work.pop_back();
      // get_ref reads the string in place, so gathering the length copies nothing.
      if (auto t = n->find("text"); t != n->end()) chars += t->get_ref<const std::string&>().size();
      if (auto c = n->find("content"); c != n->end())
        for (const json& k : *c) work.push_back(&k);
    }
    benchmark::DoNotOptimize(chars);
  }
  state.counters["json_KB"] = static_cast<double>(text.size()) / 1024;
}
BENCHMARK(BM_PageJsonBaseline)->Unit(benchmark::kMicrosecond);

mavo::MavoDoc& history_doc() {
  // Built on the first call, shared by both history benches and kept until the process ends.
  static mavo::MavoDoc* doc = [] {
    auto* d = new mavo::MavoDoc();
    d->start_auto_commit();
    // Set before the first commit, so that neighbouring commits of one peer are not joined by time
    // and the history stays long.
    d->inner().inner()->config.set_merge_interval(0);
    (void)d->import(page_genesis());
    auto text = *d->get_text("t");
    // Peers take turns in runs of ten commits: 0 to 9 are peer 1, 10 to 19 peer 2, giving 1000
    // runs in all.
    for (int i = 0; i < 10000; ++i) {
      (void)d->set_peer_id(i % 20 < 10 ? 1 : 2);
      (void)text.insert(0, "x");
      mavo_internal::CommitOptions o;
      // In seconds, 7 apart, so a run of ten covers 63, a little more than the 60 that
      // BM_ChangeGroups passes.
      o.timestamp = 1700000000 + i * 7;
      o.immediate_renew = true;
      (void)d->inner().commit_with(std::move(o));
    }
    return d;
  }();
  return *doc;
}

void BM_ChangeGroups(benchmark::State& state) {
  mavo::MavoDoc& d = history_doc();
  for (auto _ : state) {
    auto g = history::change_groups(d, 60);
    benchmark::DoNotOptimize(g);
  }
}
BENCHMARK(BM_ChangeGroups)->Unit(benchmark::kMillisecond);

// The baseline for change_groups: it collects the metadata of the changes reachable from the
// current heads and does no grouping.
void BM_ChangeGroupsAncestorWalk(benchmark::State& state) {
  mavo::MavoDoc& d = history_doc();
  for (auto _ : state) {
    std::vector<mavo_internal::change_meta::ChangeMeta> metas;
    auto heads = d.oplog_frontiers();
    std::vector<mavo::ID> ids(heads.begin(), heads.end());
    (void)d.travel_change_ancestors(ids, [&](const auto& m) {
      metas.push_back(m);
      // True keeps the walk going; false would stop it early.
      return true;
    });
    benchmark::DoNotOptimize(metas);
  }
}
BENCHMARK(BM_ChangeGroupsAncestorWalk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
