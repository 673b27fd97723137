#pragma once
// What the host asks of the search index: one entry per page of the open
// notebooks. The word index fills this in; until then a plain table keeps
// the entries so that the host's upkeep can be checked.
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace notes_core::host {

class SearchSeam {
 public:
  virtual ~SearchSeam() = default;
  // Rewrites the entry only when the title or the text differ.
  virtual void upsert_if_changed(std::string_view notebook, std::string_view doc, std::string_view title,
                                 std::string_view text) = 0;
  virtual void remove(std::string_view notebook, std::string_view doc) = 0;
  virtual void remove_notebook(std::string_view notebook) = 0;
};

class PlainSearchEntries final : public SearchSeam {
 public:
  struct Entry {
    std::string title;
    std::string text;
    bool operator==(const Entry&) const = default;
  };

  void upsert_if_changed(std::string_view notebook, std::string_view doc, std::string_view title,
                         std::string_view text) override {
    Entry& e = entries[{std::string(notebook), std::string(doc)}];
    if (e.title == title && e.text == text) return;
    e.title = std::string(title);
    e.text = std::string(text);
    ++writes;
  }
  void remove(std::string_view notebook, std::string_view doc) override {
    entries.erase({std::string(notebook), std::string(doc)});
  }
  void remove_notebook(std::string_view notebook) override {
    for (auto it = entries.begin(); it != entries.end();) {
      it = it->first.first == notebook ? entries.erase(it) : std::next(it);
    }
  }

  std::map<std::pair<std::string, std::string>, Entry> entries;
  // Entries written, for checking that unchanged pages are not rewritten.
  std::size_t writes = 0;
};

}  // namespace notes_core::host
