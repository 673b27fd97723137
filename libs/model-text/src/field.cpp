// Field instructions and table-of-contents switches: parsing and writing.
#include <limits>
#include <vector>

#include "model_text/block.h"
#include "model_text/inline.h"
#include "unicode/unicode.h"

namespace model_text {

namespace {

// Changes ASCII letters alone and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Whether a White_Space character starts at `pos`; `next` is the end of it.
bool white_at(std::string_view text, std::size_t pos, std::size_t& next) {
  // next_scalar moves `next` past one whole code point, so white space outside ASCII is recognised
  // too. Callers check that `pos` is inside the text first.
  next = pos;
  return unicode::is_white_space(unicode::next_scalar(text, next));
}

std::size_t skip_white(std::string_view text, std::size_t pos) {
  std::size_t next;
  while (pos < text.size() && white_at(text, pos, next)) pos = next;
  return pos;
}

// End of the run of non-white characters starting at `pos`.
std::size_t skip_word(std::string_view text, std::size_t pos) {
  std::size_t next;
  while (pos < text.size() && !white_at(text, pos, next)) pos = next;
  return pos;
}

// Splits at white space only and gives quotes no meaning: `\* "two words"` yields `\*`, `"two` and
// `words"`. The pieces are views, so the text must outlive them.
std::vector<std::string_view> pieces(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = skip_white(text, 0);
  while (pos < text.size()) {
    const std::size_t end = skip_word(text, pos);
    out.push_back(text.substr(pos, end - pos));
    pos = skip_white(text, end);
  }
  return out;
}

// An optional "+" and decimal digits, within the range of T.
template <class T>
std::optional<T> read_number(std::string_view text) {
  // A single sign is dropped: "+5" reads as 5, while "++5" and a lone "+" fail.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so v never exceeds the maximum of T before the next
    // multiplication and can't wrap in 64 bits for the 8 and 32 bit types read here. For uint8_t,
    // "256" passes at 25 and is refused at 256.
    if (v > std::numeric_limits<T>::max()) return std::nullopt;
  }
  return static_cast<T>(v);
}

}  // namespace

namespace inline_ {

// Splits off the first argument and returns it with everything after it, so that switches can be
// searched for in the remainder alone. `"My mark" \h` gives `My mark` and ` \h`.
std::optional<std::pair<std::string, std::string>> first_arg(std::string_view text) {
  std::size_t pos = skip_white(text, 0);
  if (pos >= text.size()) return std::nullopt;
  if (text[pos] == '"') {
    const std::size_t close = text.find('"', pos + 1);
    // An unclosed quote and an empty pair of quotes both count as having no argument.
    if (close == std::string_view::npos || close == pos + 1) return std::nullopt;
    return std::pair{std::string(text.substr(pos + 1, close - pos - 1)),
                     std::string(text.substr(close + 1))};
  }
  const std::size_t end = skip_word(text, pos);
  // A switch standing where the argument belongs means that the argument is missing.
  if (text[pos] == '\\') return std::nullopt;
  return std::pair{std::string(text.substr(pos, end - pos)), std::string(text.substr(end))};
}

// Ignores the case of the switch in the text but not that of `letter`, which must be passed in
// lower case. Only a piece of exactly a backslash and one character matches, so switches have to
// be set apart by white space.
bool has_switch(std::string_view text, char letter) {
  for (std::string_view p : pieces(text))
    if (p.size() == 2 && p[0] == '\\' && ascii_lower(p[1]) == letter) return true;
  return false;
}

// Compares the letter exactly, unlike has_switch. The value is the following piece with the quotes
// at both ends removed, and the first matching switch decides the result.
std::optional<std::string> switch_arg(std::string_view text, char letter) {
  const auto parts = pieces(text);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].size() == 2 && parts[i][0] == '\\' && parts[i][1] == letter) {
      if (i + 1 >= parts.size()) return std::nullopt;
      std::string_view arg = parts[i + 1];
      while (!arg.empty() && arg.front() == '"') arg.remove_prefix(1);
      while (!arg.empty() && arg.back() == '"') arg.remove_suffix(1);
      return std::string(arg);
    }
  }
  return std::nullopt;
}

// Reads the format given after `\@`. In quotes it may contain spaces, as in `\@ "d MMM yyyy"`;
// without quotes it ends at the first white space.
std::optional<std::string> picture(std::string_view text) {
  const std::size_t at = text.find("\\@");
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t pos = skip_white(text, at + 2);
  std::string_view result;
  if (pos < text.size() && text[pos] == '"') {
    const std::size_t close = text.find('"', pos + 1);
    // When the closing quote is missing, the rest of the text is taken as the picture.
    result = close == std::string_view::npos ? text.substr(pos + 1)
                                             : text.substr(pos + 1, close - pos - 1);
  } else {
    // With nothing after the switch, pos equals text.size(). substr accepts that position and
    // gives an empty view, which the check below turns into "no picture".
    result = text.substr(pos, skip_word(text, pos) - pos);
  }
  if (result.empty()) return std::nullopt;
  return std::string(result);
}

// Takes the first word as the field code and reads the rest according to it. An empty instruction,
// an unknown code or a missing required argument gives nullopt, which leaves the caller to handle
// the field as unrecognised.
std::optional<FieldKind> FieldKind::parse(std::string_view instruction) {
  const std::string_view text = unicode::trim(instruction);
  if (text.empty()) return std::nullopt;
  const std::size_t code_end = skip_word(text, 0);
  std::string code;
  // Upper-casing lets "page" and "Page" match as well.
  for (char c : text.substr(0, code_end)) code.push_back(ascii_upper(c));
  const std::string_view args = text.substr(code_end);

  // These fields need no argument, so they are settled before first_arg is asked for one. Whatever
  // follows the code is ignored here.
  if (code == "PAGE") return FieldKind(Page{});
  if (code == "NUMPAGES") return FieldKind(NumPages{});
  if (code == "FILENAME") return FieldKind(FileName{});
  if (code == "AUTHOR") return FieldKind(Author{});
  if (code == "TITLE") return FieldKind(Title{});
  if (code == "SUBJECT") return FieldKind(Subject{});
  if (code == "KEYWORDS") return FieldKind(Keywords{});
  if (code == "COMMENTS") return FieldKind(Comments{});
  if (code == "LASTSAVEDBY") return FieldKind(LastSavedBy{});
  if (code == "SECTIONPAGES") return FieldKind(SectionPages{});
  if (code == "DATE") return FieldKind(Date{picture(args)});
  if (code == "TIME") return FieldKind(Time{picture(args)});
  if (code == "SAVEDATE") return FieldKind(SaveDate{picture(args)});

  // From here on an argument is required: "REF" alone yields nullopt.
  const auto arg = first_arg(args);
  if (!arg) return std::nullopt;
  // A view into the string held by `arg`, which therefore has to stay alive until the return.
  // Searching here and not in `args` keeps the argument itself from being taken for a switch.
  const std::string_view rest = arg->second;
  if (code == "DOCPROPERTY") return FieldKind(DocProperty{arg->first});
  if (code == "REF")
    return FieldKind(Ref{arg->first, has_switch(rest, 'h'), has_switch(rest, 'n'),
                         has_switch(rest, 'r'), has_switch(rest, 'w'), has_switch(rest, 'p')});
  if (code == "PAGEREF") return FieldKind(PageRef{arg->first, has_switch(rest, 'h')});
  if (code == "NOTEREF")
    return FieldKind(NoteRef{arg->first, has_switch(rest, 'h'), has_switch(rest, 'f')});
  if (code == "STYLEREF")
    return FieldKind(StyleRef{arg->first, has_switch(rest, 'l'), has_switch(rest, 'n')});
  if (code == "SEQ") {
    Seq seq;
    seq.identifier = arg->first;
    if (const auto f = switch_arg(rest, '*')) {
      // The case of the name carries the meaning, so the comparison is exact: "roman" gives
      // lower-case numerals and "ROMAN" upper-case ones. Any other name leaves the default format
      // in place.
      if (*f == "alphabetic") seq.format = numbering::LevelKind::LowerLetter;
      else if (*f == "ALPHABETIC") seq.format = numbering::LevelKind::UpperLetter;
      else if (*f == "roman") seq.format = numbering::LevelKind::LowerRoman;
      else if (*f == "ROMAN") seq.format = numbering::LevelKind::UpperRoman;
    }
    if (const auto r = switch_arg(rest, 'r')) seq.restart = read_number<std::uint32_t>(*r);
    // A value that is not a number or doesn't fit leaves the field unset: `\s 2` gives level 2,
    // `\s 300` exceeds uint8_t and gives none.
    if (const auto s = switch_arg(rest, 's')) seq.level = read_number<std::uint8_t>(*s);
    seq.repeat = has_switch(rest, 'c');
    seq.hidden = has_switch(rest, 'h');
    return FieldKind(std::move(seq));
  }
  return std::nullopt;
}

std::string FieldKind::instruction() const {
  // One overload per alternative. std::visit must be able to call the writer with each of them, so
  // a new field kind that no overload accepts fails to compile instead of being written as
  // nothing.
  struct Writer {
    std::string operator()(const Page&) const { return "PAGE"; }
    std::string operator()(const NumPages&) const { return "NUMPAGES"; }
    std::string operator()(const FileName&) const { return "FILENAME"; }
    std::string operator()(const Author&) const { return "AUTHOR"; }
    std::string operator()(const Title&) const { return "TITLE"; }
    std::string operator()(const Subject&) const { return "SUBJECT"; }
    std::string operator()(const Keywords&) const { return "KEYWORDS"; }
    std::string operator()(const Comments&) const { return "COMMENTS"; }
    std::string operator()(const LastSavedBy&) const { return "LASTSAVEDBY"; }
    std::string operator()(const SectionPages&) const { return "SECTIONPAGES"; }
    static std::string dated(const char* code, const std::optional<std::string>& pic) {
      std::string out = code;
      // The picture goes in quotes because it may contain spaces. With `yyyy` a Date becomes `DATE
      // \@ "yyyy"`, which picture() reads back.
      if (pic) out += " \\@ \"" + *pic + "\"";
      return out;
    }
    std::string operator()(const Date& d) const { return dated("DATE", d.picture); }
    std::string operator()(const Time& d) const { return dated("TIME", d.picture); }
    std::string operator()(const SaveDate& d) const { return dated("SAVEDATE", d.picture); }
    std::string operator()(const DocProperty& d) const { return "DOCPROPERTY " + d.name; }
    std::string operator()(const Ref& r) const {
      std::string out = "REF " + r.bookmark;
      if (r.number) out += " \\n";
      if (r.relative) out += " \\r";
      if (r.full_context) out += " \\w";
      if (r.position) out += " \\p";
      if (r.hyperlink) out += " \\h";
      return out;
    }
    std::string operator()(const PageRef& r) const {
      return "PAGEREF " + r.bookmark + (r.hyperlink ? " \\h" : "");
    }
    std::string operator()(const NoteRef& r) const {
      std::string out = "NOTEREF " + r.bookmark;
      if (r.note_format) out += " \\f";
      if (r.hyperlink) out += " \\h";
      return out;
    }
    std::string operator()(const StyleRef& r) const {
      // Quoted so that a style name with spaces comes back from first_arg as one argument.
      std::string out = "STYLEREF \"" + r.style + "\"";
      if (r.from_bottom) out += " \\l";
      if (r.number) out += " \\n";
      return out;
    }
    std::string operator()(const Seq& s) const {
      using numbering::LevelKind;
      // Written for every format without a name of its own below. The parser doesn't look for this
      // word and keeps the default format when it meets it.
      const char* name = "ARABIC";
      if (s.format == LevelKind::LowerLetter) name = "alphabetic";
      else if (s.format == LevelKind::UpperLetter) name = "ALPHABETIC";
      else if (s.format == LevelKind::LowerRoman) name = "roman";
      else if (s.format == LevelKind::UpperRoman) name = "ROMAN";
      // The format switch is always present: identifier Figure, UpperRoman and level 1 give `SEQ
      // Figure \* ROMAN \s 1`.
      std::string out = "SEQ " + s.identifier + " \\* " + name;
      if (s.repeat) out += " \\c";
      // Tests whether a value is present, not whether it is non-zero, so a restart at 0 is written
      // as `\r 0`.
      if (s.restart) out += " \\r " + std::to_string(*s.restart);
      if (s.level) out += " \\s " + std::to_string(*s.level);
      if (s.hidden) out += " \\h";
      return out;
    }
  };
  return std::visit(Writer{}, value_);
}

}  // namespace inline_

namespace block {

namespace {

// The flag is kept apart from the text so that a quoted value beginning with a backslash is not
// mistaken for a switch.
struct TocToken {
  bool is_switch = false;
  std::string text;  // the switch name (lower-cased) or the value
};

// Differs from pieces() in two ways: quotes hold a value together, and a switch is a single
// character, so its value may follow without a space. `\n2-4` gives the switch "n" and the value
// "2-4".
std::vector<TocToken> toc_tokens(std::string_view text) {
  std::vector<TocToken> out;
  std::size_t pos = 0;
  while (true) {
    pos = skip_white(text, pos);
    if (pos >= text.size()) break;
    TocToken token;
    if (text[pos] == '\\') {
      token.is_switch = true;
      ++pos;
      // A backslash at the very end becomes a switch with an empty name, which matches none of the
      // names looked up later.
      if (pos < text.size()) {
        const std::size_t start = pos;
        // Takes a whole code point, so a multi-byte character is not cut in half. Only a one-byte
        // name is lower-cased.
        unicode::next_scalar(text, pos);
        token.text = std::string(text.substr(start, pos - start));
        if (token.text.size() == 1) token.text[0] = ascii_lower(token.text[0]);
      }
    } else if (text[pos] == '"') {
      const std::size_t close = text.find('"', pos + 1);
      // An unclosed quote runs to the end of the text.
      const std::size_t end = close == std::string_view::npos ? text.size() : close;
      token.text = std::string(text.substr(pos + 1, end - pos - 1));
      pos = close == std::string_view::npos ? text.size() : close + 1;
    } else {
      // The character here is neither white space nor a quote, so the loop below consumes at least
      // one and the outer loop keeps advancing. A quote ends the word: `ab"c d"` gives the two
      // values `ab` and `c d`.
      const std::size_t start = pos;
      std::size_t next;
      while (pos < text.size() && text[pos] != '"' && !white_at(text, pos, next)) pos = next;
      token.text = std::string(text.substr(start, pos - start));
    }
    out.push_back(std::move(token));
  }
  return out;
}

// Brings a level into 1 to 9: 0 becomes 1 and 12 becomes 9.
std::uint8_t clamp_level(std::uint8_t v) { return v == 0 ? 1 : v > 9 ? 9 : v; }

// Turns the value of `\n` into a range that satisfies 1 <= from <= to <= 9. "2-4" gives 2 to 4,
// "3" gives 3 to 3, and "5-2" gives 5 to 5.
PageRange read_range(const std::optional<std::string>& arg) {
  if (!arg) return PageRange{1, 9};
  const std::string_view text = *arg;
  const std::size_t dash = text.find('-');
  const std::string_view first = unicode::trim(dash == std::string_view::npos ? text : text.substr(0, dash));
  const std::string_view second =
      unicode::trim(dash == std::string_view::npos ? text : text.substr(dash + 1));
  const auto a = read_number<std::uint8_t>(first);
  const auto b = read_number<std::uint8_t>(second);
  // An unreadable end discards both numbers and selects all levels. That includes values above
  // 255, whereas 10 to 255 are read and capped at 9.
  if (!a || !b) return PageRange{1, 9};
  const std::uint8_t from = clamp_level(*a);
  // Only the upper end needs capping here; the comparison with `from`, which is at least 1, takes
  // care of a 0.
  std::uint8_t to = *b > 9 ? 9 : *b;
  if (to < from) to = from;
  return PageRange{from, to};
}

}  // namespace

// Works in three passes: cut the text into tokens, pair each switch with its value, then look up
// the known switches by name. The order of the switches in the text therefore doesn't matter.
TocSwitches TocSwitches::parse(std::string_view text) {
  const auto tokens = toc_tokens(text);
  struct Switch {
    std::string name;
    std::optional<std::string> arg;
  };
  std::vector<Switch> switches;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (!tokens[i].is_switch) continue;
    Switch s{tokens[i].text, std::nullopt};
    // The increment consumes the value together with its switch. When another switch follows
    // directly, the value stays unset, and a value with no switch before it is skipped.
    if (i + 1 < tokens.size() && !tokens[i + 1].is_switch) s.arg = tokens[++i].text;
    switches.push_back(std::move(s));
  }
  // The first of several equal switches wins. The returned pointers stay valid because `switches`
  // no longer grows.
  const auto find = [&](std::string_view name) -> const Switch* {
    for (const auto& s : switches)
      if (s.name == name) return &s;
    return nullptr;
  };

  TocSwitches out;
  if (const Switch* n = find("n")) out.omit_page_numbers = read_range(n->arg);
  if (const Switch* t = find("t"); t && t->arg) {
    std::vector<std::string_view> parts;
    std::string_view rest = *t->arg;
    while (true) {
      // Both separators are treated alike, so `Title,1;Note,2` cuts into four parts. Without a
      // separator `cut` is npos, and substr then takes all that is left as the last part.
      const std::size_t cut = rest.find_first_of(",;");
      parts.push_back(unicode::trim(rest.substr(0, cut)));
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
    // Parts are read in pairs of name and level. `Title,2,Note` gives Title at level 2 and Note at
    // level 1, since a missing or unreadable level counts as 1. An empty name drops its level
    // along with it.
    for (std::size_t i = 0; i < parts.size(); i += 2) {
      if (parts[i].empty()) continue;
      std::uint8_t level = 1;
      if (i + 1 < parts.size())
        if (const auto v = read_number<std::uint8_t>(parts[i + 1])) level = clamp_level(*v);
      out.styles.push_back(TocStyleLevel{std::string(parts[i]), level});
    }
  }
  out.hyperlinks = find("h") != nullptr;
  out.hide_in_web = find("z") != nullptr;
  out.use_outline_levels = find("u") != nullptr;
  out.without_outline_range = !find("o") && (!out.styles.empty() || out.use_outline_levels);
  return out;
}

// Each switch is led by a space, so the result can be appended to the start of an instruction.
// With nothing set it is empty.
std::string TocSwitches::instruction() const {
  std::string out;
  if (!styles.empty()) {
    out += " \\t \"";
    for (std::size_t i = 0; i < styles.size(); ++i) {
      if (i) out += ",";
      // to_string is needed for the level: appended directly, a uint8_t would go in as a character
      // and not as digits.
      out += styles[i].style + "," + std::to_string(styles[i].level);
    }
    out += "\"";
  }
  if (hyperlinks) out += " \\h";
  if (hide_in_web) out += " \\z";
  if (use_outline_levels) out += " \\u";
  if (omit_page_numbers) {
    // The full range is written as a bare `\n`, which read_range turns back into 1 to 9.
    if (omit_page_numbers->from == 1 && omit_page_numbers->to == 9) {
      out += " \\n";
    } else {
      out += " \\n \"" + std::to_string(omit_page_numbers->from) + "-" +
             std::to_string(omit_page_numbers->to) + "\"";
    }
  }
  return out;
}

// Levels inside the omitted range lose their number, both ends included: with 2 to 4, levels 1 and
// 5 show a page and 2, 3 and 4 don't. Without a range every level shows one.
bool TocSwitches::shows_page(std::uint8_t level) const {
  return !omit_page_numbers || level < omit_page_numbers->from || level > omit_page_numbers->to;
}

}  // namespace block

}  // namespace model_text
