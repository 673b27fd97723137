#pragma once
// Query terms and the hits built for the pages a query returns: ranges to
// highlight in the title, and a snippet of the text with its own ranges,
// all in UTF-16 code units (the front end's unit).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace notes_core::search {

struct Term {
  enum class Kind : std::uint8_t { Prefix, Phrase };
  Kind kind = Kind::Prefix;
  // One folded word for a prefix; two or more for a phrase, whose last word
  // matches as a prefix and the others exactly.
  std::vector<std::string> words;

  bool operator==(const Term& other) const {
    return kind == other.kind && words == other.words;
  }
};

// Words outside double quotes are prefixes; a quoted run of two or more
// words is a phrase; an unmatched last quote quotes the rest.
std::vector<Term> parse_query(std::string_view query);

using Range = std::array<std::uint32_t, 2>;
using ByteRange = std::pair<std::size_t, std::size_t>;

struct SearchHit {
  std::string notebook_id;
  std::string doc_id;
  std::string title;
  std::vector<Range> title_ranges;
  std::string snippet;
  std::vector<Range> ranges;

  // Compact JSON, keys "notebookId", "docId", "title", "titleRanges",
  // "snippet", "ranges" in this order.
  void write_json(std::string& out) const;
  std::string to_json() const;
};

// Writes a JSON string (ill-formed UTF-8 as U+FFFD).
void write_json_string(std::string& out, std::string_view text);
// A JSON array of hits.
std::string hits_json(std::span<const SearchHit> hits);

// Byte ranges of every match of the terms in a text, sorted by start then
// end, repeats removed.
std::vector<ByteRange> match_ranges(std::string_view text, std::span<const Term> terms);

// Byte ranges (relative to `base`) as UTF-16 ranges of `text`; pairs before
// the base, beyond the text or inside a character are left out.
std::vector<Range> to_utf16_ranges(std::string_view text, std::span<const ByteRange> ranges,
                                   std::size_t base);

struct PageText {
  std::string_view notebook_id;
  std::string_view doc_id;
  std::string_view title;
  std::string_view text;
};

// The hit of one page, splitting its text whole.
SearchHit hit(const PageText& page, std::span<const Term> terms);

namespace detail {

// Where the snippet is anchored: the first body match's start, and a token
// start at least 40 characters before it (or 0) to decode and split from.
struct FirstMatch {
  std::size_t start;
  std::size_t scan_from;
};

// `first` empty: no body match, the snippet is the text's beginning.
SearchHit build_hit(const PageText& page, std::span<const Term> terms, const FirstMatch* first);

}  // namespace detail

}  // namespace notes_core::search

#include "notes_core/search/find_run.h"
