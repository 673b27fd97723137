/*
 * Turns a search query into terms, finds where they match in a page, and builds the hit with its
 * title, snippet and highlight ranges. Matching works on byte offsets into UTF-8 text;
 * to_utf16_ranges converts these to UTF-16 units just before they are stored in the hit. `hit`
 * scans a whole page for its first match and passes it to build_hit, which also accepts a first
 * match found by a scan that began later in the text. The JSON writers then append finished hits
 * to a string.
 */
#include "notes_core/search/hit.h"

#include <algorithm>
#include <limits>

#include "base/hash_map.h"
#include "notes_core/search/words.h"
#include "unicode/unicode.h"

namespace notes_core::search {

namespace {

// Both limits count Unicode characters, not bytes: the most context shown before the first match,
// and the snippet's total length including that context.
constexpr std::size_t kLeadChars = 40;
constexpr std::size_t kSnippetChars = 160;

bool starts_with(std::string_view word, std::string_view prefix) {
  return word.size() >= prefix.size() && word.compare(0, prefix.size(), prefix) == 0;
}

void write_ranges(std::string& out, const std::vector<Range>& ranges) {
  out.push_back('[');
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('[');
    out += std::to_string(ranges[i][0]);
    out.push_back(',');
    out += std::to_string(ranges[i][1]);
    out.push_back(']');
  }
  out.push_back(']');
}

// Ranges of the tokens from `from` up to `limit` (a word running past the
// limit ends the walk), unsorted. A token is tested against all prefix
// terms at once, by looking up its own prefixes of the terms' lengths, so
// that many terms cost no more than a few.
void add_matches(std::string_view text, std::size_t from, std::size_t limit,
                 std::span<const Term> terms, std::vector<ByteRange>& out) {
  // All tokens are collected first because a phrase needs neighbouring words. The sets hold views
  // into `terms`, which stay valid for the length of this call.
  std::vector<Token> toks;
  TokenWalker walker(text, from);
  Token t;
  while (walker.next(t.word, t.start, t.end, limit) == TokenWalker::Step::Token)
    toks.push_back(t);
  base::HashSet<std::string_view> prefixes;
  std::vector<std::size_t> lengths;
  base::HashSet<std::string> phrases_seen;
  for (const Term& term : terms) {
    if (term.kind == Term::Kind::Prefix) {
      if (prefixes.insert(term.words[0]).second) lengths.push_back(term.words[0].size());
      continue;
    }
    // Each word is preceded by its length so that different phrases cannot share a key: "ab","c"
    // gives 2:ab1:c and "a","bc" gives 1:a2:bc, where plain joining would give abc for both.
    std::string key;
    for (const std::string& w : term.words) {
      key += std::to_string(w.size());
      key.push_back(':');
      key += w;
    }
    if (!phrases_seen.insert(std::move(key)).second) continue;  // a repeated phrase adds nothing
    const std::size_t n = term.words.size();
    std::vector<std::string_view> list;
    list.reserve(toks.size());
    for (const Token& tok : toks) list.push_back(tok.word);
    // All words but the last must match exactly, and the last one only as a prefix, so the phrase
    // "red ca" also finds "red car". The phrase must have at least one word, or end() - 1 is
    // invalid.
    std::vector<std::string_view> pattern(term.words.begin(), term.words.end() - 1);
    const std::string_view last = term.words.back();
    detail::for_each_run(
        std::span<const std::string_view>(list), std::span<const std::string_view>(pattern),
        [](std::string_view a, std::string_view b) { return a == b; },
        [&](std::string_view w) { return starts_with(w, last); },
        [&](std::size_t at) {
          out.emplace_back(toks[at].start, toks[at + n - 1].end);
          return true;
        });
  }
  if (prefixes.empty()) return;
  // Ascending order lets the loop below stop at the first length that exceeds the word; duplicates
  // would only repeat the same lookup.
  std::sort(lengths.begin(), lengths.end());
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
  for (const Token& tok : toks) {
    const std::string_view w = tok.word;
    for (std::size_t len : lengths) {
      if (len > w.size()) break;
      // With terms "ca" and "carp" the lengths are 2 and 4. For "carpet" the lookup of "ca"
      // already succeeds, the whole word is marked, and the break keeps it from being added a
      // second time.
      if (prefixes.count(w.substr(0, len))) {
        out.emplace_back(tok.start, tok.end);
        break;
      }
    }
  }
}

// Orders by start, then end, and removes exact duplicates. Overlapping ranges, such as a phrase
// and a prefix match within it, are both kept.
void sort_ranges(std::vector<ByteRange>& r) {
  std::sort(r.begin(), r.end());
  r.erase(std::unique(r.begin(), r.end()), r.end());
}

}  // namespace

// Splits at double quotes, so segments with an odd index lie inside quotes: red "blue sky" gr
// gives prefix red, phrase blue sky, prefix gr. An unclosed quote makes the rest of the query a
// quoted segment.
std::vector<Term> parse_query(std::string_view query) {
  std::vector<Term> out;
  std::size_t index = 0;
  std::size_t pos = 0;
  while (true) {
    const std::size_t quote = query.find('"', pos);
    const std::string_view segment =
        query.substr(pos, quote == std::string_view::npos ? std::string_view::npos : quote - pos);
    std::vector<std::string> ws = words(segment);
    // A quoted single word becomes an ordinary prefix term. Quotes with no words in them add
    // nothing.
    if (index % 2 == 0 || ws.size() == 1) {
      for (std::string& w : ws) out.push_back(Term{Term::Kind::Prefix, {std::move(w)}});
    } else if (ws.size() >= 2) {
      out.push_back(Term{Term::Kind::Phrase, std::move(ws)});
    }
    if (quote == std::string_view::npos) break;
    pos = quote + 1;
    ++index;
  }
  return out;
}

void write_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b >= 0x80) {
      const std::size_t at = pos;
      const char32_t c = unicode::next_scalar(text, pos);
      // kReplacement comes back both for bytes that do not decode and for a genuine U+FFFD in the
      // text. The three-byte comparison tells them apart: bad bytes are replaced, while valid
      // characters are copied unchanged.
      if (c == unicode::kReplacement && !(pos - at == 3 && text.substr(at, 3) == "\xEF\xBF\xBD"))
        out += "\xEF\xBF\xBD";
      else
        out.append(text.substr(at, pos - at));
      continue;
    }
    ++pos;
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 15]);
        } else {
          out.push_back(static_cast<char>(b));
        }
    }
  }
  out.push_back('"');
}

void SearchHit::write_json(std::string& out) const {
  out += "{\"notebookId\":";
  write_json_string(out, notebook_id);
  out += ",\"docId\":";
  write_json_string(out, doc_id);
  out += ",\"title\":";
  write_json_string(out, title);
  out += ",\"titleRanges\":";
  write_ranges(out, title_ranges);
  out += ",\"snippet\":";
  write_json_string(out, snippet);
  out += ",\"ranges\":";
  write_ranges(out, ranges);
  out.push_back('}');
}

std::string SearchHit::to_json() const {
  std::string out;
  write_json(out);
  return out;
}

std::string hits_json(std::span<const SearchHit> hits) {
  std::string out = "[";
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (i) out.push_back(',');
    hits[i].write_json(out);
  }
  out.push_back(']');
  return out;
}

std::vector<ByteRange> match_ranges(std::string_view text, std::span<const Term> terms) {
  std::vector<ByteRange> out;
  add_matches(text, 0, std::string_view::npos, terms, out);
  sort_ranges(out);
  return out;
}

// `base` is the byte offset of `text` within the larger text that the ranges refer to. With base 0
// and the text "éa", bytes 2 to 3 become units 1 to 2. Ranges that leave the text or cut a
// character are dropped, so the result can be shorter than the input.
std::vector<Range> to_utf16_ranges(std::string_view text, std::span<const ByteRange> ranges,
                                   std::size_t base) {
  constexpr std::uint64_t kInside = std::numeric_limits<std::uint64_t>::max();
  // Every offset once, sorted, then one walk over the text.
  std::vector<std::pair<std::size_t, std::uint64_t>> at;
  at.reserve(ranges.size() * 2);
  for (const auto& [s, e] : ranges) {
    // Comparing with base before subtracting prevents the unsigned difference from wrapping. The
    // second loop must use the same test, because lookup expects every offset it is given to be in
    // `at`.
    if (s < base || e < base || s - base > text.size() || e - base > text.size()) continue;
    at.emplace_back(s - base, 0);
    at.emplace_back(e - base, 0);
  }
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());
  std::size_t pos = 0;
  std::uint64_t units = 0;
  for (auto& [offset, u] : at) {
    while (pos < offset) {
      const std::size_t before = pos;
      unicode::next_scalar(text, pos);
      // A character of four UTF-8 bytes takes a surrogate pair, two units, in UTF-16; shorter ones
      // take one.
      units += pos - before == 4 ? 2 : 1;
    }
    u = pos == offset ? units : kInside;  // passed: inside a character
  }
  auto lookup = [&](std::size_t offset) {
    return std::lower_bound(at.begin(), at.end(), std::make_pair(offset, std::uint64_t{0}),
                            [](const auto& a, const auto& b) { return a.first < b.first; })
        ->second;
  };
  std::vector<Range> out;
  out.reserve(ranges.size());
  for (const auto& [s, e] : ranges) {
    if (s < base || e < base || s - base > text.size() || e - base > text.size()) continue;
    const std::uint64_t us = lookup(s - base);
    const std::uint64_t ue = lookup(e - base);
    if (us == kInside || ue == kInside) continue;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    out.push_back(Range{static_cast<std::uint32_t>(std::min(us, kMax)),
                        static_cast<std::uint32_t>(std::min(ue, kMax))});
  }
  return out;
}

namespace detail {

// Without `first` the snippet is the beginning of the text and has no ranges, though the title is
// still matched. `first->start` is the byte offset of the first match, and `first->scan_from` is
// where reading of the text may begin.
SearchHit build_hit(const PageText& page, std::span<const Term> terms, const FirstMatch* first) {
  SearchHit h;
  h.notebook_id = page.notebook_id;
  h.doc_id = page.doc_id;
  h.title = page.title;
  {
    const std::vector<ByteRange> tr = match_ranges(page.title, terms);
    h.title_ranges = to_utf16_ranges(page.title, tr, 0);
  }
  const std::string_view text = page.text;
  std::size_t start = 0;
  if (first && first->start > 0) {
    // A scan point at or past the match leaves no context to walk, so the hit is rebuilt from 0.
    // The retry cannot repeat, since its scan_from is 0.
    if (first->scan_from > 0 && first->scan_from >= first->start) {
      const FirstMatch whole{first->start, 0};
      return build_hit(page, terms, &whole);
    }
    // Character starts of the last 41 characters before the first match.
    std::size_t ring[kLeadChars + 1];
    std::size_t count = 0;
    std::size_t pos = first->scan_from;
    while (pos < first->start) {
      ring[count % (kLeadChars + 1)] = pos;
      ++count;
      unicode::next_scalar(text, pos);
    }
    // Fewer than 40 characters were seen, but the text has more before scan_from, so the walk is
    // redone from the beginning.
    if (first->scan_from > 0 && count < kLeadChars) {
      const FirstMatch whole{first->start, 0};
      return build_hit(page, terms, &whole);
    }
    if (first->scan_from == 0 && count <= kLeadChars) {
      start = 0;
    } else {
      // Start of the 40th character before the match. With count = 100 this is character 60, held
      // in slot 60 % 41 = 19.
      const std::size_t s = ring[(count - kLeadChars) % (kLeadChars + 1)];
      start = s;
      std::size_t p = s;
      // Moves on to just after the first white space, so the snippet begins at a word. If there is
      // none before the match, it starts at `s`, possibly inside a word.
      while (p < first->start) {
        if (unicode::is_white_space(unicode::next_scalar(text, p))) {
          start = p;
          break;
        }
      }
    }
  }
  std::size_t end = start;
  for (std::size_t n = 0; n < kSnippetChars && end < text.size(); ++n)
    unicode::next_scalar(text, end);
  if (start > 0) h.snippet = "\xE2\x80\xA6";
  h.snippet.reserve(h.snippet.size() + (end - start));
  // Newlines become spaces one byte for one byte, so offsets computed on the original text still
  // fit the snippet.
  for (std::size_t i = start; i < end; ++i) h.snippet.push_back(text[i] == '\n' ? ' ' : text[i]);
  if (first) {
    std::vector<ByteRange> body;
    // Tokens are read from scan_from and not from `start`, because `start` may fall inside a word
    // and would yield a token that is only its tail. Matches outside the snippet are filtered out
    // next.
    add_matches(text, first->scan_from, end, terms, body);
    sort_ranges(body);
    std::vector<ByteRange> inside;
    for (const ByteRange& r : body)
      if (r.first >= start && r.second <= end) inside.push_back(r);
    h.ranges = to_utf16_ranges(text.substr(start, end - start), inside, start);
    // The leading ellipsis is one UTF-16 unit, so ranges move right by one; values already at the
    // maximum stay there and do not wrap to 0.
    if (start > 0)
      for (Range& r : h.ranges) {
        r[0] += r[0] < std::numeric_limits<std::uint32_t>::max() ? 1 : 0;
        r[1] += r[1] < std::numeric_limits<std::uint32_t>::max() ? 1 : 0;
      }
  }
  return h;
}

}  // namespace detail

// Ranges come back sorted, so the front one has the smallest start. A page whose text has no match
// still gives a hit, with the opening of the text as its snippet.
SearchHit hit(const PageText& page, std::span<const Term> terms) {
  const std::vector<ByteRange> body = match_ranges(page.text, terms);
  if (body.empty()) return detail::build_hit(page, terms, nullptr);
  const detail::FirstMatch first{body.front().first, 0};
  return detail::build_hit(page, terms, &first);
}

}  // namespace notes_core::search
