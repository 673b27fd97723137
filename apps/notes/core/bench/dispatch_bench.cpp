// The request dispatch beside the plain work it stands on, in the same run;
// "x_<baseline>" is our time over the baseline's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "model_notes/page_doc.h"
#include "page_text.h"
#include "notes_core/dispatch/binary.h"
#include "notes_core/dispatch/dispatch.h"
#include "strict_json/strict_json.h"

namespace {

using Clock = std::chrono::steady_clock;
using notes_core::dispatch::TreeNode;
namespace reply = notes_core::dispatch::reply;

// Turns a clock interval into seconds as a double, the unit that SetIterationTime expects, so the
// result can be passed on without scaling.
double secs(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// 100 sections of 100 pages each.
std::vector<TreeNode> tree_10k() {
  std::vector<TreeNode> tree;
  for (int s = 0; s < 100; ++s) {
    TreeNode sec;
    // Section ids start with 0 to 99 and page ids with 1000 to 10999 (section 3, page 7 gives 1000
    // + 300 + 7 = 1307), so no two nodes of the tree share an id.
    sec.id = std::to_string(s) + "@1234567890123";
    sec.kind = model_notes::NodeKind::Section;
    sec.title = "Section " + std::to_string(s);
    sec.created = sec.modified = 1700000000000;
    for (int p = 0; p < 100; ++p) {
      TreeNode page;
      page.id = std::to_string(1000 + s * 100 + p) + "@1234567890123";
      page.parent = sec.id;
      page.kind = model_notes::NodeKind::Page;
      page.title = "Meeting notes " + std::to_string(p);
      // The suffix is a 19-digit decimal number, since the sum is converted to text in base ten.
      // It differs for every page because s * 100 + p does.
      page.page_doc = "pg-" + std::to_string(0x1000000000000000ull + s * 100 + p);
      page.created = page.modified = 1700000000000 + p;
      sec.children.push_back(std::move(page));
    }
    tree.push_back(std::move(sec));
  }
  return tree;
}

// Builds the baseline's JSON value for a node and, by recursion, for its whole subtree.
// ordered_json keeps keys in insertion order, so the order of the assignments is the order of the
// output.
nlohmann::ordered_json node_value(const TreeNode& n) {
  nlohmann::ordered_json j;
  j["id"] = n.id;
  // An absent optional is written as an explicit null, so each node has the same eight keys
  // whether or not it has a parent, color or page document.
  j["parent"] = n.parent ? nlohmann::ordered_json(*n.parent) : nlohmann::ordered_json(nullptr);
  j["kind"] = std::string(model_notes::node_kind_name(n.kind));
  j["title"] = n.title;
  j["color"] = n.color ? nlohmann::ordered_json(*n.color) : nlohmann::ordered_json(nullptr);
  j["pageDoc"] = n.page_doc ? nlohmann::ordered_json(*n.page_doc) : nlohmann::ordered_json(nullptr);
  j["created"] = n.created;
  j["modified"] = n.modified;
  // The reference c points into j, whose keys live in a vector that may reallocate when a key is
  // added. It stays valid because "children" is the last key; a new key belongs above this line.
  auto& c = j["children"] = nlohmann::ordered_json::array();
  for (const auto& k : n.children) c.push_back(node_value(k));
  return j;
}

void BM_dispatch_tree(benchmark::State& state) {
  notes_core::dispatch::Response r = reply::Tree{tree_10k()};
  // Refers to the tree inside the response instead of a second copy, so both sides serialize the
  // same nodes. std::get would throw if the response held another alternative.
  const auto& tree = std::get<reply::Tree>(r).tree;
  double ours = 0, base = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto text = notes_core::dispatch::to_json(r);
    // t1 ends our span and starts the baseline's, so nothing untimed may be put between the two
    // halves without a further clock reading.
    auto t1 = Clock::now();
    nlohmann::ordered_json env;
    auto& ok = env["ok"];
    ok["type"] = "tree";
    auto& list = ok["tree"] = nlohmann::ordered_json::array();
    for (const auto& n : tree) list.push_back(node_value(n));
    // The baseline covers building the value tree and dumping it, because to_json also goes from
    // nodes to finished text.
    auto dumped = env.dump();
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(dumped);
    ours += secs(t1 - t0);
    base += secs(t2 - t1);
    // Only our half is reported as the iteration's time. The baseline shows up solely through the
    // ratio of the two sums after the loop.
    state.SetIterationTime(secs(t1 - t0));
  }
  state.counters["x_nlohmann"] = ours / base;
}
BENCHMARK(BM_dispatch_tree)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_dispatch_read(benchmark::State& state) {
  std::string html;
  while (html.size() < (1u << 20)) html += "<p>Some <b>pasted</b> text &amp; a \\\"quote\\\" \\u00e9</p>\\n";
  std::string text = R"({"type":"pasteHtml","notebook":"nb-1","html":")" + html + R"(","now":1700000000000})";
  double ours = 0, base = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto r = notes_core::dispatch::read_request(text);
    auto t1 = Clock::now();
    auto v = strict_json::parse(text);
    auto t2 = Clock::now();
    // Checked after both readings so that the test is in neither span. SkipWithError does not
    // leave the loop by itself, hence the break.
    if (!r || !v) {
      state.SkipWithError("unreadable");
      break;
    }
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(v);
    ours += secs(t1 - t0);
    base += secs(t2 - t1);
    state.SetIterationTime(secs(t1 - t0));
  }
  state.counters["x_strict"] = ours / base;
}
BENCHMARK(BM_dispatch_read)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// A notebook of 10,000 pages with one of them open, and the front end's
// replica of that page, which types one character per step.
struct Keystrokes {
  // The host and the replica must write under different peer ids; setup() gives the replica the
  // host's mirror_peer.
  notes_core::host::NotesHost h = notes_core::host::NotesHost::with_peers("bench", 41, 42);
  std::string page;
  std::optional<model_notes::PageDoc> replica;
  std::optional<mavo::MavoText> text;
  // Position of the next insertion. It starts at 0 and grows by one per key, so the typed run
  // builds up in front of whatever text the page already had.
  std::size_t typed = 0;

  // Must return true before key() may be called, since it fills replica and text. It fails if any
  // host call it checks fails or if the page has no text to type into.
  bool setup(int pages) {
    if (!h.create_notebook("Bench", std::string("nb"))) return false;
    auto doc = h.notebook_doc("nb");
    std::string section = *(*doc)->create_section(std::nullopt, std::nullopt, "S", 0);
    for (int i = 0; i < pages; ++i) {
      auto p = (*doc)->create_page_with_doc(section, std::nullopt, "Page " + std::to_string(i), std::nullopt, 0);
      if (!p) return false;
      // Picks the middle page: index 5000 of 10,000, or index 0 when there is a single page.
      if (i == pages / 2) page = p->doc_id;
    }
    // The pages were written straight into the notebook document, so the host is told once, after
    // the loop, and before the page is opened.
    if (!h.after_notebook_change("nb") || !h.open_page(page)) return false;
    auto d = h.load_page("nb", page);
    auto snap = notes_core::host::snapshot_of(**d);
    // The replica is rebuilt from snapshot bytes, which makes it a separate document with the same
    // history. Its later updates can therefore be imported by the host.
    auto r = model_notes::PageDoc::from_bytes(*snap, {});
    if (!r || !notes_core::host::own(r->doc, h.mirror_peer)) return false;
    replica.emplace(std::move(*r));
    // Taken after the move into replica, so the handle comes from the document that key() commits
    // and exports.
    text = notes_bench::first_text(replica->doc);
    (void)h.take_effects();
    return text.has_value();
  }
  // One character typed into the replica, as an update.
  std::vector<std::uint8_t> key() {
    // The version is recorded before the insertion, so the export below holds this one character
    // and not the page's earlier history.
    auto v = replica->doc.oplog_vv();
    (void)text->insert(typed++, "k");
    replica->doc.commit();
    return *replica->doc.export_(mavo::ExportMode::updates(v));
  }
};

// Each step times one keystroke through the entry point and the next one
// through the host; the two swap places every step, so that neither always
// pays for what the other leaves behind.
void BM_dispatch_keystroke(benchmark::State& state) {
  Keystrokes k;
  if (!k.setup(10000)) {
    state.SkipWithError("setup failed");
    return;
  }
  double ours = 0, base = 0;
  bool ours_first = true;
  for (auto _ : state) {
    double o = 0, b = 0;
    bool ok = true;
    for (int turn = 0; turn < 2; ++turn) {
      // The keystroke is made before the clock starts, so the replica's own work is not measured.
      // Each pass of the outer loop types two characters, one for each path, and neither path sees
      // an update twice.
      auto bytes = k.key();
      // With ours_first true, turn 0 gives true == true and takes the entry point, and turn 1
      // gives false == true and takes the host. With it false the two are exchanged.
      const bool entry = (turn == 0) == ours_first;
      auto t0 = Clock::now();
      if (entry) {
        auto text = notes_core::dispatch::binary::import_updates(k.h, k.page, bytes);
        o = secs(Clock::now() - t0);
        // rfind with position 0 can match only at the start, so this is a prefix test for a reply
        // that begins with the "ok" key. It runs after o is taken.
        ok = ok && text.rfind("{\"ok\"", 0) == 0;
      } else {
        ok = ok && bool(k.h.import_updates(k.page, bytes));
        b = secs(Clock::now() - t0);
      }
    }
    ours_first = !ours_first;
    if (!ok) {
      state.SkipWithError("import failed");
      break;
    }
    // Drained outside both spans on every step, so effects do not pile up over the 2000
    // iterations.
    k.h.take_effects();
    ours += o;
    base += b;
    state.SetIterationTime(o);
  }
  state.counters["x_host"] = ours / base;
}
BENCHMARK(BM_dispatch_keystroke)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// What the module's node script measures, natively: "listNotebooks" with one
// notebook open, and one keystroke of a one-page notebook's replica through
// import_updates. Counters in microseconds per call.
void BM_dispatch_module_calls(benchmark::State& state) {
  Keystrokes k;
  if (!k.setup(1)) {
    state.SkipWithError("setup failed");
    return;
  }
  const std::string list = R"({"type":"listNotebooks","now":2})";
  double list_s = 0, key_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto listed = notes_core::dispatch::dispatch_with(k.h, list);
    auto t1 = Clock::now();
    // Making the keystroke falls between t1 and t2, which neither sum includes.
    auto bytes = k.key();
    auto t2 = Clock::now();
    auto imported = notes_core::dispatch::binary::import_updates(k.h, k.page, bytes);
    auto t3 = Clock::now();
    benchmark::DoNotOptimize(listed);
    benchmark::DoNotOptimize(imported);
    (void)k.h.take_effects();
    list_s += secs(t1 - t0);
    key_s += secs(t3 - t2);
    state.SetIterationTime(secs(t1 - t0) + secs(t3 - t2));
  }
  const double n = static_cast<double>(state.iterations());
  // The sums are in seconds: divided by the number of iterations and multiplied by 1e6 they give
  // microseconds per call.
  state.counters["list_us"] = list_s / n * 1e6;
  state.counters["key_us"] = key_s / n * 1e6;
}
BENCHMARK(BM_dispatch_module_calls)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
