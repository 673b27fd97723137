// Search over 10,000 generated pages, beside SQLite's full-text index
// (FTS5) and a plain scan of folded texts, in the same run.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "notes_core/search/index.h"
#include "search_counters.h"
#include "notes_core/search/words.h"
#include "unicode/unicode.h"

namespace search_bench {
namespace {

namespace search = notes_core::search;
using Clock = std::chrono::steady_clock;

double micros_since(Clock::time_point t) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

// SQLite's full-text index over the same pages.
struct Fts5 {
  sqlite3* db = nullptr;
  // What SQLite's own allocation counter grew by, from before the database was opened until after
  // the commit.
  std::int64_t bytes = 0;
  double fill_us = 0;

  Fts5() {
    const std::int64_t before = sqlite3_memory_used();
    sqlite3_open(":memory:", &db);
    // The prefix option keeps extra indexes for prefixes of one, two and three characters, which
    // serve the short terms of a query still being typed.
    sqlite3_exec(db,
                 "CREATE VIRTUAL TABLE pages USING fts5(title, body, "
                 "tokenize=\"unicode61 remove_diacritics 2\", prefix='1 2 3')",
                 nullptr, nullptr, nullptr);
    // The clock starts after the table exists, so fill_us covers preparing the insert, the rows
    // and the commit.
    const auto t = Clock::now();
    // One transaction around all the rows; without it each insert would be committed by itself and
    // that cost would swamp the indexing.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO pages(rowid, title, body) VALUES (?, ?, ?)", -1, &ins, nullptr);
    const auto& pages = corpus().pages;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      // Row ids are the page's position plus one, page 0 being row 1. search_upkeep finds its row
      // by the same rule.
      sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(i + 1));
      // SQLITE_STATIC lets SQLite use the strings where they are. That holds because the corpus is
      // a static that isn't changed once built.
      sqlite3_bind_text(ins, 2, pages[i].title.data(), static_cast<int>(pages[i].title.size()), SQLITE_STATIC);
      sqlite3_bind_text(ins, 3, pages[i].text.data(), static_cast<int>(pages[i].text.size()), SQLITE_STATIC);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    fill_us = micros_since(t);
    bytes = sqlite3_memory_used() - before;
  }
  // Closing needs the statements finalized first; the users of db do that before they return.
  ~Fts5() { sqlite3_close(db); }

  // Quoted prefix terms joined by AND; a phrase as one quoted prefix.
  static std::string match_expr(const std::string& query) {
    // A query such as red "big cat splits at the quote into a plain part and a quoted part, and
    // becomes "red"* AND "big cat"*. The closing quote may be absent, as it is while a phrase is
    // being typed.
    std::string expr;
    // index counts the parts between quotes: even ones lie outside quotes, odd ones inside.
    std::size_t index = 0, pos = 0;
    while (true) {
      const std::size_t quote = query.find('"', pos);
      const std::string seg = query.substr(pos, quote == std::string::npos ? std::string::npos : quote - pos);
      std::vector<std::string> raw;
      // Tokens serve to find the word bounds; the words are cut from the query as typed, since
      // FTS5 folds them with its own tokenizer. Quotes and other punctuation between words don't
      // get into the expression this way.
      for (const auto& t : search::tokens(seg)) raw.push_back(seg.substr(t.start, t.end - t.start));
      auto add = [&](const std::string& inner) {
        if (!expr.empty()) expr += " AND ";
        expr += "\"" + inner + "\"*";
      };
      // A quoted part with a single word is treated like a plain one. A quoted part without words
      // adds nothing, so an opening quote alone leaves expr empty.
      if (index % 2 == 0 || raw.size() == 1) {
        for (const auto& w : raw) add(w);
      } else if (raw.size() >= 2) {
        std::string p;
        for (const auto& w : raw) p += (p.empty() ? "" : " ") + w;
        add(p);
      }
      if (quote == std::string::npos) break;
      pos = quote + 1;
      ++index;
    }
    return expr;
  }

  std::size_t query(const std::string& q) {
    const std::string expr = match_expr(q);
    // An empty string is no valid MATCH expression, so a query without words ends here with no
    // hits.
    if (expr.empty()) return 0;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT rowid, highlight(pages, 0, '[', ']'), snippet(pages, 1, '[', ']', '…', 32) "
                       "FROM pages WHERE pages MATCH ? ORDER BY rank LIMIT 50",
                       -1, &st, nullptr);
    // SQLITE_TRANSIENT has SQLite take its own copy of expr.
    sqlite3_bind_text(st, 1, expr.data(), static_cast<int>(expr.size()), SQLITE_TRANSIENT);
    std::size_t n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      // Column 2 is the snippet. Fetching its text makes the result part of the measured work, as
      // the other two searches build their hits too.
      benchmark::DoNotOptimize(sqlite3_column_text(st, 2));
      ++n;
    }
    sqlite3_finalize(st);
    return n;
  }
};

// Each page's title and text folded once into words between spaces.
struct Scan {
  // Both run parallel to corpus().pages: position p is the same page in all three.
  std::vector<std::string> titles, bodies;
  double fold_us = 0;

  // The spaces on both sides let a needle with a leading space match at word starts only: " at" is
  // found in " at home " but not in " cat ". A text without words gives a single space.
  static std::string folded(const std::string& s) {
    std::string out = " ";
    for (auto& w : search::words(s)) {
      out += w;
      out.push_back(' ');
    }
    return out;
  }

  Scan() {
    const auto t = Clock::now();
    for (const Page& p : corpus().pages) {
      titles.push_back(folded(p.title));
      bodies.push_back(folded(p.text));
    }
    fold_us = micros_since(t);
  }

  static std::size_t count(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    // Going on from at + 1 counts matches that overlap: " a a" occurs twice in " a a a ", at 0 and
    // at 2.
    for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
  }

  // A page stays if each term is found in its title or body. Pages with all terms in the title
  // come first, then those with more matches in the body, then by title and position.
  std::size_t query(const std::string& q) const {
    const auto terms = search::parse_query(q);
    if (terms.empty()) return 0;
    std::vector<std::string> needles;
    for (const auto& t : terms) {
      std::string n;
      // Each word gets a space in front and the last none behind, so the words big and cat give "
      // big cat", which also matches " big cats ". The last word is thus a prefix, as in
      // match_expr.
      for (const auto& w : t.words) n += " " + w;
      needles.push_back(n);
    }
    struct Cand {
      int rank_class;
      std::uint64_t total;
      std::size_t page;
    };
    std::vector<Cand> ranked;
    const auto& pages = corpus().pages;
    for (std::size_t p = 0; p < pages.size(); ++p) {
      bool all_title = true, keep = true;
      std::uint64_t total = 0;
      // The loop ends at the first term that is in neither title nor body, so total may be
      // partial, but then the page is dropped anyway.
      for (std::size_t k = 0; k < terms.size() && keep; ++k) {
        const bool in_title = titles[p].find(needles[k]) != std::string::npos;
        std::uint64_t body = count(bodies[p], needles[k]);
        // A phrase adds at most 1 to the total however often it occurs, while other terms add each
        // occurrence.
        if (terms[k].kind == search::Term::Kind::Phrase) body = body ? 1 : 0;
        keep = in_title || body > 0;
        all_title = all_title && in_title;
        total += body;
      }
      if (keep) ranked.push_back({all_title ? 0 : 1, total, p});
    }
    const std::size_t n = std::min<std::size_t>(50, ranked.size());
    // Only the first n places are put in order, which is cheaper than a full sort when a short
    // term matches thousands of pages.
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(n), ranked.end(),
                      [&](const Cand& a, const Cand& b) {
                        if (a.rank_class != b.rank_class) return a.rank_class < b.rank_class;
                        if (a.total != b.total) return a.total > b.total;
                        if (pages[a.page].title != pages[b.page].title) return pages[a.page].title < pages[b.page].title;
                        // Titles can be equal, so the position decides last and the order doesn't
                        // depend on the sort.
                        return a.page < b.page;
                      });
    for (std::size_t i = 0; i < n; ++i) {
      const Page& pg = pages[ranked[i].page];
      // Hits are built for the n pages that made the list, not for every match.
      benchmark::DoNotOptimize(search::hit(search::PageText{"nb", pg.id, pg.title, pg.text}, terms));
    }
    return n;
  }
};

// Members are built in the order they stand, so the FTS5 table and the folded texts are complete
// before the constructor's body fills and times the index.
struct World {
  search::SearchIndex index;
  double build_us = 0;
  Fts5 fts5;
  Scan scan;

  std::size_t heap_bytes = 0;  // what malloc handed out for the index

  World() {
    // Makes sure the pages exist before the heap reading and the clock, so that generating them
    // counts towards neither.
    corpus();
    const std::size_t before = mallinfo2().uordblks;
    const auto t = Clock::now();
    for (const Page& p : corpus().pages) index.upsert("nb", p.id, p.title, p.text);
    build_us = micros_since(t);
    heap_bytes = mallinfo2().uordblks - before;
  }
};

// Built on first use and shared by the benchmarks below, so a change one of them makes to the
// index or the table is there for the next.
World& world() {
  static World w;
  return w;
}

void search_query(benchmark::State& state) {
  World& w = world();
  const auto& log = corpus().queries;
  std::vector<double> ours, fts5, scan;
  for (auto _ : state) {
    for (const std::string& q : log) {
      // The three searches take turns on each query, so a slow spell of the machine is spread over
      // them and doesn't fall on one.
      auto t = Clock::now();
      benchmark::DoNotOptimize(w.index.search(q, std::nullopt, 50));
      ours.push_back(micros_since(t));
      t = Clock::now();
      benchmark::DoNotOptimize(w.fts5.query(q));
      fts5.push_back(micros_since(t));
      t = Clock::now();
      benchmark::DoNotOptimize(w.scan.query(q));
      scan.push_back(micros_since(t));
    }
    // The reported time is the mean of one query, in seconds as the library expects, and not the
    // time for the whole log.
    state.SetIterationTime(stats(ours).mean * 1e-6);
  }
  const Stats o = stats(ours), f = stats(fts5), s = stats(scan);
  state.counters["queries"] = static_cast<double>(log.size());
  put_stats(state, o);
  state.counters["fts5_mean_us"] = f.mean;
  state.counters["fts5_max_us"] = f.max;
  state.counters["scan_mean_us"] = s.mean;
  state.counters["x_fts5"] = o.mean / f.mean;
  state.counters["x_scan"] = o.mean / s.mean;
}

void search_build(benchmark::State& state) {
  World& w = world();
  // Nothing is built in this loop: it reports the time World's constructor measured. The FTS5 and
  // folding figures below come from their constructors likewise.
  for (auto _ : state) state.SetIterationTime(w.build_us * 1e-6);
  const auto m = w.index.memory();
  state.counters["build_ms"] = w.build_us / 1000;
  state.counters["fts5_ms"] = w.fts5.fill_us / 1000;
  state.counters["fold_ms"] = w.scan.fold_us / 1000;
  state.counters["x_fts5"] = w.build_us / w.fts5.fill_us;
  state.counters["x_fold"] = w.build_us / w.scan.fold_us;
  state.counters["bytes"] = static_cast<double>(m.total());
  state.counters["malloc_bytes"] = static_cast<double>(w.heap_bytes);
  state.counters["text_bytes"] = static_cast<double>(corpus().text_bytes);
  state.counters["fts5_bytes"] = static_cast<double>(w.fts5.bytes);
  // Index bytes per byte of titles and texts; 2 would mean an index twice the size of what it
  // covers.
  state.counters["x_text"] = static_cast<double>(m.total()) / static_cast<double>(corpus().text_bytes);
  state.counters["texts_bytes"] = static_cast<double>(m.texts);
  state.counters["word_lists_bytes"] = static_cast<double>(m.word_lists);
  state.counters["postings_bytes"] = static_cast<double>(m.postings);
  state.counters["vocabulary_bytes"] = static_cast<double>(m.vocabulary);
  state.counters["entries_bytes"] = static_cast<double>(m.entries);
}

void search_upkeep(benchmark::State& state) {
  World& w = world();
  const auto& pages = corpus().pages;
  // Takes the first page of 1,600 to 1,800 bytes. The search starts at 5 because the first five
  // pages are the 50,000-word ones, and page 5 is the fallback.
  std::size_t pick = 5;
  for (std::size_t i = 5; i < pages.size(); ++i)
    if (pages[i].text.size() >= 1600 && pages[i].text.size() <= 1800) {
      pick = i;
      break;
    }
  const Page& page = pages[pick];
  std::string text = page.text;
  sqlite3_stmt* up = nullptr;
  sqlite3_prepare_v2(w.fts5.db, "UPDATE pages SET body = ? WHERE rowid = ?", -1, &up, nullptr);
  double ours = 0, fts5 = 0;
  for (auto _ : state) {
    for (int e = 0; e < 200; ++e) {
      text[text.size() / 2 + static_cast<std::size_t>(e % 7)] = "aeiouxy"[e % 7];
      auto t = Clock::now();
      w.index.upsert_if_changed("nb", page.id, page.title, text);
      ours += micros_since(t);
      t = Clock::now();
      // text is bound without a copy, so it must stay unchanged until the step is done; the next
      // change comes after the reset.
      sqlite3_bind_text(up, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      sqlite3_bind_int64(up, 2, static_cast<sqlite3_int64>(pick + 1));
      sqlite3_step(up);
      sqlite3_reset(up);
      fts5 += micros_since(t);
    }
    state.SetIterationTime(ours * 1e-6);
  }
  sqlite3_finalize(up);
  // Each iteration makes 200 calls, so three iterations give a divisor of 600 for the mean per
  // call.
  const double n = 200.0 * static_cast<double>(state.iterations());
  state.counters["page_bytes"] = static_cast<double>(text.size());
  state.counters["edit_us"] = ours / n;
  state.counters["fts5_us"] = fts5 / n;
  state.counters["x_fts5"] = ours / fts5;
}

void search_worst(benchmark::State& state) {
  World& w = world();
  std::string repeated_a, phrase = "\"", distinct_words, long_query, many, long_title;
  // A million one-letter words, 1,999,999 bytes with the spaces between them.
  for (int i = 0; i < 1'000'000; ++i) repeated_a += i ? " a" : "a";
  // Together with the next line this makes a quoted phrase of 1,001 words, all found many times
  // over in the page above.
  for (int i = 0; i < 1000; ++i) phrase += "a ";
  phrase += "a\"";
  const auto long_page = search::words(corpus().pages[0].text);
  std::vector<std::string> distinct(long_page.begin(), long_page.end());
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  // The distinct words of a 50,000-word page, repeated below until the query reaches 1 MiB: many
  // different terms, where many holds a single one over and over.
  for (const auto& d : distinct) distinct_words += d + " ";
  while (long_query.size() < (1u << 20)) long_query += distinct_words;
  while (many.size() < (1u << 20)) many += "the ";
  const std::string one_word(1u << 20, 'q');
  for (int i = 0; i < 100'000; ++i) long_title += "a ";
  // These pages go into a notebook of their own, which lets the second group of queries be limited
  // to it and the whole set be removed at the end.
  w.index.upsert("worst", "a-million", "", repeated_a);
  w.index.upsert("worst", "one-word", "", one_word + " q");
  w.index.upsert("worst", "long-title", long_title, "a");
  w.index.upsert("worst", "ten-mib-word", "", std::string(10u << 20, 'k'));
  // Pointers, so that the strings of a mebibyte aren't copied into the table.
  const std::pair<const char*, const std::string*> queries[] = {
      {"phrase", &phrase}, {"distinct", &long_query}, {"repeated", &many}, {"one_word", &one_word},
  };
  const std::string a = "a", k = "k";
  std::map<std::string, double> worst;
  for (auto _ : state) {
    double total = 0;
    for (const auto& [name, q] : queries) {
      const auto t = Clock::now();
      benchmark::DoNotOptimize(w.index.search(*q, std::nullopt, 50));
      const double us = micros_since(t);
      // Keeps the slowest run of each query over the iterations; a name seen for the first time
      // starts from 0.
      worst[name] = std::max(worst[name], us);
      total += us;
    }
    for (const auto& [name, q] : {std::pair{"title_matches", &a}, std::pair{"long_word", &k}}) {
      const auto t = Clock::now();
      benchmark::DoNotOptimize(w.index.search(*q, std::string_view("worst"), 50));
      const double us = micros_since(t);
      worst[name] = std::max(worst[name], us);
      total += us;
    }
    // The time of an iteration is the sum over all six queries, while max_us is the slowest single
    // one.
    state.SetIterationTime(total * 1e-6);
  }
  double max_us = 0;
  for (const auto& [name, us] : worst) {
    state.counters[std::string(name) + "_us"] = us;
    max_us = std::max(max_us, us);
  }
  state.counters["max_us"] = max_us;
  // The index is the shared one, so the added pages must go again before anything else uses it.
  w.index.remove_notebook("worst");
}

// Benchmarks run in the order they are registered. The query log comes before search_upkeep, so it
// is timed on the pages as generated, with the index, the table and the scan holding the same
// texts.
BENCHMARK(search_build)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(search_query)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(search_upkeep)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(search_worst)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace search_bench
