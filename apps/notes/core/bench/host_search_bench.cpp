// Search through the host: the generated pages as a real notebook of 50
// sections, 5% of its pages in the recycle bin. Queries beside the index's
// own search with the same visibility; an edit and the refresh behind the
// next query, at 10,000 pages beside 100.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "notes_core/dispatch/dispatch.h"
#include "notes_core/host/host.h"
#include "page_text.h"
#include "search_counters.h"

namespace search_bench {
namespace {

using Clock = std::chrono::steady_clock;
using notes_core::host::NotesHost;

// Reads the clock when called, so it has to be the first thing after the work being timed.
double micros_since(Clock::time_point t) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

nlohmann::json para(const std::string& t) {
  nlohmann::json p{{"type", "paragraph"}};
  // An empty line becomes a paragraph with no "content" key at all, not one holding an empty text
  // node.
  if (!t.empty()) p["content"] = {{{"type", "text"}, {"text", t}}};
  return p;
}

// Ends the whole process instead of skipping a benchmark, because the helpers that use it have no
// benchmark state and later steps dereference what it has checked.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "host search bench: %s failed\n", what);
    std::abort();
  }
}

struct Bench {
  // Held by pointer, so the host stays at one address when a Bench is returned or moved.
  std::unique_ptr<NotesHost> host;
  std::vector<std::string> docs;  // by corpus page
};

// The first pages of the corpus as notebook "nb"; every 20th page deleted.
Bench notebook_of(std::size_t pages) {
  Bench out;
  out.host = std::make_unique<NotesHost>(NotesHost::with_peers("bench", 41, 42));
  NotesHost* h = out.host.get();
  h->now = 1700000000000;
  check(bool(h->create_notebook("Bench", std::string("nb"))), "create_notebook");
  auto* nb = *h->notebook_doc("nb");
  std::vector<std::string> sections;
  for (int s = 0; s < 50; ++s) {
    auto id = nb->create_section(std::nullopt, std::nullopt, "Section " + std::to_string(s), h->now);
    check(bool(id), "create_section");
    sections.push_back(*id);
  }
  const auto& all = corpus().pages;
  std::vector<model_notes::NewPage> made;
  for (std::size_t i = 0; i < pages; ++i) {
    // Pages are dealt to the sections in turn: corpus pages 7 and 57 both go to section 7.
    auto p = nb->create_page_with_doc(sections[i % sections.size()], std::nullopt, all[i].title, std::nullopt, h->now);
    check(bool(p), "create_page");
    made.push_back(*p);
    out.docs.push_back(p->doc_id);
  }
  // Deletes pages 0, 20, 40 and so on, which is 5 of 100. Code that needs a visible page has to
  // avoid multiples of 20, as search_host_edit does.
  for (std::size_t i = 0; i < pages; i += 20) check(bool(nb->delete_(made[i].node, h->now)), "delete");
  check(bool(h->after_notebook_change("nb")), "after_notebook_change");
  for (std::size_t i = 0; i < pages; ++i) {
    auto d = h->load_page("nb", made[i].doc_id);
    check(bool(d), "load_page");
    std::vector<nlohmann::json> blocks;
    const std::string& text = all[i].text;
    // Splits at newlines, with <= so that the piece after the last newline counts too. "a\nb"
    // gives "a" and "b", "a\n" gives "a" and an empty paragraph, and an empty text gives one empty
    // paragraph.
    for (std::size_t at = 0; at <= text.size();) {
      std::size_t nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      blocks.push_back(para(text.substr(at, nl - at)));
      at = nl + 1;
    }
    // The blocks go straight into the open page document, so after_page_change has to follow to
    // let the host know, and the page is closed only after that.
    check(bool(h->notebooks.at("nb")->slots.at(made[i].doc_id).open->import_blocks(blocks, h->now)), "import_blocks");
    check(bool(h->after_page_change("nb", made[i].doc_id)), "after_page_change");
    check(bool(h->close_page(made[i].doc_id)), "close_page");
    // Drops the queued effects every 500 pages, so the queue does not hold those of the whole
    // corpus at once.
    if (i % 500 == 0) h->take_effects();
  }
  // Brings the index up to date now, so that the first timed query does not pay for indexing the
  // notebook.
  h->refresh();
  h->take_effects();
  return out;
}

Bench& bench_10k() {
  // Built on first use and shared by the benchmarks below. That first call comes before their
  // timed loops, and changes made by one benchmark are seen by the next.
  static Bench b = notebook_of(corpus().pages.size());
  return b;
}

void search_host_query(benchmark::State& state) {
  NotesHost& h = *bench_10k().host;
  const auto hidden = h.hidden_pages();
  // bin refers into hidden, and the visible filter captures bin by reference, so hidden must live
  // as long as the filter is used.
  const auto& bin = hidden.at("nb");
  const notes_core::search::SearchIndex::Visible visible = [&bin](std::string_view, std::string_view doc) {
    return !bin.contains(doc);
  };
  const auto& log = corpus().queries;
  std::vector<double> ours, index;
  for (auto _ : state) {
    for (const std::string& q : log) {
      auto t = Clock::now();
      benchmark::DoNotOptimize(h.search(q, std::nullopt, 50));
      ours.push_back(micros_since(t));
      t = Clock::now();
      benchmark::DoNotOptimize(h.search_index.search(q, std::nullopt, 50, visible));
      index.push_back(micros_since(t));
    }
    // Reports the mean of one query, turned from microseconds into seconds, not the time of the
    // whole pass. The vectors are not cleared between iterations, so with more than one the mean
    // would cover all passes so far.
    state.SetIterationTime(stats(ours).mean * 1e-6);
  }
  const Stats o = stats(ours), i = stats(index);
  state.counters["hidden"] = static_cast<double>(bin.size());
  put_stats(state, o);
  state.counters["index_mean_us"] = i.mean;
  state.counters["index_p99_us"] = i.p99;
  state.counters["x_index"] = o.mean / i.mean;
}

// One character typed into, then taken out of, a median page, and the
// refresh that the next query runs first.
double edit_us(Bench& b, std::size_t page_index, int edits) {
  NotesHost& h = *b.host;
  const std::string& doc = b.docs[page_index];
  auto d = h.load_page("nb", doc);
  check(bool(d), "load_page");
  auto& nb = *h.notebooks.at("nb");
  auto found = notes_bench::first_text(**d);
  check(bool(found), "page content");
  mavo::MavoText text = *found;
  double total = 0;
  for (int e = 0; e < edits; ++e) {
    auto t = Clock::now();
    // Even steps insert "x" at the front and odd steps remove it, so an even number of edits
    // leaves the text as it was. Both callers pass 200, which keeps the shared notebook's text
    // unchanged for later searches.
    check(bool(e % 2 ? text.delete_(0, 1) : text.insert(0, "x")), "edit");
    nb.slots.at(doc).open->doc.commit();
    check(bool(h.after_page_change("nb", doc)), "after_page_change");
    h.refresh();
    total += micros_since(t);
    h.take_effects();
  }
  return total / edits;
}

void search_host_edit(benchmark::State& state) {
  Bench& big = bench_10k();
  static Bench small = notebook_of(100);
  // A page of median length that both notebooks hold and show.
  std::size_t pick = 1;
  // Looks for the first page under 100, since the small notebook has no more, that is not deleted
  // and has 1400 to 2200 bytes of text. If none fits, page 1 is used, which is not deleted either.
  for (std::size_t i = 1; i < 100; ++i) {
    if (i % 20 != 0 && corpus().pages[i].text.size() >= 1400 && corpus().pages[i].text.size() <= 2200) {
      pick = i;
      break;
    }
  }
  double ours = 0, base = 0;
  for (auto _ : state) {
    const double b = edit_us(big, pick, 200);
    const double s = edit_us(small, pick, 200);
    ours += b;
    base += s;
    // b is already a mean per edit, so the reported time is that of one edit in the large
    // notebook, in seconds.
    state.SetIterationTime(b * 1e-6);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["page_bytes"] = static_cast<double>(corpus().pages[pick].text.size());
  state.counters["edit_us"] = ours / n;
  state.counters["edit_100_us"] = base / n;
  state.counters["x_100"] = ours / base;
}

// A "search" request through the JSON dispatch beside the host's own
// search, query by query over the log; the two swap places every query.
void BM_dispatch_search(benchmark::State& state) {
  NotesHost& h = *bench_10k().host;
  std::vector<std::string> requests;
  for (const std::string& q : corpus().queries) {
    // Requests are built before the loop in the order of the log, so requests[i] matches log[i].
    // dump() escapes the query, and the limit of 50 equals the one passed to the direct search.
    requests.push_back(nlohmann::json{{"type", "search"}, {"query", q}, {"limit", 50}, {"now", 1700000000000}}.dump());
  }
  const auto& log = corpus().queries;
  double ours = 0, base = 0;
  for (auto _ : state) {
    double o = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
      for (int turn = 0; turn < 2; ++turn) {
        // For query 0 the dispatch goes first, since true == true at turn 0. For query 1 it goes
        // second, since false == false holds at turn 1.
        const bool entry = (turn == 0) == (i % 2 == 0);
        auto t = Clock::now();
        if (entry) {
          benchmark::DoNotOptimize(notes_core::dispatch::dispatch_with(h, requests[i]));
          o += micros_since(t);
        } else {
          benchmark::DoNotOptimize(h.search(log[i], std::nullopt, 50));
          base += micros_since(t);
        }
      }
    }
    ours += o;
    // Here the iteration's time is the dispatch total over the whole query log; the mean for one
    // query is in the mean_us counter.
    state.SetIterationTime(o * 1e-6);
  }
  const double n = static_cast<double>(state.iterations() * log.size());
  state.counters["mean_us"] = ours / n;
  state.counters["host_mean_us"] = base / n;
  state.counters["x_host"] = ours / base;
}

BENCHMARK(search_host_query)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(search_host_edit)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_dispatch_search)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace search_bench
