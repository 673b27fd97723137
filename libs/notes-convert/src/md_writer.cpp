/*
 * Document JSON is written as Markdown, with each block returned as a list of lines so that an
 * enclosing quote, list or table can prefix, indent or join them. Writer::block picks the form by
 * type and recurses through blocks, list and table with a growing depth, while inline_ writes text
 * runs using a stack of open marks. Images and attachments either become links to entries
 * collected in files_ or stay inside the text, depending on media_as_files_. Tag markers are
 * appended to the text of the block or list item that carries them.
 */
#include <algorithm>

#include "base/limits.h"
#include "notes_convert/markdown.h"
#include "unicode/unicode.h"

namespace notes_convert::markdown {

namespace {

constexpr std::string_view kClip = "\xF0\x9F\x93\x8E";

// Meant for decoded characters, not bytes: the second byte of "É" is 0x89, which would wrongly
// count as a control.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Line feeds and other controls become spaces where a line break would end
// the construct (titles, code spans, page links, alt texts, tag markers).
std::string one_line(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Remembers where the character begins so that its original bytes are copied unchanged. Each
    // control gives its own space, so CR LF becomes two.
    std::size_t start = pos;
    char32_t c = unicode::next_scalar(s, pos);
    if (is_control(c)) {
      out += ' ';
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  return out;
}

std::string escaped_label(std::string_view s) { return escape(one_line(s)); }

// The result has at least one entry: "" gives one empty line, and "a\n" gives "a" and an empty
// line. Callers for which empty text means no output must test for it first.
std::vector<std::string> split_lines(std::string_view s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t nl = s.find('\n', pos);
    if (nl == std::string_view::npos) {
      out.emplace_back(s.substr(pos));
      return out;
    }
    out.emplace_back(s.substr(pos, nl - pos));
    pos = nl + 1;
  }
}

// Works on bytes, so c has to be ASCII.
std::string remove_all(std::string_view s, char c) {
  std::string out;
  for (char x : s) {
    if (x != c) out += x;
  }
  return out;
}

// A link target inside "(...)": controls dropped, and the characters that
// would end or bend the target written as escapes.
std::string target(std::string_view href) {
  std::string out;
  // The percent sign is left alone so that an address already encoded is not encoded twice. "a
  // b(1)" becomes "a%20b%281%29".
  for (char c : pm::strip_controls(href)) {
    switch (c) {
      case ' ': out += "%20"; break;
      case '\\': out += "%5C"; break;
      case '(': out += "%28"; break;
      case ')': out += "%29"; break;
      default: out += c;
    }
  }
  return out;
}

// JSON equality where an integer never equals a fraction.
bool strict_equal(const json& a, const json& b) {
  // The library's own comparison treats 1 and 1.0 as equal. Checking types at each level of the
  // recursion keeps them apart inside objects and arrays as well.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    // With equal sizes, finding each key of a in b is enough, because b can then have no extra
    // key.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto f = b.find(it.key());
      if (f == b.end() || !strict_equal(it.value(), *f)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!strict_equal(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

// Nesting order of marks, outermost first; -1 means the mark has no delimiter here. The code mark
// also gives -1 because inline_ handles it separately. The loop bound must match the array length.
int rank(std::string_view type) {
  static constexpr std::string_view kRanked[] = {"link", "pageLink", "bold", "italic", "strike",
                                                 "underline", "highlight", "subscript", "superscript"};
  for (int i = 0; i < 9; ++i) {
    if (kRanked[i] == type) return i;
  }
  return -1;
}

// The last branch stands for superscript, so this may only be called for marks with a rank. Each
// form must pair with the one in closing().
std::string opening(const pm::Mark& m) {
  const std::string& t = m.first;
  if (t == "link" || t == "pageLink") return "[";
  if (t == "bold") return "**";
  if (t == "italic") return "*";
  if (t == "strike") return "~~";
  return "<" + std::string(t == "underline"   ? "u"
                           : t == "highlight" ? "mark"
                           : t == "subscript" ? "sub"
                                              : "sup") +
         ">";
}

std::string closing(const pm::Mark& m) {
  const std::string& t = m.first;
  if (t == "link") {
    std::string href;
    if (m.second.is_object()) {
      auto f = m.second.find("href");
      if (f != m.second.end() && f->is_string()) href = f->get<std::string>();
    }
    return "](" + target(href) + ")";
  }
  // Half of a page link: inline_ writes the inner "[Plan]" itself, and the mark's two brackets
  // around it make "[[Plan]]".
  if (t == "pageLink") return "]";
  if (t == "bold") return "**";
  if (t == "italic") return "*";
  if (t == "strike") return "~~";
  return "</" + std::string(t == "underline"   ? "u"
                            : t == "highlight" ? "mark"
                            : t == "subscript" ? "sub"
                                               : "sup") +
         ">";
}

bool link_accepted(const pm::Mark& m) {
  if (!m.second.is_object()) return false;
  auto f = m.second.find("href");
  return f != m.second.end() && f->is_string() && pm::safe_href(f->get<std::string>()).has_value();
}

std::string_view ext_of(std::string_view mime) {
  if (mime == "image/png") return "png";
  if (mime == "image/jpeg") return "jpg";
  if (mime == "image/gif") return "gif";
  if (mime == "image/webp") return "webp";
  if (mime == "image/bmp") return "bmp";
  if (mime == "image/svg+xml") return "svg";
  return "bin";
}

// Ids become archive paths: only real blob ids may, so no id can climb out
// of "assets/" when the archive is unpacked.
bool is_blob_id(std::string_view id) {
  // The fixed length also keeps the 12-character prefix taken in attachment() within bounds.
  if (id.size() != 64) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A backtick may not stand in the info string of a backtick fence, and the importer reads just the
// first word. So "c++" passes, while "objective c" leaves the fence without a language.
bool fence_language_ok(std::string_view lang) {
  std::size_t pos = 0;
  while (pos < lang.size()) {
    char32_t c = unicode::next_scalar(lang, pos);
    if (c == '`' || is_control(c) || unicode::is_white_space(c)) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> Writer::blocks(const json& list, std::size_t depth) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& n : list) {
    auto lines = block(n, depth + 1);
    if (lines.empty()) continue;
    // Blocks that give no lines add no separator. The blank line also keeps "---" from turning the
    // paragraph above it into a heading.
    if (!out.empty()) out.emplace_back();
    for (auto& l : lines) out.push_back(std::move(l));
  }
  return out;
}

// An empty result means there is nothing to write, and callers then leave out the separator too.
std::vector<std::string> Writer::block(const json& n, std::size_t depth) {
  static const json kEmpty = json::array();
  const json* c = pm::content_of(n);
  const json& content = c ? *c : kEmpty;
  std::vector<std::string> out;
  // Stops the recursion between block, blocks, list and table on deeply nested input.
  if (depth > base::kMaxNestingDepth) {
    // Deeper than the nesting bound: plain text.
    std::string t = escape(pm::inline_text(n));
    if (t.empty()) return out;
    for (auto& l : split_lines(t)) out.push_back(escape_line_start(l));
    return out;
  }
  std::string_view type = pm::type_of(n);
  if (type == "paragraph") {
    // The marker is added before the test for empty text, so a paragraph that has only tags is
    // still written.
    std::string t = inline_(content) + marker(n);
    if (t.empty()) return out;
    // A hard break arrives as a backslash and a line feed, so splitting leaves the backslash at
    // the line's end. Each new line could itself begin with a block sign, hence the escape per
    // line.
    for (auto& l : split_lines(t)) out.push_back(escape_line_start(l));
    return out;
  }
  if (type == "heading") {
    std::uint64_t level = pm::attr_uint(n, "level").value_or(1);
    if (level == 0) level = 1;
    if (level > 6) level = 6;
    std::string t = inline_(content) + marker(n);
    // A heading has to fit on one line, so each backslash and line feed pair becomes a space: "a",
    // a break and "b" give "a b".
    std::string flat;
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] == '\n') {
        flat += ' ';
        ++i;
      } else {
        flat += t[i];
      }
    }
    out.push_back(std::string(level, '#') + " " + flat);
    return out;
  }
  if (type == "bulletList" || type == "orderedList" || type == "taskList") return list(n, type, depth);
  if (type == "blockquote") {
    // Blank lines still get ">", since a bare blank line would split the quote in two.
    for (auto& l : blocks(content, depth)) out.push_back(l.empty() ? ">" : "> " + l);
    return out;
  }
  if (type == "codeBlock") {
    std::string code = pm::inline_text(n);
    std::string fence = "```";
    while (code.find(fence) != std::string::npos) fence += '`';
    std::string lang = pm::attr_str(n, "language").value_or("");
    if (!fence_language_ok(lang)) lang.clear();
    out.push_back(fence + lang);
    for (auto& l : split_lines(code)) out.push_back(std::move(l));
    out.push_back(fence);
    return out;
  }
  if (type == "horizontalRule") return {"---"};
  if (type == "image") return {image(n)};
  if (type == "table") return table(n, depth);
  if (type == "attachment") return {attachment(n)};
  // An unknown type is replaced by its child blocks.
  if (content.empty()) return out;
  return blocks(content, depth);
}

std::vector<std::string> Writer::list(const json& n, std::string_view type, std::size_t depth) {
  std::vector<std::string> out;
  const json* items = pm::content_of(n);
  if (!items || items->empty()) return out;
  std::uint64_t start = pm::attr_uint(n, "start").value_or(1);
  std::uint64_t i = 0;
  for (const auto& item : *items) {
    std::string prefix;
    if (type == "orderedList") {
      prefix = std::to_string(start + i) + ". ";
    } else if (type == "taskList") {
      const json* ch = pm::attr(item, "checked");
      prefix = ch && ch->is_boolean() && ch->get<bool>() ? "- [x] " : "- [ ] ";
    } else {
      prefix = "- ";
    }
    ++i;
    // Continuation lines must line up with the item's content: 3 spaces for "9. ", 4 for "10. ".
    // In a task item the content begins after "- ", and the box is part of the text. Indenting by
    // all 6 characters would be 4 too many and could make an indented code block.
    std::string indent(type == "taskList" ? 2 : prefix.size(), ' ');
    std::vector<std::string> lines;
    if (const json* c = pm::content_of(item)) {
      bool first = true;
      for (const auto& child : *c) {
        auto bl = block(child, depth + 1);
        std::string_view ct = pm::type_of(child);
        // Nested lists follow without a blank line, which keeps the outer list tight.
        if (!first && !bl.empty() && ct != "bulletList" && ct != "orderedList" && ct != "taskList") {
          lines.emplace_back();
        }
        first = false;
        for (auto& l : bl) lines.push_back(std::move(l));
      }
    }
    // Gives an empty item a first line, so that lines[0] exists for the prefix and the marker.
    if (lines.empty()) lines.emplace_back();
    lines[0] += marker(item);
    out.emplace_back(pm::trim_ws_end(prefix + lines[0]));
    for (std::size_t k = 1; k < lines.size(); ++k) {
      out.push_back(lines[k].empty() ? std::string() : indent + lines[k]);
    }
  }
  return out;
}

std::vector<std::string> Writer::table(const json& n, std::size_t depth) {
  std::vector<std::vector<std::string>> rows;
  // Starts at 1 so that a table without rows still gets a valid header and delimiter.
  std::size_t cols = 1;
  if (const json* rs = pm::content_of(n)) {
    for (const auto& r : *rs) {
      std::vector<std::string> cells;
      if (const json* cs = pm::content_of(r)) {
        for (const auto& cell : *cs) {
          std::string text;
          if (const json* bs = pm::content_of(cell)) {
            for (const auto& b : *bs) {
              // Two levels deeper, for the row and the cell. The lines are joined with "<br>"
              // because a Markdown table row must stay on one line.
              auto lines = block(b, depth + 2);
              std::string joined;
              for (std::size_t k = 0; k < lines.size(); ++k) {
                if (k > 0) joined += "<br>";
                joined += lines[k];
              }
              if (joined.empty()) continue;
              if (!text.empty()) text += "<br>";
              text += joined;
            }
          }
          std::string piped;
          for (char ch : text) {
            // Done on the finished cell text because GFM splits cells at pipes before it reads
            // inline syntax, even inside code spans.
            if (ch == '|') piped += '\\';
            piped += ch;
          }
          cells.push_back(std::move(piped));
        }
      }
      cols = std::max(cols, cells.size());
      rows.push_back(std::move(cells));
    }
  }
  auto line = [&](std::vector<std::string> cells) {
    // Short rows are padded to the widest one. With rows of 2 and 3 cells the header gets an empty
    // third cell, matching the delimiter line.
    cells.resize(std::max(cells.size(), cols));
    std::string l = "| ";
    for (std::size_t k = 0; k < cells.size(); ++k) {
      if (k > 0) l += " | ";
      l += cells[k];
    }
    return l + " |";
  };
  std::vector<std::string> out;
  // The first row becomes the header whatever its cells are, as a GFM table cannot do without one.
  out.push_back(line(rows.empty() ? std::vector<std::string>{} : rows[0]));
  std::string delim = "|";
  for (std::size_t k = 0; k < cols; ++k) delim += " --- |";
  out.push_back(std::move(delim));
  for (std::size_t r = 1; r < rows.size(); ++r) out.push_back(line(rows[r]));
  return out;
}

std::string Writer::attachment(const json& n) {
  std::string name = pm::attr_str(n, "name").value_or("attachment");
  // Without a usable id, stored bytes or file output, only the name is written.
  if (auto id = pm::attr_str(n, "blob"); id && media_as_files_ && is_blob_id(*id)) {
    if (const Bytes* b = blobs_.blob(*id)) {
      std::string path = "assets/" + id->substr(0, 12) + "-" + safe_file_name(name);
      files_[path] = *b;
      return "[" + escape(name) + "](" + target(path) + ")";
    }
  }
  return std::string(kClip) + " " + escape(name);
}

std::string Writer::image(const json& n) {
  std::string alt = escape(one_line(remove_all(pm::attr_str(n, "alt").value_or(""), ']')));
  // When media is embedded, the id is just a lookup key, so its form matters only when it becomes
  // a path.
  if (auto id = pm::attr_str(n, "blob"); id && (!media_as_files_ || is_blob_id(*id))) {
    if (const Bytes* b = blobs_.blob(*id)) {
      std::string mime = pm::sniff_mime(*b);
      if (media_as_files_) {
        std::string path = "assets/" + *id + "." + std::string(ext_of(mime));
        files_[path] = *b;
        return "![" + alt + "](" + target(path) + ")";
      }
      return "![" + alt + "](" + pm::data_uri(mime, *b) + ")";
    }
  }
  return alt;
}

// Marks stay open from run to run as far as they agree, and white space at the edges of a run is
// held in pending. Markdown does not accept "**bold **", so a bold "bold " followed by a plain "x"
// is written "**bold** x".
std::string Writer::inline_(const json& list) {
  std::string out, pending;
  std::vector<pm::Mark> open;
  auto close_to = [&](std::size_t keep) {
    while (open.size() > keep) {
      out += closing(open.back());
      open.pop_back();
    }
  };
  for (const auto& n : list) {
    std::string_view type = pm::type_of(n);
    if (type == "text") {
      std::string t;
      if (auto it = n.find("text"); it != n.end() && it->is_string()) t = it->get<std::string>();
      std::string_view lead_rest = pm::trim_ws_start(t);
      if (lead_rest.empty()) {
        // A run of white space alone changes no marks; it waits for the next run.
        pending += t;
        continue;
      }
      std::string_view core = pm::trim_ws_end(lead_rest);
      std::string lead = t.substr(0, t.size() - lead_rest.size());
      std::string trail(lead_rest.substr(core.size()));
      auto all = pm::marks(n);
      bool code = false;
      std::vector<pm::Mark> kept;
      for (auto& m : all) {
        if (m.first == "code") code = true;
        if (rank(m.first) < 0) continue;
        if (m.first == "link" && !link_accepted(m)) continue;
        kept.push_back(m);
      }
      // A fixed order lets neighbouring runs share their outer marks whatever order the document
      // lists them in.
      std::stable_sort(kept.begin(), kept.end(),
                       [](const pm::Mark& a, const pm::Mark& b) { return rank(a.first) < rank(b.first); });
      // Counts the outer marks that can stay open. A bold "a " followed by a bold and italic "b"
      // shares the bold, giving "**a *b***".
      std::size_t common = 0;
      while (common < open.size() && common < kept.size() && open[common].first == kept[common].first &&
             strict_equal(open[common].second, kept[common].second)) {
        ++common;
      }
      // The order matters: marks that end are closed before the held white space is written, and
      // new marks open after it, so no delimiter touches a space on its inner side.
      close_to(common);
      out += pending;
      pending.clear();
      out += lead;
      bool page = false;
      for (std::size_t k = common; k < kept.size(); ++k) {
        out += opening(kept[k]);
        open.push_back(kept[k]);
      }
      for (const auto& m : kept) {
        if (m.first == "pageLink") page = true;
      }
      if (code) {
        std::string c = one_line(core);
        std::string fence = "`";
        while (c.find(fence) != std::string::npos) fence += '`';
        bool pad = !c.empty() && (c.front() == '`' || c.back() == '`');
        out += fence + (pad ? " " : "") + c + (pad ? " " : "") + fence;
      } else if (page) {
        out += "[" + escape(one_line(remove_all(core, ']'))) + "]";
      } else {
        for (char ch : escape(core)) {
          // A backslash before a line feed makes it a hard break instead of a soft one.
          if (ch == '\n') out += '\\';
          out += ch;
        }
      }
      pending = std::move(trail);
    } else if (type == "image") {
      close_to(0);
      out += pending;
      pending.clear();
      out += image(n);
    } else if (type == "pageLink") {
      close_to(0);
      out += pending;
      pending.clear();
      std::string title;
      // The node's own title wins; the resolver is asked only without one, and an unresolved page
      // gives an empty title.
      if (auto t = pm::attr_str(n, "title")) {
        title = *t;
      } else if (auto id = pm::attr_str(n, "pageId"); id && ctx_.resolve_page) {
        title = ctx_.resolve_page(*id).value_or("");
      }
      out += "[[" + escape(one_line(remove_all(title, ']'))) + "]]";
    } else if (type == "hardBreak") {
      close_to(0);
      // White space held before a break is dropped.
      pending.clear();
      out += "\\\n";
    } else {
      out += pending;
      pending.clear();
      out += escape(pm::inline_text(n));
    }
  }
  // Closes what is still open. White space pending at the end is not written.
  close_to(0);
  return out;
}

std::string Writer::marker(const json& n) {
  auto bt = pm::block_tags(n);
  if (bt.ids.empty()) return {};
  // An unset checked state counts as not checked. The callback puts labels on one line and escapes
  // them.
  return ctx_.marker(bt.ids, bt.checked == true, &escaped_label);
}

}  // namespace notes_convert::markdown
