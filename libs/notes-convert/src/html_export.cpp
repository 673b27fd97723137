/*
 * Writes a page or a whole section of editor JSON as one HTML document, with the styles inside it
 * and blobs embedded as data URIs. The size of the embedded blobs is added up before a page is
 * rendered, so an oversized export fails before its blobs are encoded. Html then turns each page
 * into an article, recursing through blocks, lists and table rows down to inline text and its
 * marks, with a depth count that bounds the recursion. frame adds the head and the styles, and the
 * finished string is measured once more.
 */
#include "base/limits.h"
#include "notes_convert/html.h"

namespace notes_convert::html {

namespace {

// Put into the style element as it stands. The class names page-title, task-list, tag and
// page-link are also spelled out in the markup below, so a rename has to be made in both places.
constexpr std::string_view kStyle =
    "body{font-family:system-ui,-apple-system,\"Segoe UI\",Roboto,sans-serif;line-height:1.5;"
    "max-width:50rem;margin:2rem auto;padding:0 1rem;color:#1f1f1f}article+article{border-top:"
    "1px solid #ccc;margin-top:2rem;padding-top:1rem}h1.page-title{font-size:1.8rem;margin-bottom:"
    ".2rem}pre{background:#f4f4f4;padding:.6rem;overflow-x:auto}code{font-family:ui-monospace,"
    "Consolas,monospace}blockquote{border-left:3px solid #ccc;margin-left:0;padding-left:1rem;"
    "color:#555}table{border-collapse:collapse}td,th{border:1px solid #bbb;padding:.25rem .5rem;"
    "vertical-align:top}ul.task-list{list-style:none;padding-left:1.2rem}img{max-width:100%}"
    ".tag{color:#666;font-size:.85em}.page-link{color:#3a5ccc}";

// Stands before an attachment's name, both in the download link and when the blob cannot be found.
constexpr std::string_view kClip = "\xF0\x9F\x93\x8E";

// Keeps nothing between calls but two references, so one object can write many pages, as
// export_section does. The blob source and the context must outlive it.
class Html {
 public:
  Html(const BlobSource& blobs, const ExportContext& ctx) : blobs_(blobs), ctx_(ctx) {}

  // Depth starts at 0 here, so top-level blocks are at depth 1. A page without content still gets
  // its title.
  std::string article(const ExportPage& page) {
    std::string out = "<article>\n<h1 class=\"page-title\">" + esc(page.title) + "</h1>\n";
    if (const json* c = pm::content_of(page.doc)) out += blocks(*c, 0);
    out += "\n</article>";
    return out;
  }

  // Raises the depth by one for its children. Newlines go between blocks, not after the last one.
  std::string blocks(const json& list, std::size_t depth) {
    std::string out;
    bool first = true;
    for (const auto& b : list) {
      if (!first) out += '\n';
      first = false;
      out += block(b, depth + 1);
    }
    return out;
  }

  // How fast depth grows depends on the container: a blockquote adds one, while lists and table
  // cells add two, one in items or row and one in blocks. A paragraph in a top-level list item is
  // thus at depth 3.
  std::string block(const json& n, std::size_t depth) {
    // Deeper than the nesting bound: plain text.
    if (depth > base::kMaxNestingDepth) return "<p>" + esc(pm::inline_text(n)) + "</p>";
    // Static, so the reference below stays valid when the node has no content.
    static const json kEmpty = json::array();
    const json* c = pm::content_of(n);
    const json& content = c ? *c : kEmpty;
    std::string_view type = pm::type_of(n);
    if (type == "paragraph") {
      std::string body = inline_(content) + marker(n);
      // An empty p element would collapse to no height in a browser; the br keeps the blank line
      // visible. A paragraph with only a tag marker is not empty.
      return body.empty() ? "<p><br></p>" : "<p>" + body + "</p>";
    }
    if (type == "heading") {
      // Kept within h1 to h6: a missing level or 0 gives 1, and 9 gives 6.
      std::uint64_t level = pm::attr_uint(n, "level").value_or(1);
      if (level == 0) level = 1;
      if (level > 6) level = 6;
      std::string l = std::to_string(level);
      return "<h" + l + ">" + inline_(content) + marker(n) + "</h" + l + ">";
    }
    if (type == "bulletList") return "<ul>\n" + items(content, depth) + "\n</ul>";
    if (type == "orderedList") {
      std::string start;
      // 1 is what HTML assumes, so it is not written; 0 and other values are.
      if (auto s = pm::attr_uint(n, "start"); s && *s != 1) start = " start=\"" + std::to_string(*s) + "\"";
      return "<ol" + start + ">\n" + items(content, depth) + "\n</ol>";
    }
    if (type == "taskList") {
      return "<ul class=\"task-list\" data-type=\"taskList\">\n" + items(content, depth) + "\n</ul>";
    }
    if (type == "blockquote") return "<blockquote>\n" + blocks(content, depth) + "\n</blockquote>";
    if (type == "codeBlock") {
      std::string cls;
      // The language goes into the class attribute without escaping, so it must pass safe_token
      // first. Otherwise the block is written without a class.
      if (auto lang = pm::attr_str(n, "language"); lang && safe_token(*lang)) {
        cls = " class=\"language-" + *lang + "\"";
      }
      return "<pre><code" + cls + ">" + esc(pm::inline_text(n)) + "</code></pre>";
    }
    if (type == "horizontalRule") return "<hr>";
    if (type == "image") return "<p>" + image(n) + "</p>";
    if (type == "table") {
      std::string out = "<table><tbody>\n";
      bool first = true;
      for (const auto& r : content) {
        if (!first) out += '\n';
        first = false;
        out += row(r, depth);
      }
      return out + "\n</tbody></table>";
    }
    if (type == "attachment") {
      std::string name = pm::attr_str(n, "name").value_or("attachment");
      if (auto id = pm::attr_str(n, "blob")) {
        if (const Bytes* b = blobs_.blob(*id)) {
          // The type is always octet-stream, whatever the blob holds, and the download attribute
          // gives the file its name. Without a blob only the name is shown, below.
          return "<p><a class=\"attachment\" download=\"" + esc(name) + "\" href=\"" +
                 pm::data_uri("application/octet-stream", *b) + "\">" + std::string(kClip) + " " +
                 esc(name) + "</a></p>";
        }
      }
      return "<p>" + std::string(kClip) + " " + esc(name) + "</p>";
    }
    // A node of another type gets no element of its own, but its children are still written.
    // Without children it gives an empty string.
    return blocks(content, depth);
  }

  // Writes both plain and task items; the type of each item decides, not that of the list around
  // it.
  std::string items(const json& list, std::size_t depth) {
    std::string out;
    bool first = true;
    for (const auto& it : list) {
      if (!first) out += '\n';
      first = false;
      static const json kEmpty = json::array();
      const json* c = pm::content_of(it);
      std::string inner = blocks(c ? *c : kEmpty, depth + 1);
      if (pm::type_of(it) == "taskItem") {
        const json* ch = pm::attr(it, "checked");
        // Only a real boolean true ticks the box. A missing value or the string "true" leaves it
        // open.
        bool checked = ch && ch->is_boolean() && ch->get<bool>();
        out += std::string("<li data-checked=\"") + (checked ? "true" : "false") +
               "\"><input type=\"checkbox\" disabled" + (checked ? " checked" : "") + "> " + inner +
               marker(it) + "</li>";
      } else {
        out += "<li>" + inner + marker(it) + "</li>";
      }
    }
    return out;
  }

  std::string row(const json& r, std::size_t depth) {
    std::string out = "<tr>";
    if (const json* cells = pm::content_of(r)) {
      for (const auto& cell : *cells) {
        std::string tag = pm::type_of(cell) == "tableHeader" ? "th" : "td";
        std::string attrs;
        // Spans of 0 and 1 are left out, as a cell covers one column and one row by default.
        if (auto v = pm::attr_uint(cell, "colspan"); v && *v >= 2) {
          attrs += " colspan=\"" + std::to_string(*v) + "\"";
        }
        if (auto v = pm::attr_uint(cell, "rowspan"); v && *v >= 2) {
          attrs += " rowspan=\"" + std::to_string(*v) + "\"";
        }
        static const json kEmpty = json::array();
        const json* c = pm::content_of(cell);
        out += "<" + tag + attrs + ">" + blocks(c ? *c : kEmpty, depth + 1) + "</" + tag + ">";
      }
    }
    return out + "</tr>";
  }

  // Returns bare markup without a paragraph, because images occur both as blocks and within text;
  // block adds the p. Without a blob the escaped alt text takes the image's place.
  std::string image(const json& n) {
    std::string alt = pm::attr_str(n, "alt").value_or("");
    if (auto id = pm::attr_str(n, "blob")) {
      if (const Bytes* b = blobs_.blob(*id)) {
        // The type comes from the bytes themselves, not from anything stored in the node.
        std::string src = pm::data_uri(pm::sniff_mime(*b), *b);
        std::string size;
        const json* w = pm::attr(n, "width");
        const json* h = pm::attr(n, "height");
        // Only numbers: a string size would reach the markup unescaped.
        if (w && h && w->is_number() && h->is_number()) {
          size = " width=\"" + w->dump() + "\" height=\"" + h->dump() + "\"";
        }
        return "<img src=\"" + src + "\" alt=\"" + esc(alt) + "\"" + size + ">";
      }
    }
    return esc(alt);
  }

  std::string inline_(const json& list) {
    std::string out;
    for (const auto& n : list) {
      std::string_view type = pm::type_of(n);
      if (type == "text") {
        std::string t;
        if (auto it = n.find("text"); it != n.end() && it->is_string()) t = esc(it->get<std::string>());
        out += wrap(n, std::move(t));
      } else if (type == "hardBreak") {
        out += "<br>";
      } else if (type == "image") {
        out += image(n);
      } else if (type == "pageLink") {
        std::string id = pm::attr_str(n, "pageId").value_or("");
        std::string title;
        // A title stored in the node wins, even an empty one. The resolver is asked only when
        // there is none and the page id is known; if it finds nothing, the link reads "[[]]".
        if (auto t = pm::attr_str(n, "title")) {
          title = *t;
        } else if (ctx_.resolve_page && !id.empty()) {
          title = ctx_.resolve_page(id).value_or("");
        }
        // There is no href, as the target page has no address in this document; the page id is
        // kept in a data attribute.
        out += "<a class=\"page-link\" data-page-id=\"" + esc(id) + "\">" + esc("[[" + title + "]]") +
               "</a>";
      } else {
        out += esc(pm::inline_text(n));
      }
    }
    return out;
  }

  // The inner text must already be escaped, since it is wrapped as it is. Going through the marks
  // backwards puts the first one outermost: bold then italic gives strong around em.
  std::string wrap(const json& n, std::string inner) {
    auto ms = pm::marks(n);
    for (auto it = ms.rbegin(); it != ms.rend(); ++it) {
      const std::string& t = it->first;
      const json& a = it->second;
      auto str_attr = [&](const char* key) -> std::optional<std::string> {
        if (!a.is_object()) return std::nullopt;
        auto f = a.find(key);
        if (f == a.end() || !f->is_string()) return std::nullopt;
        return f->get<std::string>();
      };
      if (t == "bold") {
        inner = "<strong>" + inner + "</strong>";
      } else if (t == "italic") {
        inner = "<em>" + inner + "</em>";
      } else if (t == "underline") {
        inner = "<u>" + inner + "</u>";
      } else if (t == "strike") {
        inner = "<s>" + inner + "</s>";
      } else if (t == "code") {
        inner = "<code>" + inner + "</code>";
      } else if (t == "superscript") {
        inner = "<sup>" + inner + "</sup>";
      } else if (t == "subscript") {
        inner = "<sub>" + inner + "</sub>";
      } else if (t == "link") {
        if (auto href = str_attr("href")) {
          // The link is checked again here, whatever the importer or editor stored. If it is
          // refused, the text stays without a link.
          if (auto ok = pm::safe_href(*href)) {
            inner = "<a href=\"" + esc(pm::strip_controls(*ok)) + "\">" + inner + "</a>";
          }
        }
      } else if (t == "highlight") {
        std::optional<std::string> c;
        if (auto col = str_attr("color")) c = pm::parse_color(*col);
        // A highlight whose colour does not parse keeps a plain mark element, while a textStyle
        // without a valid colour adds nothing.
        inner = c ? "<mark style=\"background-color:" + *c + "\">" + inner + "</mark>"
                  : "<mark>" + inner + "</mark>";
      } else if (t == "textStyle") {
        std::optional<std::string> c;
        if (auto col = str_attr("color")) c = pm::parse_color(*col);
        if (c) inner = "<span style=\"color:" + *c + "\">" + inner + "</span>";
      } else if (t == "pageLink") {
        inner = "<a class=\"page-link\" data-page-id=\"" + esc(str_attr("pageId").value_or("")) +
                "\">" + inner + "</a>";
      }
    }
    return inner;
  }

  std::string marker(const json& n) {
    auto bt = pm::block_tags(n);
    // A block without tags gives an empty string, which the test for empty paragraphs relies on.
    if (bt.ids.empty()) return {};
    return "<span class=\"tag\">" + esc(ctx_.marker(bt.ids, bt.checked == true)) + "</span>";
  }

 private:
  const BlobSource& blobs_;
  const ExportContext& ctx_;
};

// The title is escaped here, but the body is inserted as it is and must be finished markup. The
// extra 1024 bytes leave room for the head, so that the string seldom has to grow.
std::string frame(std::string_view title, const std::string& body) {
  std::string out;
  out.reserve(body.size() + 1024);
  out += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<meta name=\"generator\" content=\"Velkora Notes\">\n";
  out += "<title>" + esc(title) + "</title>\n";
  out += "<style>";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n";
  out += body;
  out += "\n</body>\n</html>\n";
  return out;
}

// The bytes of the data URIs the pages embed; a blob is embedded wherever
// it is shown, so this can far exceed the blobs themselves.
// Added to `total`, which stops growing soon after it passes the limit.
void add_embedded_size(const ExportPage& page, const BlobSource& blobs, std::uint64_t& total) {
  // An explicit stack instead of recursion, so a deeply nested page cannot exhaust the call stack.
  // Visiting order does not matter for a sum. Blobs below the nesting bound count too, though
  // block writes only text there, so the total can be too high.
  std::vector<const json*> stack{&page.doc};
  while (!stack.empty() && total <= kMaxExportBytes) {
    const json* n = stack.back();
    stack.pop_back();
    std::string_view type = pm::type_of(*n);
    if (type == "image" || type == "attachment") {
      if (auto id = pm::attr_str(*n, "blob")) {
        // Worked out from the blob's length, so nothing is encoded yet. A blob that cannot be
        // found adds nothing.
        if (const Bytes* b = blobs.blob(*id)) total += pm::data_uri_size("application/octet-stream", b->size());
      }
    }
    if (const json* c = pm::content_of(*n)) {
      for (const auto& k : *c) stack.push_back(&k);
    }
  }
}

base::Result<std::string, ConvertError> checked(std::string out) {
  // Text and markup count here too, which the sum of embedded blobs leaves out.
  if (out.size() > kMaxExportBytes) return base::Err(ConvertError::message(std::string(kExportTooLarge)));
  return out;
}

}  // namespace

// With both quote characters covered, the result fits element text as well as quoted attributes.
// Each character is replaced once, so text that already reads "&lt;" becomes "&amp;lt;" and shows
// as typed. UTF-8 passes through, because its multi-byte characters contain none of these bytes.
std::string esc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

base::Result<std::string, ConvertError> export_page(const ExportPage& page, const BlobSource& blobs,
                                                    const ExportContext& ctx) {
  std::uint64_t embedded = 0;
  // Measured before article runs, which would otherwise build every data URI in memory first.
  add_embedded_size(page, blobs, embedded);
  if (embedded > kMaxExportBytes) return base::Err(ConvertError::message(std::string(kExportTooLarge)));
  Html h(blobs, ctx);
  return checked(frame(page.title, h.article(page)));
}

base::Result<std::string, ConvertError> export_section(std::string_view name,
                                                       const std::vector<ExportPage>& pages,
                                                       const BlobSource& blobs,
                                                       const ExportContext& ctx) {
  // Wraps the vector as a page source, so both forms of the call share one path.
  PageList list(pages);
  return export_section(name, list, blobs, ctx);
}

base::Result<std::string, ConvertError> export_section(std::string_view name, PageSource& pages,
                                                       const BlobSource& blobs,
                                                       const ExportContext& ctx) {
  Html h(blobs, ctx);
  std::string body;
  // The running total fails the section as soon as it passes the limit,
  // before a page that would pass it is written.
  std::uint64_t embedded = 0;
  const std::size_t count = pages.size();
  for (std::size_t i = 0; i < count; ++i) {
    const ExportPage& page = pages.page(i);
    add_embedded_size(page, blobs, embedded);
    if (embedded > kMaxExportBytes) return base::Err(ConvertError::message(std::string(kExportTooLarge)));
    if (i > 0) body += '\n';
    body += h.article(page);
  }
  // The section name appears only as the document's title; the body holds just the articles.
  return checked(frame(name, body));
}

}  // namespace notes_convert::html
