#include "mavo_common/internal_string.h"

#include <bit>
#include <cstring>
#include <new>

#include "base/debug_string.h"
#include "base/hash_map.h"
#include "base/poison_mutex.h"
#include "base/utf8.h"

namespace mavo_common::internal_string {
namespace {

// One reference held by the set; hashes and compares by the block's text.
struct ArcWrapper {
  InternedBlock block;
  std::string_view text() const noexcept { return block->text; }
};

struct WrapperHash {
  using is_transparent = void;
  std::size_t operator()(const ArcWrapper& w) const noexcept { return (*this)(w.text()); }
  std::size_t operator()(std::string_view s) const noexcept {
    return static_cast<std::size_t>(base::hash_bytes(s.data(), s.size()));
  }
};

struct WrapperEq {
  using is_transparent = void;
  static std::string_view view(const ArcWrapper& w) noexcept { return w.text(); }
  static std::string_view view(std::string_view s) noexcept { return s; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    return view(a) == view(b);
  }
};

using Set = base::HashSet<ArcWrapper, WrapperHash, WrapperEq>;

struct StringSet {
  base::PoisonMutex mutex;
  Set set;
  // When the next sweep runs; only ever doubles. Guarded by `mutex`.
  std::size_t MAX_MET_CACHE_SIZE = 65536;
};

// Lives to the end of the process: blocks may be released by other statics'
// destructors after this one would have gone.
StringSet& STRING_SET() {
  static StringSet* s = new StringSet();
  return *s;
}

std::size_t capacity_of(const Set& set) noexcept {
  return static_cast<std::size_t>(static_cast<float>(set.bucket_count()) *
                                  set.max_load_factor());
}

void shrink_to_fit(Set& set) noexcept {
  // A failed shrink leaves a larger table, which is harmless.
  try {
    set.rehash(0);
  } catch (...) {
  }
}

constexpr std::uint64_t inline_word_of(std::string_view text) noexcept {
  std::uint64_t w = static_cast<std::uint64_t>(text.size()) * 16 + 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    w |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * (i + 1));
  }
  return w;
}

}  // namespace

InternedBlock get_or_init_internalized_string(std::string_view text) {
  StringSet& s = STRING_SET();
  auto guard = s.mutex.lock_or_panic("mutex");
  if (!s.set.empty()) {
    auto it = s.set.find(text);
    if (it != s.set.end()) return it->block;
  }
  InternedBlock block = InternedBlock::make(detail::InternedText{std::string(text)});
  s.set.insert(ArcWrapper{block});
  if (capacity_of(s.set) >= s.MAX_MET_CACHE_SIZE) {
    std::size_t removed = 0;
    for (auto it = s.set.begin(); it != s.set.end();) {
      if (it->block.use_count() <= 1) {
        it = s.set.erase(it);
        ++removed;
      } else {
        ++it;
      }
    }
    if (removed > s.set.size() / 2) shrink_to_fit(s.set);
    s.MAX_MET_CACHE_SIZE *= 2;
  }
  return block;
}

InternalStringData::InternalStringData(std::string_view text) {
  if (text.size() <= kMaxInline) {
    word_ = inline_word_of(text);
  } else {
    block_ = get_or_init_internalized_string(text);
    form_ = kInterned;
  }
}

std::string_view InternalStringData::as_str() const noexcept {
  if (form_ == kInterned) return block_->text;
  // Little-endian: the text starts at the word's second byte in memory.
  static_assert(std::endian::native == std::endian::little);
  const std::size_t len = static_cast<std::size_t>((word_ >> 4) & 0x0f);
  return std::string_view(reinterpret_cast<const char*>(&word_) + 1, len);
}

// Never throws: destructors run it. Taking the lock reports poisoning as a
// flag; a poisoned set is left alone (the next interning stops the program),
// and the only step that could fail, shrinking, gives up quietly.
void InternalStringData::release() noexcept {
  if (form_ != kInterned) return;
  StringSet& s = STRING_SET();
  try {
    auto guard = s.mutex.lock();
    if (!guard.poisoned() && block_.use_count() == 2) {
      s.set.erase(std::string_view(block_->text));
      const std::size_t cap = capacity_of(s.set);
      if (cap > 128 && s.set.size() < cap / 2) shrink_to_fit(s.set);
    }
  } catch (...) {
    // std::mutex::lock failing: the entry stays until the next sweep.
  }
  block_.reset();
  form_ = kInline;
  word_ = kEmptyWord;
}

std::uint64_t InternalString::hash_value() const noexcept {
  const std::string_view s = as_str();
  return base::hash_bytes(s.data(), s.size());
}

std::string InternalString::debug_string() const {
  std::string out = "InternalString(";
  base::append_debug_quoted(out, as_str());
  out.push_back(')');
  return out;
}

base::Result<InternalString, base::compact::Error> InternalString::decode_compact(
    base::compact::Reader& r) {
  using base::compact::Error;
  BASE_TRY(n, r.read_usize());
  if (n > r.remaining()) return base::Err(Error(Error::Kind::UnexpectedEnd));
  BASE_TRY(bytes, r.read_raw(static_cast<std::size_t>(n)));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!base::is_valid_utf8(text)) return base::Err(Error(Error::Kind::InvalidUtf8));
  return InternalString(text);
}

std::strong_ordering InternalString::compare_bytes(std::string_view a,
                                                   std::string_view b) noexcept {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  if (a.size() == b.size()) return std::strong_ordering::equal;
  return a.size() < b.size() ? std::strong_ordering::less : std::strong_ordering::greater;
}

std::size_t interned_set_len() {
  StringSet& s = STRING_SET();
  auto guard = s.mutex.lock_or_panic("mutex");
  return s.set.size();
}

bool interned_set_contains(std::string_view text) {
  StringSet& s = STRING_SET();
  auto guard = s.mutex.lock_or_panic("mutex");
  return s.set.find(text) != s.set.end();
}

}  // namespace mavo_common::internal_string
