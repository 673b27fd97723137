/*
 * Converts hyperlinks between their model form, URL text and HYPERLINK field instructions. A
 * target is a URL, a bookmark or a mail address. Reading a field splits it into quoted and plain
 * tokens, sorts them into address, bookmark and tooltip, and builds the target from what was
 * found. Writing uses the matching escapes, backslashes inside quoted field values and percent
 * signs in mail links, so that the reader here can undo them.
 */
#include "model_text/link.h"

#include <vector>

#include "unicode/unicode.h"

namespace model_text::link {

namespace {

// Returns -1 for anything that is not a hex digit, which decode() uses as its test.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Takes an unsigned byte so that the shift gives 0 to 15 for values above 0x7F as well: 0xE9
// becomes "%E9".
void percent_byte(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

// Bytes of a mail address that would otherwise read back as a query,
// a fragment or an escape.
bool address_needs_escape(unsigned char c) {
  // '%' has to be in this list: an address that literally contains "%41" would otherwise be
  // decoded to "A" when read back. Bytes above 0x7F are written as they are.
  return c == '%' || c == '?' || c == '&' || c == '#' || c < 0x20 || c == 0x7F;
}

// The counterpart of the quoted branch in tokenize(): `a"b\c` becomes `"a\"b\\c"`.
std::string quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

struct Token {
  std::string text;
  bool quoted = false;
};

bool white_at(std::string_view text, std::size_t pos, std::size_t& next) {
  next = pos;
  return unicode::is_white_space(unicode::next_scalar(text, next));
}

// Splits the arguments at white space outside quotes. An empty pair of quotes still produces a
// token, so the switch before it receives an empty value and doesn't swallow the next token.
std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next;
    if (white_at(text, pos, next)) {
      pos = next;
      continue;
    }
    Token token;
    if (text[pos] == '"') {
      token.quoted = true;
      ++pos;
      while (pos < text.size() && text[pos] != '"') {
        // \" is a quote and \\ a backslash (the writer doubles them);
        // any other backslash is literal.
        if (text[pos] == '\\' && pos + 1 < text.size() &&
            (text[pos + 1] == '"' || text[pos + 1] == '\\')) {
          token.text.push_back(text[pos + 1]);
          pos += 2;
          continue;
        }
        token.text.push_back(text[pos++]);
      }
      if (pos < text.size()) ++pos;  // the closing quote
    } else {
      while (pos < text.size() && !white_at(text, pos, next)) {
        // white_at has already set `next` to the end of the current character, so whole code
        // points are copied. A quote inside a plain word is kept as an ordinary character.
        token.text.append(text.substr(pos, next - pos));
        pos = next;
      }
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

}  // namespace

// Undoes percent escapes in a single pass, so "%2541" gives "%41" and not "A". An incomplete or
// malformed escape such as "%4" or "%4G" is kept literally.
std::string decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
        hex_digit(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  // Escapes can spell arbitrary bytes, so validity can only be settled once all of them are
  // decoded.
  return unicode::sanitize_utf8(bytes);
}

// Recognises the mailto scheme in any letter case and takes it apart; other text is kept unchanged
// as a URL. Of the query, only the subject is retained.
LinkTarget LinkTarget::from_url(std::string_view text) {
  if (text.size() >= 7 && iequals_ascii(text.substr(0, 7), "mailto:")) {
    std::string_view rest = text.substr(7);
    const std::size_t q = rest.find('?');
    Mailto m;
    // Splitting comes before decoding, so an escaped '?' or '&' stays part of its value. Without a
    // query `q` is npos and the whole rest is the address.
    m.address = decode(rest.substr(0, q));
    if (q != std::string_view::npos) {
      std::string_view query = rest.substr(q + 1);
      while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view param = query.substr(0, amp);
        if (param.substr(0, 8) == "subject=") {
          std::string subject = decode(param.substr(8));
          if (!subject.empty()) m.subject = std::move(subject);
          // The first subject parameter ends the search even when it is empty, in which case the
          // subject stays unset.
          break;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
      }
    }
    return LinkTarget(std::move(m));
  }
  return LinkTarget(Url{std::string(text)});
}

std::string LinkTarget::href() const {
  if (const auto* u = url()) return u->text;
  if (const auto* b = bookmark()) return "#" + b->name;
  // Reached only when the target is neither a URL nor a bookmark, which is why the pointer is not
  // tested.
  const Mailto& m = *mailto();
  std::string out = "mailto:";
  for (char c : m.address) {
    const auto byte = static_cast<unsigned char>(c);
    if (address_needs_escape(byte)) percent_byte(out, byte);
    else out.push_back(c);
  }
  if (m.subject && !m.subject->empty()) {
    out += "?subject=";
    for (char c : *m.subject) {
      const auto byte = static_cast<unsigned char>(c);
      // The subject is escaped more strictly than the address: a space becomes "%20" and '@'
      // becomes "%40".
      if (unreserved(byte)) out.push_back(c);
      else percent_byte(out, byte);
    }
  }
  return out;
}

std::string Hyperlink::field_instruction() const {
  std::string out;
  // A bookmark goes into the `\l` switch and not into the address as "#name", so parse_field finds
  // it as a bookmark again.
  if (const auto* b = target.bookmark()) out = "HYPERLINK \\l " + quote(b->name);
  else out = "HYPERLINK " + quote(target.href());
  if (tooltip) out += " \\o " + quote(*tooltip);
  return out;
}

std::optional<Hyperlink> Hyperlink::parse_field(std::string_view instruction) {
  const std::string_view text = unicode::trim(instruction);
  std::size_t pos = 0;
  // Both positions start at the end, so an instruction without white space is one word with no
  // arguments. A bare HYPERLINK then yields no tokens and is refused.
  std::size_t word_end = text.size();
  std::size_t args_begin = text.size();
  while (pos < text.size()) {
    std::size_t next;
    if (white_at(text, pos, next)) {
      word_end = pos;
      args_begin = next;
      break;
    }
    pos = next;
  }
  if (!iequals_ascii(text.substr(0, word_end), "HYPERLINK")) return std::nullopt;

  const std::vector<Token> tokens = tokenize(text.substr(args_begin));
  if (tokens.empty()) return std::nullopt;

  std::optional<std::string> url;
  std::optional<std::string> bookmark;
  std::optional<std::string> tooltip;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    // Quoted tokens are always values, so a quoted path may begin with a
    // backslash.
    const bool is_switch = !t.quoted && !t.text.empty() && t.text[0] == '\\';
    if (is_switch && t.text.size() == 2) {
      const char letter = ascii_lower(t.text[1]);
      // These three switches take a value. The one after `\t` is consumed and dropped; left in
      // place, it could be taken for the address.
      if (letter == 'l' || letter == 'o' || letter == 't') {
        std::optional<std::string> value;
        if (i + 1 < tokens.size()) value = tokens[++i].text;
        if (letter == 'l') bookmark = std::move(value);
        else if (letter == 'o') tooltip = std::move(value);
        continue;
      }
    }
    // Other switches are skipped by themselves, and a token after them is still considered as the
    // address.
    if (is_switch) continue;
    // The first free-standing token is the address; later ones are ignored.
    if (!url) url = t.text;
  }
  // Empty values count as absent before the target is chosen, so `HYPERLINK ""` gives no link, and
  // an empty address beside a bookmark gives a plain bookmark link.
  if (url && url->empty()) url.reset();
  if (bookmark && bookmark->empty()) bookmark.reset();
  if (tooltip && tooltip->empty()) tooltip.reset();

  Hyperlink link;
  if (!url && !bookmark) return std::nullopt;
  if (!url) link.target = LinkTarget(LinkTarget::Bookmark{*bookmark});
  else if (!bookmark) link.target = LinkTarget::from_url(*url);
  else link.target = LinkTarget(LinkTarget::Url{*url + "#" + *bookmark});
  link.tooltip = std::move(tooltip);
  link.as_field = true;
  return link;
}

}  // namespace model_text::link
