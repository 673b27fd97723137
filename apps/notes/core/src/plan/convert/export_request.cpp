// The export request read in one pass: the outer objects go field by field
// straight into the request, and only the small values the typed readers
// need become JSON values. Each page's doc is stepped over and left as
// text, to be read when its page is written, over the last page's tree.
// The tree of the whole request, some megabytes for a section, is never
// built, and a section holds one page's tree at a time.
//
// The pass accepts only what the tree reader accepts and reads it to the
// same values; anything it is unsure of (bad syntax, a repeated key, a
// number out of range, a field of the wrong type) it declines, at the start
// or at the page, and the tree reader then answers with its own value or
// exact error text.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <optional>
#include <version>
#include <vector>

#include "base/limits.h"
#include "notes_core/plan/wire.h"

namespace notes_core::plan::convert::wire {

namespace {

// The bytes a string copies as they are: printable ASCII but the quote and
// the backslash.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// The bytes that open or close a container or a string.
constexpr auto kMarks = [] {
  std::array<bool, 256> marks{};
  for (char c : {'"', '{', '[', '}', ']'}) marks[static_cast<unsigned char>(c)] = true;
  return marks;
}();

// The bytes after which a number or a literal has surely ended.
constexpr auto kEnds = [] {
  std::array<bool, 256> ends{};
  for (char c : {',', '}', ']', ' ', '\n', '\r', '\t', '"', '{', '['}) ends[static_cast<unsigned char>(c)] = true;
  return ends;
}();

class Pass {
 public:
  // `depth`: the containers already open around `text`.
  explicit Pass(std::string_view text, std::size_t depth = 0)
      : p_(text.data()), end_(text.data() + text.size()), depth_(depth) {}

  bool at_end() {
    skip_ws();
    return p_ == end_;
  }
  const char* at() {
    skip_ws();
    return p_;
  }
  std::size_t depth() const { return depth_; }

  // Calls `member(key)` for each key of an object, the reader positioned
  // at its value.
  template <class F>
  bool members(F&& member) {
    if (!open('{')) return false;
    skip_ws();
    if (eat('}')) return close();
    std::string key;
    for (;;) {
      skip_ws();
      if (!string(key)) return false;
      skip_ws();
      if (!eat(':') || !member(key)) return false;
      skip_ws();
      if (eat(',')) continue;
      if (eat('}')) return close();
      return false;
    }
  }

  // Calls `field(i)` for the known field `known[i]`; a key given twice declines.
  template <std::size_t N, class F>
  bool object(const std::array<std::string_view, N>& known, F&& field) {
    std::array<bool, N> seen{};
    json unknown = json::object();
    return members([&](std::string& key) {
      std::size_t i = 0;
      while (i < N && known[i] != key) ++i;
      if (i < N) {
        if (seen[i]) return false;
        seen[i] = true;
        return field(i);
      }
      // Read for its syntax and repeats, then dropped as the typed readers drop it.
      json v;
      return value(v) && unknown.get_ref<json::object_t&>().emplace(std::move(key), std::move(v)).second;
    });
  }

  // Calls `element()` for each element of an array.
  template <class F>
  bool array(F&& element) {
    if (!open('[')) return false;
    skip_ws();
    if (eat(']')) return close();
    for (;;) {
      if (!element()) return false;
      skip_ws();
      if (eat(',')) continue;
      if (eat(']')) return close();
      return false;
    }
  }

  // Steps over one value, finding only where it ends: strings and brackets
  // are matched, nothing else is looked at. What it steps over must later
  // pass `value`, which reads the full grammar; so a bad value found here
  // fails there, and a wrong end fails there or in what follows.
  bool skip() {
    skip_ws();
    if (p_ == end_) return false;
    if (*p_ != '{' && *p_ != '[') {
      if (*p_ == '"') return skip_string();
      while (p_ != end_ && !kEnds[static_cast<unsigned char>(*p_)]) ++p_;
      return true;
    }
    std::size_t open = 0;
    while (p_ != end_) {
      while (p_ != end_ && !kMarks[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_) break;
      char c = *p_;
      if (c == '"') {
        if (!skip_string()) return false;
        continue;
      }
      ++p_;
      if (c == '{' || c == '[') {
        ++open;
      } else if ((c == '}' || c == ']') && --open == 0) {
        return true;
      }
    }
    return false;
  }

  // One value, read into what `out` already holds: containers, map entries
  // and strings are kept where the new value has them, so a page read over
  // the last one allocates little.
  bool value(json& out) {
    skip_ws();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': {
        if (!out.is_object()) out = json::object();
        auto& obj = out.get_ref<json::object_t&>();
        auto& kept = level(kept_);
        kept.clear();
        if (!members([&](std::string& key) {
              auto it = find(obj, key);
              if (it == obj.end()) it = obj.emplace(std::move(key), json()).first;
              kept.push_back(&it->second);
              return value(it->second);
            })) {
          return false;
        }
        return settle(obj, kept);
      }
      case '[': {
        if (!out.is_array()) out = json::array();
        auto& items = out.get_ref<json::array_t&>();
        std::size_t n = 0;
        if (!array([&] {
              if (n == items.size()) items.emplace_back();
              return value(items[n++]);
            })) {
          return false;
        }
        items.resize(n);
        return true;
      }
      case '"':
        if (!out.is_string()) out = std::string();
        return string(out.get_ref<std::string&>());
      case 't': return literal("true", json(true), out);
      case 'f': return literal("false", json(false), out);
      case 'n': return literal("null", json(nullptr), out);
      default: return number(out);
    }
  }

  bool string(std::string& out) {
    out.clear();
    if (!eat('"')) return false;
    for (;;) {
      const char* run = p_;
      plain_run();
      out.append(run, p_);
      if (p_ == end_) return false;
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!utf8(out)) return false;
      } else if (!escape(out)) {
        return false;
      }
    }
  }

 private:
  // Past the bytes a string copies as they are, eight at a time while none
  // of the eight is a control, a quote, a backslash or above ASCII.
  void plain_run() {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto has_zero = [&](std::uint64_t v) { return (v - ones) & ~v & highs; };
    while (end_ - p_ >= 8) {
      std::uint64_t x = 0;
      std::memcpy(&x, p_, 8);
      if (((x - ones * 0x20) & ~x & highs) | (x & highs) | has_zero(x ^ (ones * '"')) | has_zero(x ^ (ones * '\\'))) {
        break;
      }
      p_ += 8;
    }
    while (p_ != end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
  }

  // A few entries are found faster in order, most by their length alone,
  // the short keys byte by byte rather than through a library call.
  static json::object_t::iterator find(json::object_t& obj, const std::string& key) {
    if (obj.size() > 4) return obj.find(key);
    auto same = [&key](const std::string& k) {
      if (k.size() != key.size()) return false;
      for (std::size_t i = 0; i < k.size(); ++i) {
        if (k[i] != key[i]) return false;
      }
      return true;
    };
    auto it = obj.begin();
    while (it != obj.end() && !same(it->first)) ++it;
    return it;
  }

  // This depth's entry in a per-depth scratch list; a deque, so that a
  // deeper level never moves a shallower one's entry.
  template <class T>
  T& level(std::deque<T>& lists) {
    if (lists.size() <= depth_ + 1) lists.resize(depth_ + 2);
    return lists[depth_ + 1];
  }

  // After an object is read: `kept` holds each member read, by where it is
  // in `obj`. A member read twice is a repeated key; members left from what
  // `obj` held before go.
  static bool settle(json::object_t& obj, std::vector<const json*>& kept) {
    if (kept.size() <= 8) {
      for (std::size_t i = 1; i < kept.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          if (kept[i] == kept[j]) return false;
        }
      }
      if (kept.size() == obj.size()) return true;
    }
    std::sort(kept.begin(), kept.end(), std::less<>());
    if (std::adjacent_find(kept.begin(), kept.end()) != kept.end()) return false;
    if (kept.size() == obj.size()) return true;
    for (auto it = obj.begin(); it != obj.end();) {
      it = std::binary_search(kept.begin(), kept.end(), &it->second, std::less<>()) ? std::next(it) : obj.erase(it);
    }
    return true;
  }

  // A quote ends the string unless an odd run of backslashes comes before it.
  bool skip_string() {
    const char* start = ++p_;
    for (;;) {
      const void* q = std::memchr(p_, '"', static_cast<std::size_t>(end_ - p_));
      if (!q) return false;
      const char* quote = static_cast<const char*>(q);
      const char* b = quote;
      while (b != start && b[-1] == '\\') --b;
      p_ = quote + 1;
      if ((quote - b) % 2 == 0) return true;
    }
  }

  bool eat(char c) {
    if (p_ != end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // The tree reader's bound: at most kMaxNestingDepth open containers.
  bool open(char c) {
    skip_ws();
    if (depth_ >= base::kMaxNestingDepth || !eat(c)) return false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  bool literal(std::string_view word, json v, json& out) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    out = std::move(v);
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // JSON's number grammar; integers that fit are unsigned unless negative,
  // as the tree reader makes them. Overflow declines.
  bool number(json& out) {
    const char* start = p_;
    bool negative = eat('-');
    if (p_ == end_ || !digit(*p_)) return false;
    if (!eat('0')) {
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    bool integer = true;
    if (eat('.')) {
      integer = false;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (!eat('+')) eat('-');
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (integer && negative) {
      std::int64_t n = 0;
      auto r = std::from_chars(start, p_, n);
      if (r.ec != std::errc() || r.ptr != p_) return false;
      out = json(static_cast<json::number_integer_t>(n));
    } else if (integer) {
      std::uint64_t n = 0;
      auto r = std::from_chars(start, p_, n);
      if (r.ec != std::errc() || r.ptr != p_) return false;
      out = json(static_cast<json::number_unsigned_t>(n));
    } else {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
      double d = 0;
      auto r = std::from_chars(start, p_, d);
      if (r.ec != std::errc() || r.ptr != p_ || !std::isfinite(d)) return false;
      out = json(d);
#else
      // No exact text-to-double here without the locale; the tree reader has one.
      return false;
#endif
    }
    return true;
  }

  static bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

  // One well-formed UTF-8 sequence, copied as it is.
  bool utf8(std::string& out) {
    auto at = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
    std::ptrdiff_t left = end_ - p_;
    unsigned char c = at(0);
    std::ptrdiff_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (in(c, 0xC2, 0xDF)) {
      n = 2;
    } else if (in(c, 0xE0, 0xEF)) {
      n = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (in(c, 0xF0, 0xF4)) {
      n = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (left < n || !in(at(1), lo, hi)) return false;
    for (std::ptrdiff_t i = 2; i < n; ++i) {
      if (!in(at(i), 0x80, 0xBF)) return false;
    }
    out.append(p_, p_ + n);
    p_ += n;
    return true;
  }

  bool hex4(std::uint32_t& u) {
    if (end_ - p_ < 4) return false;
    u = 0;
    for (int i = 0; i < 4; ++i) {
      char c = *p_++;
      u <<= 4;
      if (digit(c)) {
        u |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        u |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        u |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  bool escape(std::string& out) {
    ++p_;
    if (p_ == end_) return false;
    char c = *p_++;
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    std::uint32_t u = 0;
    if (!hex4(u)) return false;
    if (u >= 0xDC00 && u <= 0xDFFF) return false;
    if (u >= 0xD800 && u <= 0xDBFF) {
      std::uint32_t low = 0;
      if (!eat('\\') || !eat('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    }
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (u >> 18));
      out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
    return true;
  }

  const char* p_;
  const char* end_;
  std::size_t depth_ = 0;
  std::deque<std::vector<const json*>> kept_;
};

// A page: its small fields through the typed page reader, its doc stepped over.
bool read_page(Pass& in, std::vector<ExportPageText>& pages) {
  static constexpr std::array<std::string_view, 3> kFields = {"doc", "title", "level"};
  json meta = json::object();
  std::string_view doc;
  std::size_t depth = 0;
  bool has_doc = false;
  bool ok = in.object(kFields, [&](std::size_t i) {
    if (i > 0) return in.value(meta[std::string(kFields[i])]);
    depth = in.depth();
    const char* start = in.at();
    has_doc = in.skip();
    doc = std::string_view(start, static_cast<std::size_t>(in.at() - start));
    return has_doc;
  });
  if (!ok || !has_doc) return false;
  meta["doc"] = nullptr;
  auto page = read_export_source_page_value(meta);
  if (!page) return false;
  pages.push_back({std::move(page->title), page->level, doc, depth});
  return true;
}

// A doc's tree, read over what `doc` holds; false where the one pass declines.
bool build_doc(const ExportPageText& page, json& doc) {
  Pass in(page.doc, page.depth);
  return in.value(doc) && in.at_end();
}

bool read_source(Pass& in, ExportSource& out, std::vector<ExportPageText>& pages) {
  static constexpr std::array<std::string_view, 6> kFields = {"pages", "section", "title", "titles", "tags", "blobs"};
  json rest = json::object();
  bool has_pages = false;
  bool ok = in.object(kFields, [&](std::size_t i) {
    if (i == 0) return has_pages = in.array([&] { return read_page(in, pages); });
    return in.value(rest[std::string(kFields[i])]);
  });
  if (!ok || !has_pages) return false;
  rest["pages"] = json::array();
  auto source = take_export_source_value(rest);
  if (!source) return false;
  out = std::move(*source);
  return true;
}

}  // namespace

std::optional<DeferredExportRequest> read_export_request_deferred(std::string_view text) {
  static constexpr std::array<std::string_view, 2> kFields = {"format", "source"};
  Pass in(text);
  DeferredExportRequest r;
  bool has_format = false, has_source = false;
  bool ok = in.object(kFields, [&](std::size_t i) {
    if (i == 1) return has_source = read_source(in, r.source, r.pages);
    json v;
    if (!in.value(v)) return false;
    auto f = notes_convert::read_export_format_value(v);
    if (!f) return false;
    r.format = *f;
    return has_format = true;
  });
  if (!ok || !has_format || !has_source || !in.at_end()) return std::nullopt;
  return r;
}

std::optional<ExportRequest> read_export_request_direct(std::string_view text) {
  auto deferred = read_export_request_deferred(text);
  if (!deferred) return std::nullopt;
  ExportRequest r{deferred->format, std::move(deferred->source)};
  r.source.pages.reserve(deferred->pages.size());
  for (ExportPageText& p : deferred->pages) {
    r.source.pages.push_back({std::move(p.title), json(), p.level});
    if (!build_doc(p, r.source.pages.back().doc)) return std::nullopt;
  }
  return r;
}

const notes_convert::ExportPage& DeferredPages::page(std::size_t i) {
  if (i != at_) {
    at_ = SIZE_MAX;
    if (!build_doc(pages_[i], current_.doc)) throw PageDeclined{};
    current_.title = pages_[i].title;
    current_.level = pages_[i].level;
    at_ = i;
  }
  return current_;
}

}  // namespace notes_core::plan::convert::wire
