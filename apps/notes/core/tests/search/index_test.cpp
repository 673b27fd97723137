/*
 * Checks what the page index finds, how it orders the hits, and how snippets and match ranges come
 * out. Most tests fill a small index with upsert and compare whole result lists. The snippet cases
 * also build each hit straight from the page text and want the same answer from the index. For the
 * extreme inputs a separate model supplies the expected hits.
 */
#include "notes_core/search/index.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "model.h"

namespace {

using notes_core::search::hit;
using notes_core::search::hits_json;
using notes_core::search::PageText;
using notes_core::search::parse_query;
using notes_core::search::Range;
using notes_core::search::SearchHit;
using notes_core::search::SearchIndex;

std::vector<std::string> doc_ids(const std::vector<SearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.doc_id);
  return out;
}

TEST(SearchIndex, EntriesKeepTheirIdsAndPostingsFollowTheWords) {
  SearchIndex index;
  // Ids count up from 0 in the order of insertion, so "empty" is 0, "p1" is 1 and "p2" is 2. "p1"
  // has three words that start with "ab" and is still listed once.
  index.upsert("n", "empty", "", "");
  index.upsert("n", "p1", "ab", "abc abz");
  index.upsert("n", "p2", "aa", "b");
  EXPECT_EQ(index.prefix_pages("ab"), (std::vector<std::uint64_t>{1}));
  EXPECT_TRUE(index.search("a", std::nullopt, 50).size() == 2);  // the empty page never matches

  index.upsert_if_changed("n", "p1", "ab", "abc abz");
  EXPECT_EQ(index.id_of("n", "p1"), 1u);
  index.upsert_if_changed("n", "p1", "ab", "abc abq");  // one character: its words are replaced
  EXPECT_EQ(index.id_of("n", "p1"), 1u);
  EXPECT_TRUE(index.exact_pages("abz").empty());
  EXPECT_EQ(index.exact_pages("abq"), (std::vector<std::uint64_t>{1}));

  index.remove("n", "p1");
  EXPECT_TRUE(index.prefix_pages("ab").empty());
  index.remove("n", "p1");  // not indexed: nothing happens
  index.remove_notebook("other");
  index.upsert("n", "p1", "ab", "");
  // Ids 0 to 2 were given out above, and removing "p1" does not free its 1.
  EXPECT_EQ(index.id_of("n", "p1"), 3u);  // a fresh id, never a reused one
  EXPECT_EQ(index.size(), 3u);
  index.remove_notebook("n");
  EXPECT_EQ(index.size(), 0u);
  // Every word starts with the empty prefix, so a posting left behind by any page would show here.
  EXPECT_TRUE(index.prefix_pages("").empty());
}

TEST(SearchIndex, ClosingAndReopeningLeavesNoDeadEntries) {
  SearchIndex index;
  auto fill = [&](int round) {
    for (int p = 0; p < 500; ++p)
      index.upsert("nb", "p" + std::to_string(p), "page " + std::to_string(p),
                   "words of round " + std::to_string(round) + " and page w" + std::to_string(p * 7));
  };
  fill(0);
  index.remove_notebook("nb");
  fill(1);
  // Measured after one removal and refill, so whatever a first removal leaves behind is already in
  // the baseline. The factor of 2 below leaves room for containers that grow in steps.
  const std::size_t after_one = index.memory().total();
  for (int round = 2; round < 30; ++round) {
    index.remove_notebook("nb");
    fill(round);
  }
  EXPECT_LT(index.memory().total(), 2 * after_one);  // dead entries would make it grow per round
  EXPECT_EQ(index.size(), 500u);
  // Each fill takes 500 fresh ids, so round 29 starts at 29 * 500 = 14500, and "p0" is the first
  // page of a round.
  EXPECT_EQ(index.id_of("nb", "p0"), 29u * 500u);
}

TEST(SearchQuery, TermsPhrasesAndFilters) {
  SearchIndex index;
  index.upsert("n1", "apple", "Apple", "");
  index.upsert("n1", "application", "Notes", "An application form");
  index.upsert("n1", "car", "", "a red car");
  index.upsert("n1", "cat", "", "red cat");
  index.upsert("n1", "reversed", "", "car red");
  index.upsert("n1", "apart", "", "red big car");
  index.upsert("n2", "other", "", "apple");
  index.upsert("n1", "pear", "apple", "and a pear");
  // A query without words finds nothing, not everything. The last word of a phrase counts as a
  // prefix, so "red ca" finds "red car" and "red cat", but neither "car red" nor "red big car", as
  // the words must be adjacent and in order. A missing closing quote changes nothing. Several
  // terms must all match, though one may do so in the title and another in the text, as in "pear".
  const struct {
    const char* query;
    std::optional<std::string_view> notebook;
    std::vector<std::string> docs;
  } cases[] = {
      {"", std::nullopt, {}},
      {"... !!", std::nullopt, {}},
      {"\"\"", std::nullopt, {}},
      {"app", std::nullopt, {"apple", "pear", "other", "application"}},
      {"\"app\"", std::nullopt, {"apple", "pear", "other", "application"}},
      {"app", "n2", {"other"}},
      {"app", "nowhere", {}},
      {"\"red ca\"", std::nullopt, {"car", "cat"}},
      {"\"red ca", std::nullopt, {"car", "cat"}},
      {"apple pear", std::nullopt, {"pear"}},
      {"zebra", std::nullopt, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(doc_ids(index.search(c.query, c.notebook, 50)), c.docs) << c.query;
  EXPECT_TRUE(index.search("app", std::nullopt, 0).empty());
  EXPECT_EQ(index.search("app", std::nullopt, 1).size(), 1u);
  // A page for which this gives false drops out, and the others keep their order.
  auto hide_apple = [](std::string_view nb, std::string_view doc) { return doc != "apple"; };
  EXPECT_EQ(doc_ids(index.search("app", std::nullopt, 50, hide_apple)),
            (std::vector<std::string>{"pear", "other", "application"}));
}

TEST(SearchQuery, PhrasesSharingTheirLastWordCountApart) {
  SearchIndex index;
  // Both hold both phrases in the title; only the second holds one in its
  // text, so its count puts it first.
  index.upsert("n1", "title-only", "red cat, big cat", "");
  index.upsert("n1", "in-text", "red cat, big cat", "a red cat");
  for (const char* query : {"\"red ca\" \"big ca\"", "\"big ca\" \"red ca\""}) {
    const auto hits = index.search(query, std::nullopt, 50);
    EXPECT_EQ(doc_ids(hits), (std::vector<std::string>{"in-text", "title-only"})) << query;
    ASSERT_EQ(hits.size(), 2u);
    // The phrase starts at 2 in "a red cat", and the range runs to 9, the end of "cat", although
    // the query stops at "ca". Range ends are exclusive.
    EXPECT_EQ(hits[0].ranges, (std::vector<Range>{{2, 9}})) << query;
  }
}

TEST(SearchQuery, RanksTitleMatchesThenCountsThenTitlesThenAge) {
  SearchIndex index;
  // Four matches in the text still rank below a single one in a title. Among title matches
  // "title-both" leads with a count of 2, then "a kiwi" comes before "b kiwi". The single text
  // matches follow by title, "same" before "x" before "y", and the two pages called "same" keep
  // the order in which they were added.
  index.upsert("n", "body-many", "zz", "kiwi kiwi kiwi kiwi");
  index.upsert("n", "title-b", "b kiwi", "");
  index.upsert("n", "title-a", "a kiwi", "");
  index.upsert("n", "body-one-y", "y", "kiwi");
  index.upsert("n", "body-one-x", "x", "kiwi");
  index.upsert("n", "same-1", "same", "kiwi");
  index.upsert("n", "same-2", "same", "kiwi");
  index.upsert("n", "title-both", "kiwi", "kiwi");
  EXPECT_EQ(doc_ids(index.search("kiwi", std::nullopt, 50)),
            (std::vector<std::string>{"title-both", "title-a", "title-b", "body-many", "same-1",
                                      "same-2", "body-one-x", "body-one-y"}));
  // A repeated term adds its count per occurrence.
  index.upsert("n", "two-words", "zz", "kiwi lime lime lime lime");
  EXPECT_EQ(index.search("kiwi lime", std::nullopt, 1)[0].doc_id, "two-words");
}

// title_ranges are positions in the title and ranges are positions in the snippet, not in the
// page's text. Both count UTF-16 units.
struct SnippetCase {
  const char* name;
  std::string title, text, query;
  std::vector<Range> title_ranges;
  std::string snippet;
  std::vector<Range> ranges;
};

TEST(SearchHit, SnippetsAndRanges) {
  // With z70, a space, z28 and a space, the match starts at character 100. Going back 30 reaches
  // the space at 70, and the snippet starts after it: the ellipsis, 28 letters and a space put the
  // match at 30. Without white space the cut is 40 back, and the ellipsis and 40 characters put it
  // at 41.
  const std::string z28(28, 'z'), z29(29, 'z'), z70(70, 'z'), z200(200, 'z');
  const std::string after_gap = "\u2026" + z28 + " apple";
  // The two window cases give snippets of 160 characters: 6 + 154, and 29 + 7 + 122 + 2. The
  // second cuts "applesauce" after its first letter, so that match gets no range. The astral
  // character takes two units, which puts the title match at 3. A line feed becomes one space, so
  // positions after it do not shift.
  const SnippetCase cases[] = {
      {"match at character 30", "", z29 + " apple", "apple", {}, z29 + " apple", {{30, 35}}},
      {"match at character 100", "", z70 + " " + z28 + " apple", "apple", {}, after_gap, {{30, 35}}},
      {"no-break space in the lead-in", "", z70 + "\u00A0" + z28 + " apple", "apple", {}, after_gap, {{30, 35}}},
      {"ideographic space in the lead-in", "", z70 + "\u3000" + z28 + " apple", "apple", {}, after_gap, {{30, 35}}},
      {"no white space: 40 characters back", "", std::string(99, 'z') + "-apple", "apple", {},
       "\u2026" + std::string(39, 'z') + "-apple", {{41, 46}}},
      {"match past the window", "", "apple " + z200 + " apple", "apple", {},
       "apple " + std::string(154, 'z'), {{0, 5}}},
      {"match ending past the window", "", z29 + " apple " + std::string(122, 'z') + " applesauce", "app", {},
       z29 + " apple " + std::string(122, 'z') + " a", {{30, 35}}},
      {"title only", "apple pie", "zz zz", "apple", {{0, 5}}, "zz zz", {}},
      {"astral character before a title match", "\U0001F600 apple", "", "apple", {{3, 8}}, "", {}},
      {"line feeds", "", "zz\napple\nzz", "apple", {}, "zz apple zz", {{3, 8}}},
      {"phrase", "", "a red car, red cat", "\"red ca\"", {}, "a red car, red cat", {{2, 9}, {11, 18}}},
  };
  for (const auto& c : cases) {
    const auto terms = parse_query(c.query);
    // Built from the page text and the parsed query without an index; the search further down must
    // give the same JSON for the same page.
    const SearchHit plain = hit(PageText{"n", "d", c.title, c.text}, terms);
    EXPECT_EQ(plain.title_ranges, c.title_ranges) << c.name;
    EXPECT_EQ(plain.snippet, c.snippet) << c.name;
    EXPECT_EQ(plain.ranges, c.ranges) << c.name;
    SearchIndex index;
    index.upsert("n", "d", c.title, c.text);
    const auto hits = index.search(c.query, std::nullopt, 50);
    ASSERT_EQ(hits.size(), 1u) << c.name;
    EXPECT_EQ(hits[0].to_json(), plain.to_json()) << c.name;
  }
}

TEST(SearchHit, JsonForm) {
  SearchHit h{"nb", "d\"1", "T\u00E9\n", {{0, 1}}, "s\\", {{1, 2}, {3, 4}}};
  EXPECT_EQ(h.to_json(),
            "{\"notebookId\":\"nb\",\"docId\":\"d\\\"1\",\"title\":\"T\u00E9\\n\",\"titleRanges\":[[0,1]],"
            "\"snippet\":\"s\\\\\",\"ranges\":[[1,2],[3,4]]}");
  // The control character has to be escaped, and the byte 0xFF, which is never valid in UTF-8,
  // becomes U+FFFD, so the output remains readable JSON. The accented letter above is written as
  // it is.
  SearchHit bad{"n", "d", "\x01\xFF", {}, "", {}};
  EXPECT_EQ(bad.to_json(),
            "{\"notebookId\":\"n\",\"docId\":\"d\",\"title\":\"\\u0001\uFFFD\",\"titleRanges\":[],"
            "\"snippet\":\"\",\"ranges\":[]}");
}

TEST(SearchHit, Utf16RangesLeaveOutPairsOffCharacterBoundaries) {
  // In bytes the characters start at 0, 1, 5 and 6 and the text ends at 8; in UTF-16 units they
  // start at 0, 1, 3 and 4 and it ends at 5. So bytes 1 to 5 become units 1 to 3.
  const std::string text = "a\U0001F600b\u00E9";
  const std::vector<notes_core::search::ByteRange> pairs = {
      {1, 5}, {0, 2}, {5, 6}, {6, 8}, {8, 9}, {2, 3}, {1, 1}};
  // {0, 2} and {2, 3} cut through the four-byte character and {8, 9} runs past the end, so they
  // are left out. The empty pair {1, 1} lies on a boundary and stays, even though it comes after
  // later positions.
  EXPECT_EQ(notes_core::search::to_utf16_ranges(text, pairs, 0),
            (std::vector<Range>{{1, 3}, {3, 4}, {4, 5}, {1, 1}}));
  // {6, 7} ends inside the last character and drops out. With 1 as the last argument the pair that
  // starts at byte 0 drops out too, though both its ends are on boundaries.
  EXPECT_EQ(notes_core::search::to_utf16_ranges(text, {{{0, 6}, {5, 6}, {6, 7}}}, 1),
            (std::vector<Range>{{3, 4}}));
}

// The worst inputs give the model's answer on a smaller copy, and finish at
// full size.
struct Worst {
  const char* name;
  std::string title, text, query;
};

// The scale sets the number of words in the repeated text and roughly the bytes in the long
// queries; the single long word at the end is ten times that.
std::vector<Worst> worst_cases(std::size_t scale) {
  std::string repeated_a, phrase = "\"", distinct_words, long_query, one_word_query, long_title;
  for (std::size_t i = 0; i < scale; ++i) repeated_a += i ? " a" : "a";
  for (std::size_t i = 0; i < scale / 1000; ++i) phrase += "a ";
  phrase += "a\"";
  // The scale must be at least 10. Below that no words are made here, and the loop that fills
  // long_query by appending them would never end.
  for (std::size_t i = 0; i < scale / 10; ++i) distinct_words += "w" + std::to_string(i * 37) + " ";
  while (long_query.size() < scale) long_query += distinct_words;
  std::string many;
  while (many.size() < scale) many += "lime ";
  one_word_query = std::string(scale, 'q');
  for (std::size_t i = 0; i < scale / 10; ++i) long_title += "a ";
  return {
      {"a long phrase over a page of one repeated word", "", repeated_a, phrase},
      {"a query of a long page's distinct words", "", distinct_words, long_query},
      {"one word repeated through the query", "lime", "lime " + repeated_a, many},
      {"one long word as the query", "", one_word_query + " q", one_word_query},
      {"a title with many matches", long_title, "a", "a"},
      {"a text of one long word", "", std::string(scale * 10, 'k'), "k"},
  };
}

// Pages are named by their position in the list. The model is filled in the same order, which
// matters because pages that tie in all else rank by age.
void fill(SearchIndex& index, const std::vector<Worst>& cases) {
  for (std::size_t i = 0; i < cases.size(); ++i)
    index.upsert("n", "w" + std::to_string(i), cases[i].title, cases[i].text);
  index.upsert("n", "plain", "an apple", "a kiwi");
}

TEST(SearchWorst, SmallCopiesGiveTheModelsAnswer) {
  const auto cases = worst_cases(20'000);
  SearchIndex index;
  search_model::Model model;
  fill(index, cases);
  for (std::size_t i = 0; i < cases.size(); ++i)
    model.upsert("n", "w" + std::to_string(i), cases[i].title, cases[i].text);
  model.upsert("n", "plain", "an apple", "a kiwi");
  for (const auto& c : cases) {
    const auto want = model.search(c.query, std::nullopt, 50, [](const auto&, const auto&) { return true; });
    // Comparing the JSON covers order, snippets and ranges, not just which pages were found.
    EXPECT_EQ(hits_json(index.search(c.query, std::nullopt, 50)), hits_json(want)) << c.name;
  }
}

// Full size (a page of 10^6 words, 1 MiB queries, a 10 MiB word) with
// VELKORA_SEARCH_ROUNDS set; the benchmark times it at that size.
TEST(SearchWorst, LargeCopiesFinish) {
  // Only the presence of the variable counts, not its value, so setting it to 0 also selects the
  // full size.
  const auto cases = worst_cases(std::getenv("VELKORA_SEARCH_ROUNDS") ? 1'000'000 : 100'000);
  SearchIndex index;
  fill(index, cases);
  // Each query is made from its own page, so an empty result means that a match was lost at this
  // size. Time is not checked here.
  for (const auto& c : cases) EXPECT_FALSE(index.search(c.query, std::nullopt, 50).empty()) << c.name;
}

}  // namespace
