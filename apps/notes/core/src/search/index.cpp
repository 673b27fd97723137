#include "notes_core/search/index.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <queue>
#include <string>

#include "base/hash_map.h"
#include "base/leb128.h"
#include "base/panic.h"
#include "notes_core/search/words.h"

namespace notes_core::search {

namespace {

// A page's postings record: its body count, and a flag for the title.
constexpr std::uint32_t kTitle = 0x80000000u;
constexpr std::uint32_t kCountMask = kTitle - 1;
// Every 64th token's byte offset is kept, to find a match's place in the
// text without splitting all of it.
constexpr std::size_t kCheckpointEvery = 64;

struct Posting {
  std::uint32_t slot;
  std::uint32_t body;  // count | kTitle
};

struct Word {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
  std::vector<Posting> postings;  // ascending slot

  std::string_view view() const { return {bytes.get(), size}; }
};

struct Entry {
  // What ranking reads of every candidate comes first, in the lines that
  // the candidate loops fetch ahead.
  std::uint64_t title_key = 0;  // see title_key()
  std::vector<std::uint32_t> title_words;
  std::string notebook_id, doc_id, title, text;
  // The text's word ids as LEB128: ids come roughly in order of first use,
  // so common words take one or two bytes.
  std::vector<std::uint8_t> text_words;
  std::vector<std::size_t> checkpoints;
  // A Bloom filter of the text's adjacent word pairs (two probes, four to
  // eight bits a pair): most pages without a phrase are passed over
  // without reading their words.
  std::vector<std::uint64_t> pairs;
  EntryId seq = 0;
};

std::uint64_t pair_hash(std::uint32_t a, std::uint32_t b) {
  std::uint64_t h = (static_cast<std::uint64_t>(a) << 32 | b) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

bool may_hold_pair(const std::vector<std::uint64_t>& bloom, std::uint32_t a, std::uint32_t b) {
  if (bloom.empty()) return false;
  const std::uint64_t h = pair_hash(a, b), mask = bloom.size() * 64 - 1;
  const std::uint64_t x = h & mask, y = (h >> 32) & mask;
  return (bloom[x / 64] >> (x % 64) & 1) && (bloom[y / 64] >> (y % 64) & 1);
}

// The title's first eight bytes, big-endian: most ties in the ranking are
// settled by it without reaching the title itself.
std::uint64_t title_key(std::string_view title) {
  std::uint64_t k = 0;
  for (std::size_t i = 0; i < 8; ++i)
    k = (k << 8) | (i < title.size() ? static_cast<std::uint8_t>(title[i]) : 0u);
  return k;
}

bool starts_with(std::string_view word, std::string_view prefix) {
  return word.size() >= prefix.size() && std::memcmp(word.data(), prefix.data(), prefix.size()) == 0;
}

std::string pair_key(std::string_view notebook_id, std::string_view doc_id) {
  std::string key = std::to_string(notebook_id.size());
  key.push_back(':');
  key.append(notebook_id);
  key.append(doc_id);
  return key;
}

template <class V>
std::size_t vec_bytes(const std::vector<V>& v) {
  return v.capacity() * sizeof(V);
}

std::size_t str_bytes(const std::string& s) {
  return s.capacity() > 15 ? s.capacity() + 1 : 0;
}

template <class F>
void for_each_code(const std::vector<std::uint8_t>& codes, F f) {
  const std::uint8_t* p = codes.data();
  const std::uint8_t* end = p + codes.size();
  while (p < end) {
    std::uint32_t v = 0;
    unsigned shift = 0;
    std::uint8_t b;
    do {
      b = *p++;
      v |= static_cast<std::uint32_t>(b & 0x7F) << shift;
      shift += 7;
    } while (b & 0x80);
    if (!f(v)) return;
  }
}

using Tally = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // word, body

// The word lookup holds ids only, hashed and compared through the words'
// bytes, so a word's bytes are stored once.
struct WordHash {
  using is_transparent = void;
  const std::vector<Word>* words;
  std::size_t operator()(std::uint32_t id) const { return (*this)((*words)[id].view()); }
  std::size_t operator()(std::string_view w) const {
    return static_cast<std::size_t>(base::hash_bytes(w.data(), w.size()));
  }
};

struct WordEq {
  using is_transparent = void;
  const std::vector<Word>* words;
  std::string_view view(std::uint32_t id) const { return (*words)[id].view(); }
  std::string_view view(std::string_view w) const { return w; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const { return view(a) == view(b); }
};

using WordSet = tsl::hopscotch_set<std::uint32_t, WordHash, WordEq>;

// Postings grow by a quarter, not double: they are most of the index.
void grow(std::vector<Posting>& p) {
  if (p.size() == p.capacity()) p.reserve(p.size() + p.size() / 4 + 1);
}

}  // namespace

struct SearchIndex::Impl {
  std::vector<std::unique_ptr<Entry>> slots;
  std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> free_slots;
  base::HashMap<std::string, std::uint32_t> by_doc;
  EntryId next_seq = 0;

  std::vector<Word> words;
  WordSet word_ids{0, WordHash{&words}, WordEq{&words}};
  std::vector<std::uint32_t> free_words;
  // The vocabulary in byte order: a sorted run and a small sorted run of
  // words added since, merged when it grows.
  std::vector<std::uint32_t> sorted, pending;
  std::size_t dead_words = 0;  // words without postings still listed

  // Scratch, by word id and by slot, reset by stamps.
  mutable std::vector<std::uint32_t> wmark, wcount, lmark, lbits;
  mutable std::uint32_t wstamp = 0;  // stamps for wmark and lmark alike
  mutable std::vector<std::uint32_t> cand, touch;
  mutable std::vector<std::uint64_t> tcount, total;
  mutable std::vector<std::uint8_t> ttitle, alltitle;
  mutable std::uint32_t sstamp = 0;

  bool less(std::uint32_t a, std::uint32_t b) const { return words[a].view() < words[b].view(); }

  std::uint32_t next_wstamp() const {
    if (++wstamp == 0) {
      std::fill(wmark.begin(), wmark.end(), 0);
      std::fill(lmark.begin(), lmark.end(), 0);
      wstamp = 1;
    }
    return wstamp;
  }

  std::uint32_t next_sstamp() const {
    if (++sstamp == 0) {
      std::fill(cand.begin(), cand.end(), 0);
      std::fill(touch.begin(), touch.end(), 0);
      sstamp = 1;
    }
    return sstamp;
  }

  void size_word_scratch() const {
    if (wmark.size() < words.size()) {
      wmark.resize(words.size(), 0);
      wcount.resize(words.size(), 0);
      lmark.resize(words.size(), 0);
      lbits.resize(words.size(), 0);
    }
  }

  void size_slot_scratch() const {
    if (cand.size() < slots.size()) {
      const std::size_t n = slots.size();
      cand.resize(n, 0);
      touch.resize(n, 0);
      tcount.resize(n, 0);
      total.resize(n, 0);
      ttitle.resize(n, 0);
      alltitle.resize(n, 0);
    }
  }

  std::optional<std::uint32_t> find_word(std::string_view w) const {
    auto it = word_ids.find(w);
    if (it == word_ids.end()) return std::nullopt;
    return *it;
  }

  std::uint32_t intern(std::string_view w) {
    if (auto it = word_ids.find(w); it != word_ids.end()) return *it;
    std::uint32_t id;
    if (!free_words.empty()) {
      id = free_words.back();
      free_words.pop_back();
    } else {
      if (words.size() >= std::numeric_limits<std::uint32_t>::max())
        base::panic("search vocabulary full");
      id = static_cast<std::uint32_t>(words.size());
      words.emplace_back();
    }
    Word& word = words[id];
    word.bytes.reset(new char[w.size()]);
    if (!w.empty()) std::memcpy(word.bytes.get(), w.data(), w.size());
    word.size = w.size();
    word_ids.insert(id);
    pending.insert(std::upper_bound(pending.begin(), pending.end(), id,
                                    [&](std::uint32_t a, std::uint32_t b) { return less(a, b); }),
                   id);
    ++dead_words;  // until a page holds it
    if (pending.size() > 1024 + sorted.size() / 16) merge_pending();
    return id;
  }

  void merge_pending() {
    std::vector<std::uint32_t> merged;
    merged.reserve(sorted.size() + pending.size());
    std::merge(sorted.begin(), sorted.end(), pending.begin(), pending.end(),
               std::back_inserter(merged),
               [&](std::uint32_t a, std::uint32_t b) { return less(a, b); });
    sorted.swap(merged);
    pending.clear();
  }

  // Forgets the words no page holds once they are many.
  void maybe_compact() {
    const std::size_t listed = sorted.size() + pending.size();
    if (dead_words < 4096 || dead_words * 4 < listed) return;
    auto dead = [&](std::uint32_t id) { return words[id].postings.empty(); };
    for (std::uint32_t id : sorted)
      if (dead(id)) release_word(id);
    for (std::uint32_t id : pending)
      if (dead(id)) release_word(id);
    sorted.erase(std::remove_if(sorted.begin(), sorted.end(), dead), sorted.end());
    pending.erase(std::remove_if(pending.begin(), pending.end(), dead), pending.end());
    dead_words = 0;
  }

  void release_word(std::uint32_t id) {
    Word& w = words[id];
    word_ids.erase(id);
    w.bytes.reset();
    w.size = 0;
    std::vector<Posting>().swap(w.postings);
    free_words.push_back(id);
  }

  // Visits every word id starting with `prefix`. The range is found by two
  // binary searches, so a short prefix does not read every word it covers;
  // its words' records are fetched ahead, as they lie scattered in memory.
  template <class F>
  void for_prefix(std::string_view prefix, F f) const {
    for (const auto* run : {&sorted, &pending}) {
      const auto lo = std::lower_bound(run->begin(), run->end(), prefix,
                                       [&](std::uint32_t id, std::string_view p) { return words[id].view() < p; });
      const auto hi = std::partition_point(
          lo, run->end(), [&](std::uint32_t id) { return starts_with(words[id].view(), prefix); });
      constexpr std::ptrdiff_t kWordAhead = 48, kPostingsAhead = 24;
      for (auto it = lo; it != hi; ++it) {
        if (hi - it > kWordAhead) __builtin_prefetch(&words[*(it + kWordAhead)]);
        if (hi - it > kPostingsAhead) __builtin_prefetch(words[*(it + kPostingsAhead)].postings.data());
        f(*it);
      }
    }
  }

  void split_title(std::string_view title, std::vector<std::uint32_t>& out) {
    TokenWalker walker(title);
    std::string w;
    std::size_t s = 0, e = 0;
    while (walker.next(w, s, e) == TokenWalker::Step::Token) out.push_back(intern(w));
  }

  void split_text(std::string_view text, std::vector<std::uint8_t>& out,
                  std::vector<std::size_t>& checkpoints, std::vector<std::uint64_t>& pairs) {
    TokenWalker walker(text);
    std::string w;
    std::size_t s = 0, e = 0, count = 0;
    std::vector<std::uint32_t> ids;
    while (walker.next(w, s, e) == TokenWalker::Step::Token) {
      if (count++ % kCheckpointEvery == 0) checkpoints.push_back(s);
      ids.push_back(intern(w));
      base::write_uleb128(out, ids.back());
    }
    if (ids.size() < 2) return;
    std::size_t bits = 64;
    while (bits < ids.size() * 4) bits *= 2;
    pairs.assign(bits / 64, 0);
    const std::uint64_t mask = bits - 1;
    for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
      const std::uint64_t h = pair_hash(ids[i], ids[i + 1]), x = h & mask, y = (h >> 32) & mask;
      pairs[x / 64] |= std::uint64_t{1} << (x % 64);
      pairs[y / 64] |= std::uint64_t{1} << (y % 64);
    }
  }

  // The distinct words of a page with their postings records, by word id.
  Tally tally(const std::vector<std::uint32_t>& title_words,
              const std::vector<std::uint8_t>& text_words) const {
    size_word_scratch();
    const std::uint32_t st = next_wstamp();
    Tally out;
    for (std::uint32_t w : title_words) {
      if (wmark[w] != st) {
        wmark[w] = st;
        wcount[w] = kTitle;
        out.emplace_back(w, 0);
      }
    }
    for_each_code(text_words, [&](std::uint32_t w) {
      if (wmark[w] != st) {
        wmark[w] = st;
        wcount[w] = 1;
        out.emplace_back(w, 0);
      } else if ((wcount[w] & kCountMask) < kCountMask) {
        ++wcount[w];
      }
      return true;
    });
    for (auto& [w, body] : out) body = wcount[w];
    std::sort(out.begin(), out.end());
    return out;
  }

  void add_posting(std::uint32_t w, std::uint32_t slot, std::uint32_t body) {
    auto& p = words[w].postings;
    if (p.empty()) --dead_words;
    auto it = std::lower_bound(p.begin(), p.end(), slot,
                               [](const Posting& a, std::uint32_t s) { return a.slot < s; });
    const auto at = it - p.begin();
    grow(p);
    p.insert(p.begin() + at, Posting{slot, body});
  }

  void drop_posting(std::uint32_t w, std::uint32_t slot) {
    auto& p = words[w].postings;
    auto it = std::lower_bound(p.begin(), p.end(), slot,
                               [](const Posting& a, std::uint32_t s) { return a.slot < s; });
    if (it == p.end() || it->slot != slot) base::panic("search postings out of step");
    p.erase(it);
    if (p.empty()) ++dead_words;
  }

  void set_posting(std::uint32_t w, std::uint32_t slot, std::uint32_t body) {
    auto& p = words[w].postings;
    auto it = std::lower_bound(p.begin(), p.end(), slot,
                               [](const Posting& a, std::uint32_t s) { return a.slot < s; });
    if (it == p.end() || it->slot != slot) base::panic("search postings out of step");
    it->body = body;
  }

  std::uint32_t new_slot() {
    if (!free_slots.empty()) {
      const std::uint32_t s = free_slots.top();
      free_slots.pop();
      return s;
    }
    if (slots.size() >= std::numeric_limits<std::uint32_t>::max())
      base::panic("search index full");
    slots.emplace_back();
    return static_cast<std::uint32_t>(slots.size() - 1);
  }

  void upsert(std::string_view nb, std::string_view doc, std::string_view title,
              std::string_view text) {
    auto entry = std::make_unique<Entry>();
    split_title(title, entry->title_words);
    split_text(text, entry->text_words, entry->checkpoints, entry->pairs);
    entry->title_words.shrink_to_fit();
    entry->text_words.shrink_to_fit();
    entry->checkpoints.shrink_to_fit();
    entry->notebook_id = nb;
    entry->doc_id = doc;
    entry->title = title;
    entry->title_key = title_key(title);
    entry->text = text;
    const Tally now = tally(entry->title_words, entry->text_words);
    std::string key = pair_key(nb, doc);
    auto it = by_doc.find(key);
    if (it != by_doc.end()) {
      const std::uint32_t slot = it->second;
      Entry& old = *slots[slot];
      const Tally before = tally(old.title_words, old.text_words);
      // Only the words whose records changed touch the postings.
      std::size_t i = 0, j = 0;
      while (i < before.size() || j < now.size()) {
        if (j == now.size() || (i < before.size() && before[i].first < now[j].first)) {
          drop_posting(before[i++].first, slot);
        } else if (i == before.size() || now[j].first < before[i].first) {
          add_posting(now[j].first, slot, now[j].second);
          ++j;
        } else {
          if (before[i].second != now[j].second) set_posting(now[j].first, slot, now[j].second);
          ++i;
          ++j;
        }
      }
      entry->seq = old.seq;
      slots[slot] = std::move(entry);
    } else {
      const std::uint32_t slot = new_slot();
      for (const auto& [w, body] : now) add_posting(w, slot, body);
      entry->seq = next_seq++;
      slots[slot] = std::move(entry);
      by_doc.emplace(std::move(key), slot);
    }
    maybe_compact();
  }

  void drop_slots(const std::vector<std::uint32_t>& gone) {
    if (gone.empty()) return;
    if (gone.size() == 1) {
      const std::uint32_t slot = gone[0];
      const Entry& e = *slots[slot];
      for (const auto& [w, body] : tally(e.title_words, e.text_words)) drop_posting(w, slot);
    } else {
      // Many pages at once: each touched word's postings are filtered once.
      size_slot_scratch();
      const std::uint32_t st = next_sstamp();
      for (std::uint32_t s : gone) cand[s] = st;
      size_word_scratch();
      const std::uint32_t ws = next_wstamp();
      std::vector<std::uint32_t> touched;
      for (std::uint32_t s : gone) {
        const Entry& e = *slots[s];
        auto touch_word = [&](std::uint32_t w) {
          if (wmark[w] != ws) {
            wmark[w] = ws;
            touched.push_back(w);
          }
          return true;
        };
        for (std::uint32_t w : e.title_words) touch_word(w);
        for_each_code(e.text_words, touch_word);
      }
      for (std::uint32_t w : touched) {
        auto& p = words[w].postings;
        p.erase(std::remove_if(p.begin(), p.end(), [&](const Posting& r) { return cand[r.slot] == st; }),
                p.end());
        if (p.empty()) ++dead_words;
        else if (p.capacity() > 2 * p.size() + 8) p.shrink_to_fit();
      }
    }
    for (std::uint32_t s : gone) {
      const Entry& e = *slots[s];
      by_doc.erase(pair_key(e.notebook_id, e.doc_id));
      slots[s].reset();
      free_slots.push(s);
    }
    maybe_compact();
  }
};

SearchIndex::SearchIndex() : impl_(std::make_unique<Impl>()) {}
SearchIndex::~SearchIndex() = default;
SearchIndex::SearchIndex(SearchIndex&&) noexcept = default;
SearchIndex& SearchIndex::operator=(SearchIndex&&) noexcept = default;

void SearchIndex::upsert(std::string_view notebook_id, std::string_view doc_id,
                         std::string_view title, std::string_view text) {
  impl_->upsert(notebook_id, doc_id, title, text);
}

void SearchIndex::upsert_if_changed(std::string_view notebook_id, std::string_view doc_id,
                                    std::string_view title, std::string_view text) {
  auto it = impl_->by_doc.find(pair_key(notebook_id, doc_id));
  if (it != impl_->by_doc.end()) {
    const Entry& e = *impl_->slots[it->second];
    if (e.title == title && e.text == text) return;
  }
  impl_->upsert(notebook_id, doc_id, title, text);
}

void SearchIndex::remove(std::string_view notebook_id, std::string_view doc_id) {
  auto it = impl_->by_doc.find(pair_key(notebook_id, doc_id));
  if (it == impl_->by_doc.end()) return;
  impl_->drop_slots({it->second});
}

void SearchIndex::remove_notebook(std::string_view notebook_id) {
  std::vector<std::uint32_t> gone;
  for (std::size_t s = 0; s < impl_->slots.size(); ++s)
    if (impl_->slots[s] && impl_->slots[s]->notebook_id == notebook_id)
      gone.push_back(static_cast<std::uint32_t>(s));
  impl_->drop_slots(gone);
}

std::vector<EntryId> SearchIndex::prefix_pages(std::string_view prefix) const {
  std::vector<EntryId> out;
  impl_->for_prefix(prefix, [&](std::uint32_t w) {
    for (const Posting& p : impl_->words[w].postings) out.push_back(impl_->slots[p.slot]->seq);
  });
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<EntryId> SearchIndex::exact_pages(std::string_view word) const {
  std::vector<EntryId> out;
  if (auto w = impl_->find_word(word))
    for (const Posting& p : impl_->words[*w].postings) out.push_back(impl_->slots[p.slot]->seq);
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<EntryId> SearchIndex::id_of(std::string_view notebook_id, std::string_view doc_id) const {
  auto it = impl_->by_doc.find(pair_key(notebook_id, doc_id));
  if (it == impl_->by_doc.end()) return std::nullopt;
  return impl_->slots[it->second]->seq;
}

std::size_t SearchIndex::size() const { return impl_->by_doc.size(); }

SearchIndex::MemorySplit SearchIndex::memory() const {
  const Impl& m = *impl_;
  MemorySplit out;
  for (const auto& e : m.slots) {
    out.entries += sizeof(std::unique_ptr<Entry>);
    if (!e) continue;
    out.entries += sizeof(Entry);
    out.texts += str_bytes(e->notebook_id) + str_bytes(e->doc_id) + str_bytes(e->title) +
                 str_bytes(e->text);
    out.word_lists += vec_bytes(e->title_words) + vec_bytes(e->text_words) + vec_bytes(e->checkpoints) +
                      vec_bytes(e->pairs);
  }
  out.entries += m.slots.capacity() * sizeof(std::unique_ptr<Entry>) - m.slots.size() * sizeof(std::unique_ptr<Entry>);
  out.entries += m.free_slots.size() * sizeof(std::uint32_t);
  out.entries += m.by_doc.bucket_count() * (sizeof(std::pair<std::string, std::uint32_t>) + 8);
  for (const auto& [k, v] : m.by_doc) out.entries += str_bytes(k);
  out.entries += vec_bytes(m.cand) + vec_bytes(m.touch) + vec_bytes(m.tcount) + vec_bytes(m.total) +
                 vec_bytes(m.ttitle) + vec_bytes(m.alltitle);
  for (const Word& w : m.words) {
    out.vocabulary += sizeof(Word) + w.size;
    out.postings += vec_bytes(w.postings);
  }
  out.vocabulary += (m.words.capacity() - m.words.size()) * sizeof(Word);
  out.vocabulary += m.word_ids.bucket_count() * 16;  // id and neighbourhood bits
  out.vocabulary += vec_bytes(m.sorted) + vec_bytes(m.pending) + vec_bytes(m.free_words) +
                    vec_bytes(m.wmark) + vec_bytes(m.wcount) + vec_bytes(m.lmark) + vec_bytes(m.lbits);
  return out;
}

namespace {

struct Candidate {
  Candidate(std::uint8_t c, std::uint64_t t, const Entry* e)
      : rank_class(c), total(t), title_key(e->title_key), entry(e) {}
  std::uint8_t rank_class;
  std::uint64_t total;
  std::uint64_t title_key;
  const Entry* entry;
};

bool ranks_before(const Candidate& a, const Candidate& b) {
  if (a.rank_class != b.rank_class) return a.rank_class < b.rank_class;
  if (a.total != b.total) return a.total > b.total;
  // Keys that differ order as the titles do; equal keys say nothing.
  if (a.title_key != b.title_key) return a.title_key < b.title_key;
  const int c = a.entry->title.compare(b.entry->title);
  if (c != 0) return c < 0;
  return a.entry->seq < b.entry->seq;
}

struct PhraseCheck {
  std::vector<std::uint32_t> exact;
  std::string code;  // the exact words' ids as a text codes them
  std::vector<std::size_t> fail;  // its failure function
  std::string_view last;
  // The phrase's bit in `lbits` of the words the last one begins (valid
  // where `lmark` holds the query's stamp); 0 past the first 32 phrases,
  // which compare the words themselves.
  std::uint32_t last_bit;
  // The indexed words the last one begins, unless more than kPairProbes.
  std::vector<std::uint32_t> last_words;
  std::uint64_t times;
};

// A page is probed for each word a phrase may end with while they are few.
constexpr std::size_t kPairProbes = 256;

// Where a phrase runs in a page's coded text: the byte offset of its first
// code, or npos. The exact words' codes are found as bytes (Knuth-Morris-
// Pratt, skipping ahead to the first byte while nothing is matched, so
// linear however repetitive the text); a code ends at a byte below 0x80,
// so a find is a run of whole codes when the byte before it ends one.
template <class Last>
std::size_t phrase_in_codes(const std::vector<std::uint8_t>& codes, const PhraseCheck& p, Last last) {
  const std::uint8_t* const text = codes.data();
  const std::size_t n = codes.size(), m = p.code.size();
  const auto* pat = reinterpret_cast<const std::uint8_t*>(p.code.data());
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (k == 0) {
      const void* q = std::memchr(text + i, pat[0], n - i);
      if (!q) return std::string_view::npos;
      i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(q) - text);
    }
    while (k > 0 && text[i] != pat[k]) k = p.fail[k - 1];
    if (text[i] == pat[k]) ++k;
    if (k < m) continue;
    k = p.fail[m - 1];
    const std::size_t at = i + 1 - m;
    if (at > 0 && (text[at - 1] & 0x80)) continue;
    std::size_t next = i + 1;
    if (next >= n) return std::string_view::npos;
    std::uint32_t w = 0;
    unsigned shift = 0;
    std::uint8_t b;
    do {
      b = text[next++];
      w |= static_cast<std::uint32_t>(b & 0x7F) << shift;
      shift += 7;
    } while (b & 0x80);
    if (last(w)) return at;
  }
  return std::string_view::npos;
}

// The number of codes before a byte offset.
std::size_t codes_before(const std::vector<std::uint8_t>& codes, std::size_t at) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < at; ++i) n += codes[i] < 0x80;
  return n;
}

}  // namespace

std::vector<SearchHit> SearchIndex::search(std::string_view query,
                                           std::optional<std::string_view> notebook_id,
                                           std::uint32_t limit, const Visible& visible) const {
  const Impl& m = *impl_;
  if (limit == 0) return {};
  // Each distinct term once, with the number of times it was written.
  std::vector<Term> terms;
  std::vector<std::uint64_t> times;
  {
    base::HashMap<std::string, std::size_t> seen;
    for (Term& t : parse_query(query)) {
      std::string key(1, t.kind == Term::Kind::Prefix ? 'p' : 'q');
      for (const std::string& w : t.words) {
        key += std::to_string(w.size());
        key.push_back(':');
        key += w;
      }
      auto [it, fresh] = seen.emplace(std::move(key), terms.size());
      if (fresh) {
        terms.push_back(std::move(t));
        times.push_back(1);
      } else {
        ++times[it->second];
      }
    }
  }
  if (terms.empty()) return {};

  m.size_slot_scratch();
  m.size_word_scratch();
  const std::uint32_t qmark = m.next_wstamp();  // words matching some prefix term
  std::vector<std::uint32_t> current, next;
  bool first = true;
  std::uint32_t cstamp = 0;

  // One narrowing step: the pages of the given words, within the current
  // candidates; `counted` adds their records to the term's tally.
  auto visit = [&](std::uint32_t ts, const Posting& r) {
    const std::uint32_t s = r.slot;
    if (!first && m.cand[s] != cstamp) return;
    if (m.touch[s] != ts) {
      m.touch[s] = ts;
      m.tcount[s] = 0;
      m.ttitle[s] = 0;
      next.push_back(s);
    }
    m.tcount[s] += r.body & kCountMask;
    m.ttitle[s] |= (r.body & kTitle) ? 1 : 0;
  };
  auto visit_word = [&](std::uint32_t ts, std::uint32_t w) {
    const auto& p = m.words[w].postings;
    if (p.empty()) return;
    if (!first && current.size() * 16 < p.size()) {
      // Few candidates left: look each of them up instead.
      for (std::uint32_t s : current) {
        auto it = std::lower_bound(p.begin(), p.end(), s,
                                   [](const Posting& a, std::uint32_t v) { return a.slot < v; });
        if (it != p.end() && it->slot == s) visit(ts, *it);
      }
      return;
    }
    for (const Posting& r : p) visit(ts, r);
  };
  // Ends a step; false when no candidate is left.
  auto settle = [&](bool counted, std::uint64_t n) {
    const std::uint32_t cs = m.next_sstamp();
    for (std::uint32_t s : next) {
      if (first) {
        m.total[s] = 0;
        m.alltitle[s] = 1;
      }
      if (counted) m.total[s] += n * m.tcount[s];
      // For a phrase's words this is only a necessary condition for the
      // title; the phrase itself is checked later where it holds.
      m.alltitle[s] &= m.ttitle[s];
      m.cand[s] = cs;
    }
    cstamp = cs;
    first = false;
    current.swap(next);
    next.clear();
    return !current.empty();
  };

  std::vector<PhraseCheck> phrases;
  bool any_prefix = false;
  for (std::size_t t = 0; t < terms.size(); ++t) {
    const Term& term = terms[t];
    if (term.kind == Term::Kind::Prefix) {
      any_prefix = true;
      const std::uint32_t ts = m.next_sstamp();
      m.for_prefix(term.words[0], [&](std::uint32_t w) {
        m.wmark[w] = qmark;
        visit_word(ts, w);
      });
      if (!settle(true, times[t])) return {};
      continue;
    }
    PhraseCheck check;
    check.last = term.words.back();
    check.times = times[t];
    for (std::size_t i = 0; i + 1 < term.words.size(); ++i) {
      const auto w = m.find_word(term.words[i]);
      if (!w || m.words[*w].postings.empty()) return {};
      check.exact.push_back(*w);
      std::vector<std::uint8_t> code;
      base::write_uleb128(code, *w);
      check.code.append(code.begin(), code.end());
    }
    check.fail.assign(check.code.size(), 0);
    for (std::size_t i = 1, k = 0; i < check.code.size(); ++i) {
      while (k > 0 && check.code[i] != check.code[k]) k = check.fail[k - 1];
      if (check.code[i] == check.code[k]) ++k;
      check.fail[i] = k;
    }
    // Each distinct exact word narrows once.
    std::vector<std::uint32_t> distinct = check.exact;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (std::uint32_t w : distinct) {
      visit_word(m.next_sstamp(), w);
      if (!settle(false, 0)) return {};
    }
    const std::uint32_t ts = m.next_sstamp();
    check.last_bit = phrases.size() < 32 ? std::uint32_t{1} << phrases.size() : 0;
    m.for_prefix(check.last, [&](std::uint32_t w) {
      if (m.lmark[w] != qmark) {
        m.lmark[w] = qmark;
        m.lbits[w] = 0;
      }
      m.lbits[w] |= check.last_bit;
      if (!m.words[w].postings.empty() && check.last_words.size() <= kPairProbes) check.last_words.push_back(w);
      visit_word(ts, w);
    });
    if (!settle(false, 0)) return {};
    phrases.push_back(std::move(check));
  }

  auto word_eq = [](std::uint32_t a, std::uint32_t b) { return a == b; };
  auto phrase_at = [&](const PhraseCheck& p, const std::vector<std::uint32_t>& list) {
    return detail::find_run(
        std::span<const std::uint32_t>(list), std::span<const std::uint32_t>(p.exact), word_eq,
        [&](std::uint32_t w) { return starts_with(m.words[w].view(), p.last); });
  };
  auto phrase_in_text = [&](const PhraseCheck& p, const Entry& e) {
    for (std::size_t i = 0; i + 1 < p.exact.size(); ++i)
      if (!may_hold_pair(e.pairs, p.exact[i], p.exact[i + 1])) return std::string_view::npos;
    if (p.last_words.size() <= kPairProbes &&
        std::none_of(p.last_words.begin(), p.last_words.end(),
                     [&](std::uint32_t w) { return may_hold_pair(e.pairs, p.exact.back(), w); }))
      return std::string_view::npos;
    return phrase_in_codes(e.text_words, p, [&](std::uint32_t w) {
      return p.last_bit ? m.lmark[w] == qmark && (m.lbits[w] & p.last_bit) : starts_with(m.words[w].view(), p.last);
    });
  };

  // Candidates' entries lie scattered in memory: their first lines are
  // fetched a few candidates ahead.
  auto fetch_ahead = [&](std::size_t i) {
    constexpr std::size_t kAhead = 8;
    if (i + kAhead < current.size()) {
      const char* p = reinterpret_cast<const char*>(m.slots[current[i + kAhead]].get());
      __builtin_prefetch(p);
      __builtin_prefetch(p + 64);
    }
  };
  std::vector<Candidate> ranked;
  if (phrases.empty()) {
    for (std::size_t i = 0; i < current.size(); ++i) {
      fetch_ahead(i);
      const std::uint32_t s = current[i];
      const Entry& e = *m.slots[s];
      if (notebook_id && e.notebook_id != *notebook_id) continue;
      if (visible && !visible(e.notebook_id, e.doc_id)) continue;
      ranked.push_back(
          Candidate{static_cast<std::uint8_t>(m.alltitle[s] ? 0 : 1), m.total[s], &e});
    }
  } else {
    // Phrases are checked in the pages' texts best first, by the rank each
    // page would have if every phrase were there (titles are checked at
    // once, so the class is exact), until no page left can enter the top.
    std::uint64_t phrase_times = 0;
    for (const PhraseCheck& p : phrases) phrase_times += p.times;
    std::vector<Candidate> hopeful;
    for (std::size_t i = 0; i < current.size(); ++i) {
      fetch_ahead(i);
      const std::uint32_t s = current[i];
      const Entry& e = *m.slots[s];
      if (notebook_id && e.notebook_id != *notebook_id) continue;
      if (visible && !visible(e.notebook_id, e.doc_id)) continue;
      bool all_title = m.alltitle[s] != 0;
      for (const PhraseCheck& p : phrases)
        all_title = all_title && phrase_at(p, e.title_words) != std::string_view::npos;
      hopeful.push_back(Candidate{static_cast<std::uint8_t>(all_title ? 0 : 1),
                                  m.total[s] + phrase_times, &e});
    }
    // Taken from a heap in rank order: the top usually settles after a few
    // pages, so sorting them all would cost more than the checks.
    auto ranks_after = [](const Candidate& a, const Candidate& b) { return ranks_before(b, a); };
    std::make_heap(hopeful.begin(), hopeful.end(), ranks_after);
    std::priority_queue<Candidate, std::vector<Candidate>, decltype(&ranks_before)> top(ranks_before);
    while (!hopeful.empty()) {
      std::pop_heap(hopeful.begin(), hopeful.end(), ranks_after);
      const Candidate c = hopeful.back();
      hopeful.pop_back();
      if (top.size() >= limit && ranks_before(top.top(), c)) break;
      const Entry& e = *c.entry;
      std::uint64_t total = c.total - phrase_times;
      bool keep = true;
      for (const PhraseCheck& p : phrases) {
        const bool in_text = phrase_in_text(p, e) != std::string_view::npos;
        if (in_text) total += p.times;
        else if (phrase_at(p, e.title_words) == std::string_view::npos) {
          keep = false;
          break;
        }
      }
      if (!keep) continue;
      top.push(Candidate{c.rank_class, total, &e});
      if (top.size() > limit) top.pop();
    }
    while (!top.empty()) {
      ranked.push_back(top.top());
      top.pop();
    }
  }
  const std::size_t n = std::min<std::size_t>(limit, ranked.size());
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(n), ranked.end(),
                    ranks_before);

  std::vector<SearchHit> hits;
  hits.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    const Entry& e = *ranked[k].entry;
    const PageText page{e.notebook_id, e.doc_id, e.title, e.text};
    if (ranked[k].total == 0) {
      hits.push_back(detail::build_hit(page, terms, nullptr));
      continue;
    }
    // The first matching token, from the word lists.
    std::size_t first_token = std::string_view::npos;
    if (any_prefix) {
      std::size_t i = 0;
      for_each_code(e.text_words, [&](std::uint32_t w) {
        if (m.wmark[w] == qmark) {
          first_token = i;
          return false;
        }
        ++i;
        return true;
      });
    }
    for (const PhraseCheck& p : phrases) {
      const std::size_t at = phrase_in_text(p, e);
      if (at != std::string_view::npos) first_token = std::min(first_token, codes_before(e.text_words, at));
    }
    if (first_token == std::string_view::npos) {  // cannot happen with a body count
      hits.push_back(hit(page, terms));
      continue;
    }
    const std::size_t block = first_token / kCheckpointEvery;
    std::size_t start = e.checkpoints[block];
    if (first_token % kCheckpointEvery != 0) {
      TokenWalker walker(e.text, start);
      std::string w;
      std::size_t s = 0, en = 0;
      for (std::size_t i = block * kCheckpointEvery; i <= first_token; ++i)
        walker.next(w, s, en);
      start = s;
    }
    // A token start at least 40 characters before the match: 21 tokens
    // take at least 41 characters.
    std::size_t scan_from = 0;
    if (first_token - block * kCheckpointEvery >= 21) scan_from = e.checkpoints[block];
    else if (block > 0) scan_from = e.checkpoints[block - 1];
    const detail::FirstMatch fm{start, scan_from};
    hits.push_back(detail::build_hit(page, terms, &fm));
  }
  return hits;
}

}  // namespace notes_core::search
