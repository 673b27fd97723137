// The table-of-contents scan.
#include "fmt_docx/toc.h"

#include "fmt_docx/xml.h"

namespace fmt_docx::toc {

using xml::trim;

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Leading whitespace is skipped first. Blank input leaves i and j both at the end, where substr is
// still valid and gives an empty view.
std::string_view first_word(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_ws(s[i])) ++i;
  std::size_t j = i;
  while (j < s.size() && !is_ws(s[j])) ++j;
  return s.substr(i, j - i);
}

// Compares the whole first word without regard to ASCII case, so "toc" passes and "TOCX" does not.
// The size test also keeps the three index reads in range.
bool is_toc_word(std::string_view instr) {
  std::string_view w = first_word(instr);
  if (w.size() != 3) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(w[0]) == 't' && lower(w[1]) == 'o' && lower(w[2]) == 'c';
}

// Values above 255 are refused rather than narrowed, since a plain cast would turn 258 into 2.
std::optional<std::uint8_t> u8_of(std::string_view s) {
  auto v = xml::parse_u32_plain(s);
  if (!v || *v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

// Reads the quoted range after the \o switch and gives levels 1 to 3 when the switch, a quote or
// the dash is missing. "2-12" gives 2 to 9 and "3-1" gives 3 to 3, but "2-300" falls back to 1 to
// 3 because u8_of refuses 300.
std::pair<std::uint8_t, std::uint8_t> levels_of(std::string_view instr) {
  const std::pair<std::uint8_t, std::uint8_t> fallback{1, 3};
  std::size_t at = instr.find("\\o");
  if (at == std::string_view::npos) return fallback;
  std::size_t i = at + 2;
  while (i < instr.size() && is_ws(instr[i])) ++i;
  if (i >= instr.size() || instr[i] != '"') return fallback;
  std::size_t close = instr.find('"', i + 1);
  if (close == std::string_view::npos) return fallback;
  std::string_view range = instr.substr(i + 1, close - i - 1);
  std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return fallback;
  auto first = u8_of(trim(range.substr(0, dash)));
  auto last = u8_of(trim(range.substr(dash + 1)));
  if (!first || !last || *first < 1 || *first > 9) return fallback;
  std::uint8_t l = *last < *first ? *first : *last;
  if (l > 9) l = 9;
  return {*first, l};
}

// Takes the value after the \c switch, quoted or bare: \c "My Figure" keeps its space, while \c
// Figure \h stops at the first word.
std::optional<std::string> caption_of(std::string_view instr) {
  std::size_t at = instr.find("\\c");
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + 2;
  while (i < instr.size() && is_ws(instr[i])) ++i;
  std::string_view value;
  bool quoted_nonempty = false;
  if (i < instr.size() && instr[i] == '"') {
    std::size_t close = instr.find('"', i + 1);
    std::string_view inner = close == std::string_view::npos ? std::string_view()
                                                             : instr.substr(i + 1, close - i - 1);
    if (!inner.empty()) {
      value = inner;
      quoted_nonempty = true;
    }
  }
  // When \c ends the instruction, i equals the size; substr accepts that and the value stays
  // empty.
  if (!quoted_nonempty) value = first_word(instr.substr(i));
  // A leading backslash means the next switch follows at once, as in \c \h, so \c has no value.
  if (value.empty() || value[0] == '\\') return std::nullopt;
  return std::string(value);
}

}  // namespace

// Drops text while a field at some depth is still in its instruction, and after the contents field
// has ended. Other text goes to the entry buffer once the field is found, and to the outside
// buffer before that.
void Scanner::route(std::string_view text) {
  for (const Open& f : fields_)
    if (f.in_instr) return;
  if (ended_) return;
  (found_ ? entry_ : outside_).append(text);
}

void Scanner::run(const El& r) {
  for (const El& c : r.elements()) {
    const std::string& n = c.name;
    if (n == "t") {
      route(c.text());
    } else if (n == "tab" || n == "ptab") {
      route("\t");
    } else if (n == "fldChar") {
      auto type = c.attr("fldCharType");
      if (!type) continue;
      if (*type == "begin") {
        // Begins past the limit are counted instead of stacked, so that their ends can be paired
        // off without popping a field that is really on the stack.
        if (fields_.size() >= kMaxOpenFields) ++ignored_begins_;
        else fields_.push_back(Open{});
      } else if (*type == "separate") {
        // While ignored begins are open, a separator belongs to one of them and must not touch the
        // top of the stack.
        if (ignored_begins_ || fields_.empty()) continue;
        Open& f = fields_.back();
        f.in_instr = false;
        // Just the first outermost field can become the contents field; page-number fields nested
        // in its entries have a larger stack.
        if (fields_.size() == 1 && !found_ && is_toc_word(f.instr)) {
          f.is_toc = true;
          found_ = true;
          instruction_ = f.instr;
        }
      } else if (*type == "end") {
        if (ignored_begins_) {
          --ignored_begins_;
          continue;
        }
        if (fields_.empty()) continue;
        Open f = std::move(fields_.back());
        fields_.pop_back();
        // The field closed without a separator, so it has no result: it is found and ended at the
        // same moment and yields no entries.
        if (fields_.empty() && f.in_instr && !found_ && is_toc_word(f.instr)) {
          found_ = ended_ = true;
          instruction_ = std::move(f.instr);
        } else if (f.is_toc) {
          ended_ = true;
        }
      }
    } else if (n == "instrText") {
      // An instruction may be split over several runs, so its pieces are appended until the
      // separator arrives.
      if (!ignored_begins_ && !fields_.empty() && fields_.back().in_instr)
        fields_.back().instr.append(c.text());
    }
  }
}

// Recursion follows the element nesting, which the XML parser bounds.
void Scanner::content(const El& el) {
  for (const El& c : el.elements()) {
    const std::string& n = c.name;
    // Element names not listed here, such as del, are skipped with everything below them.
    if (n == "r") run(c);
    else if (n == "ins" || n == "dir" || n == "bdo" || n == "smartTag" || n == "hyperlink" ||
             n == "customXml" || n == "fldSimple")
      content(c);
    else if (n == "sdt") {
      if (const El* sc = c.child("sdtContent")) content(*sc);
    }
  }
}

// Outside a content control the first element must open the field and the field must end within
// the span, or there is no result. Inside one, text before the field becomes the title and a
// missing end consumes the whole span.
std::optional<TocScan> scan(std::span<const El* const> elements, bool in_control) {
  Scanner s;
  TocScan out;
  std::vector<std::string> title_lines;
  std::size_t fed = 0;
  bool done = false;
  for (const El* el : elements) {
    s.clear_buffers();
    bool was_found = s.found();
    s.content(*el);
    ++fed;
    if (!s.found()) {
      if (!in_control) return std::nullopt;
      std::string_view t = trim(s.outside());
      if (!t.empty()) title_lines.emplace_back(t);
      continue;
    }
    // The element that opens the field may hold text ahead of it, which still belongs to the
    // title.
    if (!was_found && in_control) {
      std::string_view t = trim(s.outside());
      if (!t.empty()) title_lines.emplace_back(t);
    }
    std::string_view buf = s.entry();
    std::optional<std::uint32_t> page;
    std::string text;
    // The last tab splits off the page number when a number follows it: "1<tab>Intro<tab>5" gives
    // "1 Intro" and page 5. Otherwise the whole line is the text and there is no page.
    std::size_t tab = buf.rfind('\t');
    if (tab != std::string_view::npos) {
      if (auto p = xml::parse_u32_plain(trim(buf.substr(tab + 1)))) {
        page = *p;
        text = std::string(buf.substr(0, tab));
      }
    }
    if (!page) text = std::string(buf);
    for (char& ch : text)
      if (ch == '\t') ch = ' ';
    std::string_view tt = trim(text);
    if (!tt.empty()) out.entries.emplace_back(std::string(tt), page);
    if (s.ended()) {
      out.consumed_elements = fed;
      done = true;
      break;
    }
  }
  if (!s.found()) return std::nullopt;
  if (!done) {
    if (!in_control) return std::nullopt;
    out.consumed_elements = elements.size();
  }
  std::string instr = s.instruction().value_or("");
  out.levels = levels_of(instr);
  out.switches = model_text::block::TocSwitches::parse(instr);
  out.caption = caption_of(instr);
  if (!title_lines.empty()) {
    std::string t;
    for (std::size_t i = 0; i < title_lines.size(); ++i) {
      if (i) t.push_back(' ');
      t += title_lines[i];
    }
    out.title = std::move(t);
  }
  return out;
}

}  // namespace fmt_docx::toc
