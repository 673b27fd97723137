// The generated pages and query log of the search benchmarks: 10,000 pages
// with Zipf-distributed words over the editing traces' vocabulary.
#include "search_corpus.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "notes_core/search/words.h"
#include "unicode/unicode.h"

namespace search_bench {
namespace {

namespace search = notes_core::search;

// Unpacks a whole gzip file into memory. A file that can't be opened gives an empty string; an
// error on the way ends the loop and leaves what was read so far.
std::string read_gz(const char* path) {
  std::string out;
  gzFile f = gzopen(path, "rb");
  if (!f) return out;
  char buf[1 << 16];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  gzclose(f);
  return out;
}

// The traces' words by frequency, then made-up words up to 200,000.
std::vector<std::string> vocabulary(std::mt19937_64& rng) {
  std::map<std::string, std::size_t> freq;
  for (const char* name : {"automerge-paper", "seph-blog1"}) {
    const std::string raw =
        read_gz((std::string(VELKORA_SHARED_DATA "/traces/sequential/") + name + ".json.gz").c_str());
    // Without a trace file its words are left out and made-up ones take their ranks, so the corpus
    // then differs from one built with the traces.
    if (raw.empty()) continue;
    const auto j = nlohmann::json::parse(raw);
    for (auto& w : search::words(j["endContent"].get<std::string>())) ++freq[w];
  }
  std::vector<std::pair<std::size_t, std::string>> by_freq;
  for (auto& [w, n] : freq) by_freq.emplace_back(n, w);
  // The map hands the words over in byte order and the stable sort keeps that order among equal
  // counts, so ranks come out the same with any standard library.
  std::stable_sort(by_freq.begin(), by_freq.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  for (auto& [n, w] : by_freq) out.push_back(w);
  const char* const latin[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "pra", "sto", "gle", "an", "er", "is"};
  const char* const accented[] = {"é", "à", "ö", "ñ", "ç", "ø", "ł", "ž"};
  const char* const greek[] = {"α", "β", "γ", "δ", "λ", "μ", "σ", "ω", "ε", "ο"};
  const char* const cyrillic[] = {"д", "ж", "к", "л", "м", "н", "о", "р", "с", "я"};
  std::map<std::string, bool> seen;
  for (const auto& w : out) seen[w] = true;
  // Made-up words follow the real ones and so get the rarer ranks. A word drawn twice is skipped,
  // and the loop goes on until there are 200,000 different ones.
  while (out.size() < 200'000) {
    std::string w;
    // Kind is a percentage: 85 in 100 draws are plain syllables, 4 accented, 2 each Greek,
    // Cyrillic, Hangul and Chinese characters, and the last 3 numbers.
    const unsigned kind = static_cast<unsigned>(rng() % 100);
    const int len = 2 + static_cast<int>(rng() % 4);
    if (kind < 85) {
      for (int i = 0; i < len; ++i) w += latin[rng() % std::size(latin)];
    } else if (kind < 89) {
      for (int i = 0; i < len; ++i) {
        // One draw after the other: the operands of + have no order.
        w += latin[rng() % std::size(latin)];
        w += accented[rng() % std::size(accented)];
      }
    } else if (kind < 91) {
      for (int i = 0; i < len + 1; ++i) w += greek[rng() % std::size(greek)];
    } else if (kind < 93) {
      for (int i = 0; i < len + 1; ++i) w += cyrillic[rng() % std::size(cyrillic)];
    } else if (kind < 95) {
      // U+AC00 starts the 11,172 Hangul syllables, so each sum is a valid one. A len of 2 to 5
      // gives two or three of them.
      for (int i = 0; i < len / 2 + 1; ++i) unicode::append_utf8(w, 0xAC00 + static_cast<char32_t>(rng() % 11172));
    } else if (kind < 97) {
      for (int i = 0; i < len / 2 + 1; ++i) unicode::append_utf8(w, 0x4E00 + static_cast<char32_t>(rng() % 20000));
    } else {
      w = std::to_string(rng() % 1'000'000);
    }
    if (!seen[w]) {
      seen[w] = true;
      out.push_back(w);
    }
  }
  return out;
}

// The standard distributions differ between standard libraries; these give
// the same pages natively and under node.
double unit(std::mt19937_64& rng) { return static_cast<double>(rng() >> 11) * 0x1.0p-53; }

double normal(std::mt19937_64& rng) {
  // Box-Muller: two uniform draws make one normal value. unit can return 0 but not 1, so 1 - unit
  // keeps the logarithm away from 0.
  const double u = 1.0 - unit(rng), v = unit(rng);
  return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
}

}  // namespace

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    // One generator with a fixed seed feeds the vocabulary, the pages and the queries in turn. An
    // added or dropped draw anywhere changes everything after it.
    std::mt19937_64 rng(59);
    const std::vector<std::string> vocab = vocabulary(rng);
    // Zipf with s = 1.07 over the ranks.
    std::vector<double> cdf(vocab.size());
    double sum = 0;
    // Running sums that aren't scaled to 1: the first is 1, the second about 1.476. word scales
    // its draw by sum instead and takes the first rank whose running sum reaches it, so a draw of
    // 1.2 gives the second word.
    for (std::size_t r = 0; r < vocab.size(); ++r) cdf[r] = sum += 1.0 / std::pow(static_cast<double>(r + 1), 1.07);
    auto word = [&]() -> const std::string& {
      return vocab[static_cast<std::size_t>(std::lower_bound(cdf.begin(), cdf.end(), unit(rng) * sum) - cdf.begin())];
    };
    // Log-normal, median 250 words, sigma 1.
    auto body = [&rng] { return std::exp(std::log(250.0) + normal(rng)); };
    for (int p = 0; p < 10'000; ++p) {
      Page page;
      page.id = "page-" + std::to_string(p);
      const int title_words = 1 + static_cast<int>(rng() % 6);
      for (int i = 0; i < title_words; ++i) page.title += (i ? " " : "") + word();
      // Acts on the first byte only; the cast is needed because toupper isn't defined for negative
      // char values.
      if (!page.title.empty()) page.title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(page.title[0])));
      const std::size_t n = p < 5 ? 50'000 : static_cast<std::size_t>(std::max(1.0, body()));
      for (std::size_t i = 0; i < n; ++i) {
        // A full stop and line break before every 14th word, a comma before every 5th; at word 70
        // both apply and the full stop wins.
        if (i) page.text += (i % 14 == 0) ? ".\n" : (i % 5 == 0 ? ", " : " ");
        page.text += word();
      }
      out.text_bytes += page.title.size() + page.text.size();
      out.pages.push_back(std::move(page));
    }
    // The query log: words typed letter by letter.
    auto typed = [&](const std::string& prefix, const std::string& full) {
      // Adds one query per character typed after prefix: an empty prefix and "cat" give "c", "ca"
      // and "cat". Going by whole scalars keeps a query from ending inside a UTF-8 sequence.
      std::size_t pos = prefix.size();
      while (pos < full.size()) {
        unicode::next_scalar(full, pos);
        out.queries.push_back(full.substr(0, pos));
      }
    };
    for (int i = 0; i < 60; ++i) {
      // Leaves out the five very long pages, whose words would otherwise be drawn from far larger
      // texts.
      const Page& page = out.pages[5 + rng() % (out.pages.size() - 5)];
      const auto toks = search::tokens(page.text);
      // The draw below needs more than three tokens. A shorter page is passed over and the same i
      // tried again, so there are still 60 rounds.
      if (toks.size() < 4) {
        --i;
        continue;
      }
      const std::size_t at = rng() % (toks.size() - 3);
      auto raw = [&](std::size_t k) { return page.text.substr(toks[k].start, toks[k].end - toks[k].start); };
      // Every fifth round types an open phrase: two whole words and up to two characters of a
      // third, as in "one two th. The quote is the prefix, so it isn't a query by itself.
      if (i % 5 == 4) {
        std::string last = raw(at + 2);
        std::size_t cut = 0;
        for (int k = 0; k < 2 && cut < last.size(); ++k) unicode::next_scalar(last, cut);
        typed("\"", "\"" + raw(at) + " " + raw(at + 1) + " " + last.substr(0, cut));
      } else {
        typed("", raw(at));
        if (i % 3 == 2) typed(raw(at) + " ", raw(at) + " " + raw(at + 1));
      }
    }
    return out;
  }();
  return c;
}

// Takes a copy because it sorts. The p99 is the sample at size * 99 / 100: of 200 samples that is
// index 198, the second largest. Without samples the result is a fresh Stats.
Stats stats(std::vector<double> us) {
  Stats s;
  if (us.empty()) return s;
  std::sort(us.begin(), us.end());
  for (double u : us) s.mean += u;
  s.mean /= static_cast<double>(us.size());
  s.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  s.max = us.back();
  return s;
}

}  // namespace search_bench
