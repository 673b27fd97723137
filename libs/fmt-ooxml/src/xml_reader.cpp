/*
 * Splits XML into events, one per call, and decodes text and attribute values for callers.
 * Reader::next returns character data itself and hands what starts with '<' to markup, which moves
 * pos_ past one construct and keeps open_, the names of the open elements, in step with the tags.
 * Events carry views of the raw input, so the input must outlive them, and references stay
 * undecoded until decode_text or normalize_attribute is called. Attributes are likewise split only
 * on request, through next_attribute.
 */
#include "fmt_ooxml/xml_reader.h"

#include <fmt/format.h>

#include "base/hash_map.h"
#include "text.h"

namespace fmt_ooxml::xml {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_quote(char c) { return c == '"' || c == '\''; }

// A tag name as shown in an error text: long names are cut short.
std::string shown(std::string_view name) {
  constexpr std::size_t kMax = 100;
  if (name.size() <= kMax) return text::utf8_lossy(name);
  // The cut can fall inside a UTF-8 sequence; utf8_lossy then replaces the broken tail, so the
  // message stays valid.
  return text::utf8_lossy(name.substr(0, kMax)) + "...";
}

}  // namespace

// ---- attributes ----

bool StartTag::next_attribute(std::size_t& pos, RawAttribute& out) const {
  // Returning true with ok unset means that something stood here but was not a readable
  // name="value" pair; callers must test ok. Each true result moves pos forward, so loops over
  // this end, and a bad attribute does not hide later ones: for a b="1" the first call yields a
  // without ok, the second yields b.
  std::string_view s = attrs_;
  while (pos < s.size() && is_space(s[pos])) ++pos;
  if (pos >= s.size()) return false;
  out = RawAttribute{};
  // Skips an unreadable token up to the next white space outside quotes.
  auto skip_junk = [&] {
    char q = 0;
    while (pos < s.size()) {
      char c = s[pos];
      if (q) {
        if (c == q) q = 0;
      } else if (is_quote(c)) {
        q = c;
      } else if (is_space(c)) {
        break;
      }
      ++pos;
    }
  };
  std::size_t name_start = pos;
  while (pos < s.size() && !is_space(s[pos]) && s[pos] != '=' && !is_quote(s[pos])) ++pos;
  out.name = s.substr(name_start, pos - name_start);
  // The token starts with '=' or a quote. Skipping with quotes tracked passes over ="x y" as one
  // piece instead of reading y as a name.
  if (out.name.empty()) {
    skip_junk();
    return true;
  }
  std::size_t after_name = pos;
  while (pos < s.size() && is_space(s[pos])) ++pos;
  if (pos >= s.size() || s[pos] != '=') {
    // A name without a value; what follows is read as the next attribute.
    pos = after_name;
    return true;
  }
  ++pos;
  while (pos < s.size() && is_space(s[pos])) ++pos;
  // An unquoted value is dropped up to the next white space, so a=1 b="2" still yields b.
  if (pos >= s.size() || !is_quote(s[pos])) {
    skip_junk();
    return true;
  }
  char q = s[pos++];
  std::size_t close = s.find(q, pos);
  // Without a closing quote there is no telling where the next attribute starts, so the rest is
  // given up.
  if (close == std::string_view::npos) {
    pos = s.size();
    return true;
  }
  out.value = s.substr(pos, close - pos);
  out.ok = true;
  pos = close + 1;
  return true;
}

// With check_duplicates, the first readable attribute of a name wins. Later ones stay in the list
// with ok cleared, so the result still has an entry for each token.
boost::container::small_vector<RawAttribute, 8> StartTag::attributes(bool check_duplicates) const {
  boost::container::small_vector<RawAttribute, 8> out;
  std::size_t pos = 0;
  RawAttribute a;
  // Linear search is enough for ordinary tags; a set takes over for long ones.
  constexpr std::size_t kLinear = 32;
  std::optional<base::HashSet<std::string_view>> seen;
  while (next_attribute(pos, a)) {
    // Unreadable attributes do not claim their name: after a bare a, a later a="1" is still
    // accepted.
    if (check_duplicates && a.ok) {
      bool dup = false;
      if (out.size() < kLinear) {
        for (const auto& b : out) {
          if (b.ok && b.name == a.name) {
            dup = true;
            break;
          }
        }
      } else {
        // Built once 32 entries are stored, and seeded with their readable names so that earlier
        // attributes still count. From then on the one insert both tests and records a name.
        if (!seen) {
          seen.emplace();
          for (const auto& b : out) {
            if (b.ok) seen->insert(b.name);
          }
        }
        dup = !seen->insert(a.name).second;
      }
      if (dup) a.ok = false;
    }
    out.push_back(a);
  }
  return out;
}

// ---- references and character data ----

std::optional<std::uint32_t> resolve_reference(std::string_view body) {
  // Takes the text between '&' and ';'. Only the five predefined names and numeric forms resolve,
  // so an entity declared in a document type yields nothing. For "#x41" the digits give 4, then 4
  // * 16 + 1 = 65, the letter A.
  if (body == "lt") return '<';
  if (body == "gt") return '>';
  if (body == "amp") return '&';
  if (body == "apos") return '\'';
  if (body == "quot") return '"';
  if (body.size() < 2 || body[0] != '#') return std::nullopt;
  std::uint32_t base = 10;
  std::size_t i = 1;
  if (body[1] == 'x') {
    base = 16;
    i = 2;
  }
  // Refuses "#x", which has no digits.
  if (i >= body.size()) return std::nullopt;
  std::uint32_t v = 0;
  for (; i < body.size(); ++i) {
    char c = body[i];
    std::uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    v = v * base + d;
    // Checking after each digit also prevents overflow: v is at most 0x10FFFF before a step, so
    // the next value stays below 0x1100000.
    if (v > 0x10FFFF) return std::nullopt;
  }
  // Surrogates and zero are not XML characters, and surrogates have no valid UTF-8 form.
  if (v == 0 || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return v;
}

namespace {

// Finds the ';' closing the reference that starts after `amp`; npos when the
// reference is not terminated before white space, markup or the end.
std::size_t reference_end(std::string_view s, std::size_t amp) {
  for (std::size_t i = amp + 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == ';') return i;
    // Stopping here keeps the bare ampersand in "a & b;" from pairing with a later semicolon.
    if (is_space(c) || c == '<' || c == '&') return std::string_view::npos;
  }
  return std::string_view::npos;
}

}  // namespace

// Turns CR LF and a lone CR into one line feed each, and leaves references alone, as CDATA content
// needs.
std::string normalize_line_ends(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\r') {
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      out.push_back('\n');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

base::Result<std::string, std::string> decode_text(std::string_view raw) {
  // Checking everything first allows the byte-wise loop below: in valid UTF-8 the bytes of '&' and
  // CR never occur inside a longer sequence.
  if (std::size_t bad = text::invalid_utf8_at(raw); bad != std::string_view::npos) {
    return base::Err(std::string("invalid UTF-8 in text"));
  }
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    // Only a literal CR is converted. One written as "&#13;" goes through the reference branch and
    // stays a CR.
    if (c == '\r') {
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      out.push_back('\n');
    } else if (c == '&') {
      std::size_t end = reference_end(raw, i);
      if (end == std::string_view::npos) {
        return base::Err(std::string("unterminated character or entity reference"));
      }
      // A terminated reference that does not resolve is left out, so "a&foo;b" gives "ab";
      // normalize_attribute refuses the whole value instead.
      if (auto cp = resolve_reference(raw.substr(i + 1, end - i - 1))) {
        text::append_utf8(out, *cp);
      }
      // Leaves i on the ';', which the loop's own increment then passes.
      i = end;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Returns nothing for invalid UTF-8 and for an unterminated or unknown reference. Literal tabs and
// line breaks become spaces, with CR LF giving one, but "&#10;" comes out as a real line feed
// because resolved characters are appended unchanged.
std::optional<std::string> normalize_attribute(std::string_view raw) {
  if (text::invalid_utf8_at(raw) != std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\r') {
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      out.push_back(' ');
    } else if (c == '\t' || c == '\n') {
      out.push_back(' ');
    } else if (c == '&') {
      std::size_t end = reference_end(raw, i);
      if (end == std::string_view::npos) return std::nullopt;
      auto cp = resolve_reference(raw.substr(i + 1, end - i - 1));
      if (!cp) return std::nullopt;
      text::append_utf8(out, *cp);
      i = end;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The prefix is ignored, so r:Id answers to "Id". The first readable match decides: if its value
// cannot be normalised, the result is empty and later attributes are not tried.
std::optional<std::string> attr_local(const StartTag& tag, std::string_view local) {
  std::size_t pos = 0;
  RawAttribute a;
  while (tag.next_attribute(pos, a)) {
    if (!a.ok || text::local_part(a.name) != local) continue;
    return normalize_attribute(a.value);
  }
  return std::nullopt;
}

// ---- the reader ----

Reader::Reader(std::string_view input, std::size_t max_depth)
    : in_(input), max_depth_(max_depth) {
  // Skips a UTF-8 byte order mark. Offsets in error messages still count its three bytes.
  if (in_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

ReaderError Reader::syntax(std::string message, std::size_t at) const {
  return ReaderError{ReaderError::Kind::Syntax, fmt::format("{} at byte {}", message, at)};
}

base::Result<Event, ReaderError> Reader::next() {
  // A failed markup call leaves pos_ on the bad construct; the flag makes later calls report an
  // error instead of trying it again.
  if (failed_) return base::Err(syntax("reading after an error", pos_));
  if (pos_ >= in_.size()) return Event{};
  if (in_[pos_] != '<') {
    std::size_t lt = in_.find('<', pos_);
    // Text runs to the next '<' or to the end of the input, and holds at least one byte because
    // the current one is not '<'.
    if (lt == std::string_view::npos) lt = in_.size();
    Event ev;
    ev.kind = EventKind::Text;
    ev.content = in_.substr(pos_, lt - pos_);
    pos_ = lt;
    return ev;
  }
  auto r = markup();
  if (!r) failed_ = true;
  return r;
}

// Chooses the construct by the character after '<'. pos_ changes only on success, and most errors
// report start, so an unclosed construct is located by where it begins.
base::Result<Event, ReaderError> Reader::markup() {
  const std::size_t start = pos_;
  const std::string_view s = in_;
  if (start + 1 >= s.size()) return base::Err(syntax("unexpected end of input inside a tag", start));
  Event ev;
  char c = s[start + 1];
  if (c == '?') {
    std::size_t end = s.find("?>", start + 2);
    if (end == std::string_view::npos) {
      return base::Err(syntax("unexpected end of input inside a processing instruction", start));
    }
    ev.content = s.substr(start + 2, end - start - 2);
    // The target must be exactly "xml": "xml-stylesheet" is an ordinary processing instruction.
    bool decl = ev.content.substr(0, 3) == "xml" &&
                (ev.content.size() == 3 || is_space(ev.content[3]));
    ev.kind = decl ? EventKind::Decl : EventKind::PI;
    pos_ = end + 2;
    return ev;
  }
  if (c == '!') {
    std::string_view rest = s.substr(start);
    // A section whose content runs to the first `close`, which cannot be escaped.
    auto section = [&](std::string_view open, std::string_view close, EventKind kind,
                       std::string_view what) -> base::Result<Event, ReaderError> {
      // Searching behind the opening mark keeps "<!-->" from being closed by its own dashes.
      const std::size_t from = start + open.size();
      std::size_t end = s.find(close, from);
      if (end == std::string_view::npos) {
        return base::Err(syntax("unexpected end of input inside " + std::string(what), start));
      }
      ev.kind = kind;
      ev.content = s.substr(from, end - from);
      pos_ = end + close.size();
      return ev;
    };
    if (rest.substr(0, 4) == "<!--") return section("<!--", "-->", EventKind::Comment, "a comment");
    if (rest.substr(0, 9) == "<![CDATA[") {
      return section("<![CDATA[", "]]>", EventKind::CData, "a CDATA section");
    }
    if (text::ascii_iequals(rest.substr(0, 9), "<!DOCTYPE")) {
      // Ends at the first '>' outside quotes and outside the internal subset.
      char q = 0;
      // In <!DOCTYPE a [<!ENTITY b "c>">]> the first '>' is hidden by quotes and the second by
      // depth 1; the ']' brings depth back to 0, so the last one ends the declaration. Nothing
      // declared inside is interpreted.
      std::size_t depth = 0;
      for (std::size_t i = start + 9; i < s.size(); ++i) {
        char d = s[i];
        if (q) {
          if (d == q) q = 0;
        } else if (is_quote(d)) {
          q = d;
        } else if (d == '[') {
          ++depth;
        } else if (d == ']') {
          if (depth > 0) --depth;
        } else if (d == '>' && depth == 0) {
          ev.kind = EventKind::DocType;
          ev.content = s.substr(start + 9, i - start - 9);
          pos_ = i + 1;
          return ev;
        }
      }
      return base::Err(syntax("unexpected end of input inside a document type declaration", start));
    }
    return base::Err(syntax("unknown markup after '<!'", start));
  }
  if (c == '/') {
    std::size_t i = start + 2;
    while (i < s.size() && !is_space(s[i]) && s[i] != '>') ++i;
    std::string_view name = s.substr(start + 2, i - start - 2);
    while (i < s.size() && is_space(s[i])) ++i;
    if (i >= s.size()) return base::Err(syntax("unexpected end of input inside an end tag", start));
    // White space may follow the name but not precede it, so "</ a>" has an empty name and fails.
    if (s[i] != '>' || name.empty()) return base::Err(syntax("malformed end tag", start));
    if (open_.empty()) {
      return base::Err(syntax(fmt::format("unexpected end tag </{}>", shown(name)), start));
    }
    // Compares names as written, prefix included, so </b:x> does not close <a:x>.
    if (open_.back() != name) {
      return base::Err(syntax(fmt::format("end tag </{}> does not match start tag <{}>",
                                          shown(name), shown(open_.back())),
                              start));
    }
    open_.pop_back();
    ev.kind = EventKind::End;
    ev.name = name;
    pos_ = i + 1;
    return ev;
  }
  // A start or empty-element tag.
  std::size_t i = start + 1;
  // Stopping at '/' gives "<a/>" the name a and leaves the slash in the body, where it is tested
  // below.
  while (i < s.size() && !is_space(s[i]) && s[i] != '/' && s[i] != '>' && s[i] != '<' &&
         !is_quote(s[i])) {
    ++i;
  }
  std::string_view name = s.substr(start + 1, i - start - 1);
  if (name.empty()) return base::Err(syntax("missing tag name", start));
  std::size_t body_start = i;
  char q = 0;
  for (; i < s.size(); ++i) {
    char d = s[i];
    // Inside quotes a '>' belongs to the value, so <a b="x>y"> is one tag.
    if (q) {
      if (d == q) q = 0;
    } else if (is_quote(d)) {
      q = d;
    } else if (d == '>') {
      break;
    } else if (d == '<') {
      return base::Err(syntax("'<' inside a tag", i));
    }
  }
  if (i >= s.size()) return base::Err(syntax("unexpected end of input inside a tag", start));
  std::string_view body = s.substr(body_start, i - body_start);
  bool empty = !body.empty() && body.back() == '/';
  // The slash is cut off so that it is not read as an attribute.
  if (empty) body.remove_suffix(1);
  // An empty element counts as a level too: with a limit of 2, <a><b/></a> passes and
  // <a><b><c/></b></a> fails at c. The separate kind lets callers report a limit instead of bad
  // syntax.
  if (open_.size() + 1 > max_depth_) {
    return base::Err(ReaderError{ReaderError::Kind::TooDeep,
                                 fmt::format("elements nest deeper than {} levels", max_depth_)});
  }
  ev.kind = empty ? EventKind::Empty : EventKind::Start;
  ev.tag = StartTag(name, body);
  // An empty element gets no end event, so pushing its name would make the next end tag mismatch.
  if (!empty) open_.push_back(name);
  pos_ = i + 1;
  return ev;
}

}  // namespace fmt_ooxml::xml
