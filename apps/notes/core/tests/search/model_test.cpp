// The index against the plain model: random pages and edits, random
// queries, equal hit lists as JSON text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "model.h"
#include "notes_core/search/index.h"

namespace {

using notes_core::search::hits_json;
using notes_core::search::SearchIndex;

// Small vocabularies with shared prefixes, marks, astral and wide
// characters, so that prefixes, phrases and ranges collide often.
const char* const kWords[] = {
    "a", "ab", "abc", "abd", "b", "ba", "bab", "caf\u00E9", "cafe\u0301", "CAFE",
    "\U0001D4B3yz", "\U0001F600", "\u65E5\u672C", "\uAC01", "\uAC00", "stra\u00DFe",
    "\u0130z", "\uFB01le", "x", "2024", "don't", "e-mail", "\u24B6b",
};
// The plain space is listed three times, so three gaps in ten are one. The last entry is a byte
// that no valid UTF-8 contains, which makes some texts ill-formed.
const char* const kGaps[] = {" ", " ", " ", "\n", ", ", "\u00A0", "\u3000", " - ", "\"", "\xFF"};

// Draws 0 to max_words words, so empty titles and texts occur too.
std::string random_text(std::mt19937& rng, int max_words) {
  std::string out;
  const int n = static_cast<int>(rng() % static_cast<unsigned>(max_words + 1));
  for (int i = 0; i < n; ++i) {
    if (i) out += kGaps[rng() % std::size(kGaps)];
    if (rng() % 40 == 0) {
      // 50 to 249 copies of one letter: more than the 40 characters a snippet looks back, so its
      // window can open inside a word.
      out += std::string(50 + rng() % 200, "abx"[rng() % 3]);  // a long word
    } else {
      out += kWords[rng() % std::size(kWords)];
    }
  }
  return out;
}

std::string random_query(std::mt19937& rng) {
  std::string q;
  const int n = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < n; ++i) {
    if (i) q += " ";
    const unsigned kind = rng() % 6;
    std::string w = kWords[rng() % std::size(kWords)];
    // Cuts by bytes, leaving 1 to size - 1 of them, so a multi-byte character may be split and the
    // query ill-formed.
    if (rng() % 3 == 0 && w.size() > 1) w.resize(1 + rng() % (w.size() - 1));  // a cut word
    if (kind == 0) q += "\"" + w + " " + kWords[rng() % std::size(kWords)] + "\"";
    else if (kind == 1) q += "\"" + w + " " + kWords[rng() % std::size(kWords)];  // unmatched
    else if (kind == 2) q += w + " " + w;                                         // repeated
    else q += w;
  }
  return q;
}

// Applies each edit to both sides, then compares presence, three searches and one prefix lookup.
// All choices come from the seed, so the seed and round in a failure message are enough to replay
// it.
void run(unsigned seed, int rounds) {
  std::mt19937 rng(seed);
  SearchIndex index;
  search_model::Model model;
  const char* const notebooks[] = {"n1", "n2", "n3"};
  // Goes by the last digit's character code: '1', '5' and '9' leave 1, so d1, d5, d9 and d11 are
  // hidden.
  auto visible = [](std::string_view, std::string_view doc) { return doc.back() % 4 != 1; };
  for (int round = 0; round < rounds; ++round) {
    const std::string nb = notebooks[rng() % 3];
    // Three notebooks of 12 names make 36 possible pages, few enough that edits often meet an
    // existing one.
    const std::string doc = "d" + std::to_string(rng() % 12);
    const unsigned op = rng() % 20;
    if (op < 8) {
      const std::string title = random_text(rng, 4), text = random_text(rng, 60);
      index.upsert(nb, doc, title, text);
      model.upsert(nb, doc, title, text);
    } else if (op < 13) {
      // Often the same content again.
      auto it = model.by_doc.find({nb, doc});
      std::string title = random_text(rng, 3), text = random_text(rng, 40);
      if (it != model.by_doc.end() && rng() % 2) {
        title = model.entries[it->second]->title;
        text = model.entries[it->second]->text;
        // One byte is overwritten, which may break a character, or change nothing where a b
        // already stood.
        if (rng() % 2 && !text.empty()) text[rng() % text.size()] = 'b';
      }
      index.upsert_if_changed(nb, doc, title, text);
      model.upsert_if_changed(nb, doc, title, text);
    } else if (op < 17) {
      index.remove(nb, doc);
      model.remove(nb, doc);
    } else if (op < 18) {
      index.remove_notebook(nb);
      model.remove_notebook(nb);
    }
    ASSERT_EQ(index.id_of(nb, doc).has_value(), model.by_doc.count({nb, doc}) == 1);
    for (int q = 0; q < 3; ++q) {
      const std::string query = random_query(rng);
      // At most 36 pages exist, so 50 never cuts the list, while 1 tests the ranking's first place
      // and 0 the empty result.
      const unsigned limits[] = {0, 1, 50};
      const std::uint32_t limit = limits[rng() % 3];
      std::optional<std::string> filter;
      if (rng() % 4 == 0) filter = notebooks[rng() % 3];
      const bool hide = rng() % 2;
      // Without hiding, the index gets an empty Visible, which has to act like the model's
      // predicate that lets every page through.
      const auto got = index.search(query, filter ? std::optional<std::string_view>(*filter) : std::nullopt,
                                    limit, hide ? SearchIndex::Visible(visible) : SearchIndex::Visible());
      const auto want = model.search(query, filter, limit, [&](const std::string& n, const std::string& d) {
        return !hide || visible(n, d);
      });
      ASSERT_EQ(hits_json(got), hits_json(want)) << "seed " << seed << " round " << round << " query " << query;
    }
    const std::string prefix = std::string(kWords[rng() % std::size(kWords)]).substr(0, 1 + rng() % 2);
    const auto folded = notes_core::search::words(prefix);
    if (!folded.empty()) {
      const auto want = model.prefix_pages(folded[0]);
      // Compares the ids themselves, so the index must number pages as the model does and return
      // them in ascending order.
      ASSERT_EQ(index.prefix_pages(folded[0]), std::vector<std::uint64_t>(want.begin(), want.end()));
    }
  }
}

TEST(SearchModel, IndexAndQueriesAgreeWithThePlainModel) {
  int rounds = 120;
  unsigned seeds = 4;
  // The variable sets the rounds per seed and also raises the seeds from 4 to 40.
  if (const char* env = std::getenv("VELKORA_SEARCH_ROUNDS")) {
    rounds = std::atoi(env);
    seeds = 40;
  }
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    run(seed, rounds);
    // A failed ASSERT only returns from run, so the loop has to stop here itself.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
