#pragma once
// The full-text index of every page of the open notebooks: titles and plain
// texts with their folded words, prefix lookup over a byte-ordered
// vocabulary, and ranked queries with snippets.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "notes_core/search/hit.h"

namespace notes_core::search {

// Entries are numbered in the order they were first indexed; a page removed
// and indexed again takes a new number. Ties in the ranking go by it.
using EntryId = std::uint64_t;

class SearchIndex {
 public:
  // Whether a page (notebook id, document id) may appear in the results.
  using Visible = std::function<bool(std::string_view notebook_id, std::string_view doc_id)>;

  struct MemorySplit {
    std::size_t texts = 0;       // titles, texts and ids
    std::size_t word_lists = 0;  // the pages' word ids and token offsets
    std::size_t postings = 0;
    std::size_t vocabulary = 0;  // the words, their order and lookup
    std::size_t entries = 0;     // slots, pair lookup, query scratch
    std::size_t total() const { return texts + word_lists + postings + vocabulary + entries; }
  };

  SearchIndex();
  ~SearchIndex();
  SearchIndex(SearchIndex&&) noexcept;
  SearchIndex& operator=(SearchIndex&&) noexcept;

  void upsert(std::string_view notebook_id, std::string_view doc_id, std::string_view title,
              std::string_view text);
  // Does nothing when the page is indexed with the same title and text.
  void upsert_if_changed(std::string_view notebook_id, std::string_view doc_id,
                         std::string_view title, std::string_view text);
  void remove(std::string_view notebook_id, std::string_view doc_id);
  void remove_notebook(std::string_view notebook_id);

  // Ids of the entries holding a word that starts with `prefix`, ascending.
  std::vector<EntryId> prefix_pages(std::string_view prefix) const;
  // Ids of the entries holding exactly `word`, ascending.
  std::vector<EntryId> exact_pages(std::string_view word) const;
  std::optional<EntryId> id_of(std::string_view notebook_id, std::string_view doc_id) const;
  std::size_t size() const;

  // Ranked hits for a query. Not reentrant: queries share scratch space
  // (the index, like its host, is used from one thread at a time).
  std::vector<SearchHit> search(std::string_view query, std::optional<std::string_view> notebook_id,
                                std::uint32_t limit, const Visible& visible = {}) const;

  MemorySplit memory() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace notes_core::search
