/*
 * Keeps each page's words in plain containers and answers queries by scanning them. Edits go
 * through upsert and remove, which keep three members in step: entries by id, by_doc from notebook
 * and document to id, and postings from a word to the ids whose title or text holds it. A search
 * parses the query into terms, narrows the candidates through postings, rechecks each one against
 * its own word lists, ranks those left and turns them into hits. Offsets are bytes until to_utf16
 * converts them for the hit.
 */
#pragma once
// The search index and its queries written as plainly as the rules read:
// strings, ordered sets and loops, for the index to be checked against.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "notes_core/search/hit.h"
#include "notes_core/search/words.h"
#include "unicode/unicode.h"

namespace search_model {

using notes_core::search::SearchHit;
using notes_core::search::Term;

inline bool starts_with(const std::string& w, const std::string& p) {
  return w.size() >= p.size() && w.compare(0, p.size(), p) == 0;
}

// The two lists keep order and repeats, which phrases and counts need. distinct_words is their
// union: the exact postings keys under which a stored page is listed.
struct Entry {
  std::string notebook_id, doc_id, title, text;
  std::vector<std::string> title_words, text_words;
  std::set<std::string> distinct_words;
};

// An id is a position in entries. Removal empties the slot but keeps it, so later ids stay valid,
// and a page that is removed and added again gets a new id.
struct Model {
  std::vector<std::optional<Entry>> entries;
  std::map<std::pair<std::string, std::string>, std::uint64_t> by_doc;
  std::map<std::string, std::set<std::uint64_t>> postings;

  // Leaves by_doc alone: upsert goes on to refill the same slot, while remove has already erased
  // the key.
  void drop_words(std::uint64_t id) {
    if (!entries[id]) return;
    // Moved out first, because the reset would destroy the word set the loop walks.
    Entry e = std::move(*entries[id]);
    entries[id].reset();
    for (const std::string& w : e.distinct_words) {
      postings[w].erase(id);
      if (postings[w].empty()) postings.erase(w);
    }
  }

  void upsert(const std::string& nb, const std::string& doc, const std::string& title,
              const std::string& text) {
    auto it = by_doc.find({nb, doc});
    // The old words go first; otherwise a word that left the page would still list it.
    if (it != by_doc.end()) drop_words(it->second);
    Entry e{nb, doc, title, text, notes_core::search::words(title), notes_core::search::words(text), {}};
    for (const auto& w : e.title_words) e.distinct_words.insert(w);
    for (const auto& w : e.text_words) e.distinct_words.insert(w);
    std::uint64_t id;
    // drop_words does not touch by_doc, so the iterator is still valid.
    if (it != by_doc.end()) {
      id = it->second;
    } else {
      id = entries.size();
      entries.emplace_back();
      by_doc[{nb, doc}] = id;
    }
    // Must come before the move below, which gives e's word set away.
    for (const auto& w : e.distinct_words) postings[w].insert(id);
    entries[id] = std::move(e);
  }

  void upsert_if_changed(const std::string& nb, const std::string& doc, const std::string& title,
                         const std::string& text) {
    auto it = by_doc.find({nb, doc});
    // Compares the raw strings, not the folded words, so a change of case alone still counts as a
    // change.
    if (it != by_doc.end() && entries[it->second] && entries[it->second]->title == title &&
        entries[it->second]->text == text)
      return;
    upsert(nb, doc, title, text);
  }

  void remove(const std::string& nb, const std::string& doc) {
    auto it = by_doc.find({nb, doc});
    if (it == by_doc.end()) return;
    // Copied because the erase invalidates the iterator.
    const std::uint64_t id = it->second;
    by_doc.erase(it);
    drop_words(id);
  }

  void remove_notebook(const std::string& nb) {
    // The names are collected first, since remove erases from the map this loop walks.
    std::vector<std::string> docs;
    for (const auto& [k, v] : by_doc)
      if (k.first == nb) docs.push_back(k.second);
    for (const auto& d : docs) remove(nb, d);
  }

  std::set<std::uint64_t> prefix_pages(const std::string& prefix) const {
    std::set<std::uint64_t> out;
    // Keys are sorted, so all words with the prefix stand together from lower_bound on. With keys
    // ab, abc, b and prefix ab, the loop takes two and stops at b.
    for (auto it = postings.lower_bound(prefix); it != postings.end() && starts_with(it->first, prefix); ++it)
      out.insert(it->second.begin(), it->second.end());
    return out;
  }

  std::set<std::uint64_t> exact(const std::string& w) const {
    auto it = postings.find(w);
    return it == postings.end() ? std::set<std::uint64_t>{} : it->second;
  }

  // Splitting at each quote puts quoted text in the odd segments: a "b c" d gives prefix a, phrase
  // b c, prefix d. An unclosed quote reaches to the end of the query.
  static std::vector<Term> parse(const std::string& query) {
    std::vector<std::string> segments(1);
    for (char c : query) {
      if (c == '"') segments.emplace_back();
      else segments.back().push_back(c);
    }
    std::vector<Term> terms;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const auto ws = notes_core::search::words(segments[i]);
      // A quoted single word acts as a plain prefix, and a segment without words adds no term, so
      // a phrase has at least two words.
      if (i % 2 == 0 || ws.size() == 1) {
        for (const auto& w : ws) terms.push_back(Term{Term::Kind::Prefix, {w}});
      } else if (ws.size() >= 2) {
        terms.push_back(Term{Term::Kind::Phrase, ws});
      }
    }
    return terms;
  }

  // All words but the last must be equal and the last need only be a prefix: {a, ab} matches {b,
  // a, abc} at i = 1. p must not be empty, as p[n - 1] is read.
  static bool phrase_matches(const std::vector<std::string>& list, const std::vector<std::string>& p) {
    const std::size_t n = p.size();
    for (std::size_t i = 0; i + n <= list.size(); ++i) {
      bool ok = true;
      for (std::size_t k = 0; k + 1 < n && ok; ++k) ok = list[i + k] == p[k];
      if (ok && starts_with(list[i + n - 1], p[n - 1])) return true;
    }
    return false;
  }

  template <class Visible>
  std::vector<SearchHit> search(const std::string& query, const std::optional<std::string>& notebook,
                                std::uint32_t limit, Visible visible) const {
    const std::vector<Term> terms = parse(query);
    if (terms.empty()) return {};
    // A first cut by page, one intersection per term. It can let too many through, since postings
    // know neither word order nor whether a word stood in title or text.
    std::set<std::uint64_t> cands;
    bool first = true;
    for (const Term& t : terms) {
      std::set<std::uint64_t> set;
      if (t.kind == Term::Kind::Prefix) {
        set = prefix_pages(t.words[0]);
      } else {
        set = prefix_pages(t.words.back());
        for (std::size_t k = 0; k + 1 < t.words.size(); ++k) {
          std::set<std::uint64_t> both;
          const auto ex = exact(t.words[k]);
          std::set_intersection(set.begin(), set.end(), ex.begin(), ex.end(), std::inserter(both, both.end()));
          set = both;
        }
      }
      // The first term seeds the set; intersecting with the initial empty set would leave nothing.
      if (first) {
        cands = set;
        first = false;
      } else {
        std::set<std::uint64_t> both;
        std::set_intersection(cands.begin(), cands.end(), set.begin(), set.end(), std::inserter(both, both.end()));
        cands = both;
      }
      if (cands.empty()) return {};
    }
    // e points into entries, which this const method does not change.
    struct Cand {
      int rank_class;
      std::uint64_t total;
      const Entry* e;
    };
    std::vector<Cand> ranked;
    for (std::uint64_t id : cands) {
      if (!entries[id]) continue;
      const Entry& e = *entries[id];
      if (notebook && e.notebook_id != *notebook) continue;
      if (!visible(e.notebook_id, e.doc_id)) continue;
      bool all_title = true, excluded = false;
      std::uint64_t total = 0;
      for (const Term& t : terms) {
        bool in_title = false;
        std::uint64_t body = 0;
        if (t.kind == Term::Kind::Prefix) {
          for (const auto& w : e.title_words) in_title = in_title || starts_with(w, t.words[0]);
          // A prefix counts each matching word of the text, a phrase adds at most 1 however often
          // it occurs.
          for (const auto& w : e.text_words) body += starts_with(w, t.words[0]) ? 1 : 0;
        } else {
          in_title = phrase_matches(e.title_words, t.words);
          body = phrase_matches(e.text_words, t.words) ? 1 : 0;
        }
        // Drops pages that only postings let through, such as a phrase whose words are all there
        // but not side by side.
        if (!in_title && body == 0) excluded = true;
        all_title = all_title && in_title;
        total += body;
      }
      if (!excluded) ranked.push_back({all_title ? 0 : 1, total, &e});
    }
    // Pages with every term in the title come first, then higher text counts, then title in byte
    // order. Candidates arrive in ascending id, so the stable sort leaves full ties in that order.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Cand& a, const Cand& b) {
      if (a.rank_class != b.rank_class) return a.rank_class < b.rank_class;
      if (a.total != b.total) return a.total > b.total;
      return a.e->title < b.e->title;
    });
    std::vector<SearchHit> hits;
    for (std::size_t i = 0; i < ranked.size() && i < limit; ++i) hits.push_back(hit(*ranked[i].e, terms));
    return hits;
  }

  // Byte ranges, end exclusive, with a phrase spanning from its first word to its last. Ranges may
  // overlap; only equal ones are merged, as when the terms a and ab both match abc.
  static std::vector<std::pair<std::size_t, std::size_t>> match_ranges(const std::string& text,
                                                                       const std::vector<Term>& terms) {
    const auto toks = notes_core::search::tokens(text);
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const Term& t : terms) {
      if (t.kind == Term::Kind::Prefix) {
        for (const auto& tok : toks)
          if (starts_with(tok.word, t.words[0])) out.emplace_back(tok.start, tok.end);
        continue;
      }
      const std::size_t n = t.words.size();
      for (std::size_t i = 0; i + n <= toks.size(); ++i) {
        bool ok = true;
        for (std::size_t k = 0; k + 1 < n && ok; ++k) ok = toks[i + k].word == t.words[k];
        if (ok && starts_with(toks[i + n - 1].word, t.words[n - 1]))
          out.emplace_back(toks[i].start, toks[i + n - 1].end);
      }
    }
    // unique drops only neighbours, so the sort is needed; it also makes the first range the
    // earliest match, which hit relies on.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  // Character start offsets of a text, and its end.
  static std::vector<std::size_t> boundaries(const std::string& text) {
    std::vector<std::size_t> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
      out.push_back(pos);
      unicode::next_scalar(text, pos);
    }
    out.push_back(text.size());
    return out;
  }

  // base is the byte offset of text within the string the ranges were measured in. Ranges that
  // begin before it, or whose ends are not character boundaries of text, are left out.
  static std::vector<notes_core::search::Range> to_utf16(const std::string& text,
                                                         const std::vector<std::pair<std::size_t, std::size_t>>& ranges,
                                                         std::size_t base) {
    const auto b = boundaries(text);
    auto units = [&](std::size_t off) -> std::optional<std::uint64_t> {
      std::uint64_t u = 0;
      for (std::size_t i = 0; i < b.size(); ++i) {
        if (b[i] == off) return u;
        if (b[i] > off) return std::nullopt;
        // Four UTF-8 bytes mean a surrogate pair, two units; shorter characters take one. With
        // boundaries 0, 1, 5, 6, offset 5 gives 1 + 2 = 3.
        if (i + 1 < b.size()) u += b[i + 1] - b[i] == 4 ? 2 : 1;
      }
      return std::nullopt;
    };
    std::vector<notes_core::search::Range> out;
    for (const auto& [s, e] : ranges) {
      if (s < base || e < base) continue;
      const auto us = units(s - base), ue = units(e - base);
      if (!us || !ue) continue;
      out.push_back({static_cast<std::uint32_t>(std::min<std::uint64_t>(*us, 0xFFFFFFFFu)),
                     static_cast<std::uint32_t>(std::min<std::uint64_t>(*ue, 0xFFFFFFFFu))});
    }
    return out;
  }

  static SearchHit hit(const Entry& e, const std::vector<Term>& terms) {
    SearchHit h;
    h.notebook_id = e.notebook_id;
    h.doc_id = e.doc_id;
    h.title = e.title;
    h.title_ranges = to_utf16(e.title, match_ranges(e.title, terms), 0);
    const auto body = match_ranges(e.text, terms);
    const auto b = boundaries(e.text);  // b.back() is the end
    std::size_t start = 0;
    // With no match in the text, as when only the title matched, the snippet starts at the
    // beginning.
    if (!body.empty() && body[0].first > 0) {
      const std::size_t first = body[0].first;
      const std::size_t idx = static_cast<std::size_t>(std::find(b.begin(), b.end(), first) - b.begin());
      if (idx <= 40) {
        start = 0;
      } else {
        // Goes back 40 characters, then forward past the first white space found there, so as not
        // to open in mid-word. For a match at character 100 with a space at 65, the snippet starts
        // at 66; with no white space it starts at 60.
        const std::size_t s = b[idx - 40];
        start = s;
        for (std::size_t i = idx - 40; i < idx; ++i) {
          std::size_t p = b[i];
          if (unicode::is_white_space(unicode::next_scalar(e.text, p))) {
            start = b[i + 1];
            break;
          }
        }
      }
    }
    const std::size_t si = static_cast<std::size_t>(std::find(b.begin(), b.end(), start) - b.begin());
    // At most 160 characters; the clamp lands on the last boundary, the end of the text.
    const std::size_t end = b[std::min(si + 160, b.size() - 1)];
    if (start > 0) h.snippet = "\u2026";
    // One byte replaces one byte, so the offsets of the matches still hold.
    for (std::size_t i = start; i < end; ++i) h.snippet.push_back(e.text[i] == '\n' ? ' ' : e.text[i]);
    std::vector<std::pair<std::size_t, std::size_t>> inside;
    // A match that the snippet's end cuts through is dropped, not shortened.
    for (const auto& r : body)
      if (r.first >= start && r.second <= end) inside.push_back(r);
    h.ranges = to_utf16(e.text.substr(start, end - start), inside, start);
    // The leading ellipsis is a single UTF-16 unit, so every range moves by one.
    if (start > 0)
      for (auto& r : h.ranges) {
        ++r[0];
        ++r[1];
      }
    return h;
  }
};

}  // namespace search_model
