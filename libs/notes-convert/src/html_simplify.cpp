// A small scanner that rewrites HTML the tree builder gave up on into a
// simpler form of the same content. It follows the tokenizer's rules for
// tags, comments and raw text closely enough that what it removes is always
// a whole tag the tokenizer would see, and copies everything else as it is.
#include <algorithm>
#include <optional>

#include "base/hash_map.h"
#include "notes_convert/html.h"

namespace notes_convert::html {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (auto n : names) {
    if (n == name) return true;
  }
  return false;
}

bool is_void(std::string_view n) {
  return one_of(n, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img",
                    "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

bool is_formatting(std::string_view n) {
  return one_of(n, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike",
                    "strong", "tt", "u"});
}

// Tags that sit inside a line; removing any other one leaves a line break so
// that the words on both sides stay apart.
bool is_phrasing(std::string_view n) {
  return is_formatting(n) || one_of(n, {"abbr", "bdi", "bdo", "cite", "data", "del", "dfn", "ins",
                                        "kbd", "label", "mark", "q", "rp", "rt", "ruby", "samp",
                                        "span", "sub", "sup", "time", "var", "wbr"});
}

// Levels a table part needs below it for its cells; with less room its text
// would be moved out in front of the table.
std::size_t room_for(std::string_view n) {
  if (n == "table") return 4;
  if (one_of(n, {"tbody", "thead", "tfoot"})) return 2;
  if (n == "tr") return 1;
  return 0;
}

enum class Raw { None, Script, Text, Rest };

Raw raw_kind(std::string_view n) {
  if (n == "script") return Raw::Script;
  if (one_of(n, {"style", "xmp", "iframe", "noembed", "noframes", "noscript", "textarea", "title"})) {
    return Raw::Text;
  }
  if (n == "plaintext") return Raw::Rest;
  return Raw::None;
}

bool word_at(std::string_view s, std::size_t pos, std::string_view word) {
  if (s.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(s[pos + i]) != word[i]) return false;
  }
  return true;
}

// "<name" or "</name" (after `lead` characters) followed by a space, "/" or ">".
bool tag_at(std::string_view s, std::size_t pos, std::size_t lead, std::string_view name) {
  std::size_t end = pos + lead + name.size();
  if (end >= s.size() || !word_at(s, pos + lead, name)) return false;
  return is_space(s[end]) || s[end] == '/' || s[end] == '>';
}

bool end_tag_at(std::string_view s, std::size_t pos, std::string_view name) {
  return s.compare(pos, 2, "</") == 0 && tag_at(s, pos, 2, name);
}

// Where a script's body ends, through its escaped and double-escaped states.
std::size_t script_end(std::string_view s, std::size_t pos) {
  enum class St { Data, Escaped, Double } st = St::Data;
  int dashes = 0;
  for (std::size_t i = pos; i < s.size(); ++i) {
    char c = s[i];
    if (st == St::Data) {
      if (c != '<') continue;
      if (end_tag_at(s, i, "script")) return i;
      if (s.compare(i, 4, "<!--") == 0) {
        st = St::Escaped;
        dashes = 2;
        i += 3;
      }
      continue;
    }
    if (c == '-') {
      ++dashes;
      continue;
    }
    if (c == '>' && dashes >= 2) {
      st = St::Data;
      dashes = 0;
      continue;
    }
    dashes = 0;
    if (c != '<') continue;
    if (st == St::Escaped) {
      if (end_tag_at(s, i, "script")) return i;
      if (tag_at(s, i, 1, "script")) {
        st = St::Double;
        i += 6;
      }
    } else if (end_tag_at(s, i, "script")) {
      st = St::Escaped;
      i += 7;
    }
  }
  return s.size();
}

std::size_t raw_end(std::string_view s, std::size_t pos, std::string_view name, Raw kind) {
  if (kind == Raw::Script) return script_end(s, pos);
  if (kind == Raw::Rest) return s.size();
  for (std::size_t i = s.find('<', pos); i != std::string_view::npos; i = s.find('<', i + 1)) {
    if (end_tag_at(s, i, name)) return i;
  }
  return s.size();
}

// Just past the "-->" or "--!>" that ends a comment; `pos` is at the opening
// dashes, which count, as in "<!-->".
std::size_t comment_end(std::string_view s, std::size_t pos) {
  for (std::size_t k = s.find("--", pos); k != std::string_view::npos; k = s.find("--", k + 1)) {
    if (k + 2 < s.size() && s[k + 2] == '>') return k + 3;
    if (s.compare(k + 2, 2, "!>") == 0) return k + 4;
  }
  return s.size();
}

struct Tag {
  std::size_t end = 0;  // just past the ">"
  std::string name;
  bool closing = false;
  bool self_closing = false;
  std::size_t attrs = 0;
};

// The tag at `pos` ("<" and a letter, or "</" and a letter); none when the
// input ends inside it, where the tokenizer drops it as well.
std::optional<Tag> read_tag(std::string_view s, std::size_t pos) {
  Tag t;
  std::size_t i = pos + 1;
  if (s[i] == '/') {
    t.closing = true;
    ++i;
  }
  while (i < s.size() && !is_space(s[i]) && s[i] != '/' && s[i] != '>') t.name += lower(s[i++]);
  auto skip_space = [&] {
    while (i < s.size() && is_space(s[i])) ++i;
  };
  while (i < s.size()) {
    skip_space();
    if (i >= s.size()) break;
    if (s[i] == '>') {
      t.end = i + 1;
      return t;
    }
    if (s[i] == '/') {
      ++i;
      t.self_closing = i < s.size() && s[i] == '>';
      continue;
    }
    // A name: its first character may be "=".
    ++t.attrs;
    ++i;
    while (i < s.size() && !is_space(s[i]) && s[i] != '/' && s[i] != '>' && s[i] != '=') ++i;
    skip_space();
    if (i >= s.size() || s[i] != '=') continue;
    ++i;
    skip_space();
    if (i >= s.size()) break;
    if (s[i] == '"' || s[i] == '\'') {
      std::size_t close = s.find(s[i], i + 1);
      if (close == std::string_view::npos) break;
      i = close + 1;
    } else {
      while (i < s.size() && !is_space(s[i]) && s[i] != '>') ++i;
    }
  }
  return std::nullopt;
}

class Simplifier {
 public:
  Simplifier(std::string_view s, const SimplifyOptions& o) : s_(s), o_(o) { out_.reserve(s.size()); }

  std::string run() {
    while (i_ < s_.size()) {
      if (s_[i_] != '<') {
        std::size_t next = std::min(s_.find('<', i_), s_.size());
        if (!skipping()) out_.append(s_, i_, next - i_);
        i_ = next;
      } else if (s_.compare(i_, 4, "<!--") == 0) {
        markup(comment_end(s_, i_ + 2));
      } else if (i_ + 1 < s_.size() &&
                 (s_[i_ + 1] == '!' || s_[i_ + 1] == '?' ||
                  (s_[i_ + 1] == '/' && (i_ + 2 >= s_.size() || !is_alpha(s_[i_ + 2]))))) {
        std::size_t end = s_.find('>', i_ + 1);
        markup(end == std::string_view::npos ? s_.size() : end + 1);
      } else if (i_ + 1 < s_.size() &&
                 (is_alpha(s_[i_ + 1]) || (s_[i_ + 1] == '/' && is_alpha(s_[i_ + 2])))) {
        auto tag = read_tag(s_, i_);
        if (!tag) break;
        std::size_t start = i_;
        i_ = tag->end;
        if (tag->closing) {
          end_tag(*tag, start);
        } else {
          start_tag(*tag, start);
        }
      } else {
        // A "<" that opens nothing is text; spelt out, no removal can join it to a name.
        if (!skipping()) out_ += "&lt;";
        ++i_;
      }
    }
    return std::move(out_);
  }

 private:
  bool skipping() const { return skip_count_ > 0; }

  // Comments and declarations: kept when structure is kept.
  void markup(std::size_t end) {
    if (!o_.text_only) out_.append(s_, i_, end - i_);
    i_ = end;
  }

  void keep(const Tag& t, std::size_t start) {
    if (t.attrs > std::size_t(kMaxAttributes)) {
      out_ += t.closing ? "</" : "<";
      out_ += t.name;
      out_ += t.self_closing ? "/>" : ">";
    } else {
      out_.append(s_, start, t.end - start);
    }
  }

  void remove(std::string_view name) {
    if (!is_phrasing(name)) out_ += '\n';
  }

  // Copies a raw-text body, as it is or spelt out as text.
  void raw_body(const Tag& t, Raw kind, bool as_text) {
    std::size_t end = raw_end(s_, i_, t.name, kind);
    if (as_text) {
      for (std::size_t k = i_; k < end; ++k) {
        if (s_[k] == '<') {
          out_ += "&lt;";
        } else if (s_[k] == '&') {
          out_ += "&amp;";
        } else {
          out_ += s_[k];
        }
      }
    } else if (!o_.text_only) {
      out_.append(s_, i_, end - i_);
    }
    i_ = end;
  }

  void start_tag(const Tag& t, std::size_t start) {
    Raw kind = raw_kind(t.name);
    if (skipping()) {
      if (t.name == skip_name_ && !is_void(t.name)) ++skip_count_;
      if (kind != Raw::None) i_ = raw_end(s_, i_, t.name, kind);
      return;
    }
    bool dropped = is_dropped(t.name);
    if (o_.text_only) {
      if (dropped) {
        if (kind != Raw::None) {
          i_ = raw_end(s_, i_, t.name, kind);
        } else if (!is_void(t.name) && t.name != "head") {
          skip_name_ = t.name;
          skip_count_ = 1;
        }
      } else if (t.name == "br") {
        out_ += "<br>";
      } else {
        remove(t.name);
        if (kind != Raw::None) raw_body(t, kind, true);
      }
      return;
    }
    // Dropped elements keep their tags, so their content stays dropped.
    if (dropped) {
      keep(t, start);
      if (kind != Raw::None) {
        raw_body(t, kind, false);
      } else if (!is_void(t.name)) {
        push(t.name);
      }
      return;
    }
    if (o_.drop_formatting && is_formatting(t.name)) return;
    if (is_void(t.name)) {
      keep(t, start);
      return;
    }
    if (open_.size() + room_for(t.name) >= o_.max_depth) {
      ++removed_[t.name];
      remove(t.name);
      if (kind != Raw::None) raw_body(t, kind, true);
      return;
    }
    keep(t, start);
    push(t.name);
    if (kind != Raw::None) raw_body(t, kind, false);
  }

  void end_tag(const Tag& t, std::size_t start) {
    if (skipping()) {
      if (t.name == skip_name_) --skip_count_;
      return;
    }
    if (o_.text_only) {
      if (t.name == "br") {
        out_ += "<br>";
      } else {
        remove(t.name);
      }
      return;
    }
    if (o_.drop_formatting && is_formatting(t.name)) return;
    if (auto r = removed_.find(t.name); r != removed_.end() && r->second > 0) {
      --r.value();
      remove(t.name);
      return;
    }
    keep(t, start);
    auto k = kept_.find(t.name);
    if (k == kept_.end() || k->second == 0) return;
    while (!open_.empty()) {
      std::string top = std::move(open_.back());
      open_.pop_back();
      --kept_[top];
      if (top == t.name) break;
    }
  }

  void push(const std::string& name) {
    open_.push_back(name);
    ++kept_[name];
  }

  std::string_view s_;
  const SimplifyOptions& o_;
  std::string out_;
  std::size_t i_ = 0;
  std::vector<std::string> open_;
  base::HashMap<std::string, std::size_t> kept_, removed_;
  std::string skip_name_;
  std::size_t skip_count_ = 0;
};

}  // namespace

std::string simplify(std::string_view html, const SimplifyOptions& options) {
  return Simplifier(html, options).run();
}

}  // namespace notes_convert::html
