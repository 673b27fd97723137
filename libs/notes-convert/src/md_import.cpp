/*
 * Markdown goes through the cmark-gfm parser, and the resulting tree is walked once to feed a
 * Builder, whose finish() gives the converted nodes. Driver::enter turns a node into an opened
 * frame, a pushed mark or inline content, and Driver::exit sends the matching end, so both must
 * make the same decisions about a node. cmark reports no exit event for leaf nodes, which is why
 * code blocks and HTML blocks are closed as soon as they are entered. The byte entry point checks
 * the encoding and drops a byte order mark before it joins the same path.
 */
#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

extern "C" {
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <strikethrough.h>
#include <table.h>
}

#include "base/utf8.h"
#include "notes_convert/markdown.h"

namespace notes_convert::markdown {

namespace {

struct ParserCloser {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeCloser {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterCloser {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

// The library gives a null pointer for nodes without a literal, and building a std::string from
// null is undefined, so null becomes an empty string.
std::string literal(cmark_node* n) {
  const char* s = cmark_node_get_literal(n);
  return s ? s : "";
}

// These kinds count toward kMaxContainerFrames. Paragraphs, headings, tables and images pass
// through Driver::open uncounted.
bool is_container_frame(FrameKind k) {
  return k == FrameKind::Quote || k == FrameKind::List || k == FrameKind::Item;
}

// Paragraphs of tight list items reach the item directly.
bool tight_paragraph(cmark_node* n) {
  // Only a direct child of an item qualifies. A paragraph in a quote inside a tight item has the
  // quote as its parent, so it keeps its own frame. Both enter and exit ask this question, and the
  // answers must agree or frames get out of step.
  cmark_node* item = cmark_node_parent(n);
  if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
  cmark_node* list = cmark_node_parent(item);
  return list && cmark_node_get_list_tight(list);
}

// Keeps the builder's frames balanced while limiting how deep quotes, lists and items may nest.
// Beyond the limit a container gets no frame, so its content lands in the nearest frame that is
// open.
class Driver {
 public:
  Driver(Builder& b, cmark_syntax_extension* tasklist) : b_(b), tasklist_(tasklist) {}

  void enter(cmark_node* n);
  void exit(cmark_node* n);

 private:
  void open(FrameKind k) {
    Frame f;
    f.kind = k;
    open(std::move(f));
  }
  void open(Frame f) {
    if (is_container_frame(f.kind)) {
      // Once the limit is reached containers_ stops growing, so each deeper container is skipped
      // too. Skipped ones are therefore the innermost.
      if (containers_ >= kMaxContainerFrames) {
        ++skipped_;
        return;
      }
      ++containers_;
    }
    b_.open(std::move(f));
  }
  void end_container(EndTag t) {
    // Ends arrive innermost first, so skipped containers are used up before real ones. Two quotes
    // past the limit bring skipped_ to 2, their two exits bring it back to 0, and the next exit
    // ends a real frame.
    if (skipped_ > 0) {
      --skipped_;
      return;
    }
    --containers_;
    b_.end(t);
  }

  Builder& b_;
  // Null when the extension was not found; items then get no checked state.
  cmark_syntax_extension* tasklist_;
  std::size_t containers_ = 0;
  std::size_t skipped_ = 0;
};

void Driver::enter(cmark_node* n) {
  // The table and strikethrough types are variables that cmark-gfm fills at registration, not
  // constants, so a switch could not use them as cases.
  cmark_node_type t = cmark_node_get_type(n);
  if (t == CMARK_NODE_DOCUMENT) return;
  if (t == CMARK_NODE_PARAGRAPH) {
    if (!tight_paragraph(n)) open(FrameKind::Paragraph);
  } else if (t == CMARK_NODE_HEADING) {
    Frame f;
    f.kind = FrameKind::Heading;
    f.level = std::uint8_t(cmark_node_get_heading_level(n));
    open(std::move(f));
  } else if (t == CMARK_NODE_BLOCK_QUOTE) {
    open(FrameKind::Quote);
  } else if (t == CMARK_NODE_CODE_BLOCK) {
    Frame f;
    f.kind = FrameKind::Code;
    int len = 0, offset = 0;
    char ch = 0;
    // False for indented code, which has no info string and so leaves the language unset.
    if (cmark_node_get_fenced(n, &len, &offset, &ch)) {
      const char* info = cmark_node_get_fence_info(n);
      std::string_view word = pm::trim_ws(info ? info : "");
      std::size_t end = 0, pos = 0;
      // The first white-space-separated word.
      while (pos < word.size()) {
        char c = word[pos];
        // Comparing bytes is enough here: these separators are ASCII, and no byte of a longer
        // UTF-8 sequence equals one. An info string "cpp title=x" gives "cpp".
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') break;
        ++pos;
        end = pos;
      }
      if (end > 0) f.language = std::string(word.substr(0, end));
    }
    open(std::move(f));
    b_.text(literal(n));
    b_.end(EndTag::CodeBlock);
  } else if (t == CMARK_NODE_HTML_BLOCK) {
    // The literal is not read, so the raw HTML does not reach the builder. The frame is closed at
    // once because this is a leaf.
    open(FrameKind::Skip);
    b_.end(EndTag::HtmlBlock);
  } else if (t == CMARK_NODE_LIST) {
    Frame f;
    f.kind = FrameKind::List;
    if (cmark_node_get_list_type(n) == CMARK_ORDERED_LIST) {
      // A negative start would wrap to a huge number in the unsigned cast, so it is raised to 0
      // first. Bullet lists leave start unset.
      f.start = std::uint64_t(std::max(0, cmark_node_get_list_start(n)));
    }
    open(std::move(f));
  } else if (t == CMARK_NODE_ITEM) {
    Frame f;
    f.kind = FrameKind::Item;
    // Must be read before open(), which may skip the item or raise the count. If the item was
    // skipped, the back frame belongs to an enclosing container and must not receive this item's
    // checked state.
    bool opened = containers_ < kMaxContainerFrames;
    open(std::move(f));
    if (opened && tasklist_ && cmark_node_get_syntax_extension(n) == tasklist_) {
      b_.frames().back().checked = cmark_gfm_extensions_get_tasklist_item_checked(n);
    }
  } else if (t == CMARK_NODE_TABLE) {
    open(FrameKind::Table);
  } else if (t == CMARK_NODE_TABLE_ROW) {
    Frame f;
    f.kind = FrameKind::Row;
    f.level = cmark_gfm_extensions_get_table_row_is_header(n) ? 1 : 0;
    open(std::move(f));
  } else if (t == CMARK_NODE_TABLE_CELL) {
    Frame f;
    f.kind = FrameKind::Cell;
    // Read before the cell is opened, while the row is still the innermost frame. This passes the
    // header flag of the row (level 1) down to its cells.
    const Frame& top = b_.frames().back();
    f.level = top.kind == FrameKind::Row ? top.level : 0;
    open(std::move(f));
  } else if (t == CMARK_NODE_THEMATIC_BREAK) {
    // The rule goes straight into the frame's block list, so inline content gathered so far has to
    // be flushed first to stay ahead of it.
    b_.flush_innermost();
    b_.frames().back().blocks.push_back(pm::node("horizontalRule", json::object(), {}));
  } else if (t == CMARK_NODE_TEXT) {
    b_.text(literal(n));
  } else if (t == CMARK_NODE_SOFTBREAK) {
    b_.text(" ");
  } else if (t == CMARK_NODE_LINEBREAK) {
    b_.push_inline(pm::node("hardBreak", json::object(), {}));
  } else if (t == CMARK_NODE_CODE) {
    // Code spans are leaves, so the code mark is added to a copy of the active marks instead of
    // being pushed and later ended.
    pm::Nodes m = b_.active_marks();
    m.push_back(pm::mark("code"));
    b_.push_inline(pm::text(literal(n), m));
  } else if (t == CMARK_NODE_HTML_INLINE) {
    b_.html(literal(n), false);
  } else if (t == CMARK_NODE_EMPH) {
    b_.push_mark("italic", pm::mark("italic"));
  } else if (t == CMARK_NODE_STRONG) {
    b_.push_mark("bold", pm::mark("bold"));
  } else if (t == CMARK_NODE_STRIKETHROUGH) {
    b_.push_mark("strike", pm::mark("strike"));
  } else if (t == CMARK_NODE_LINK) {
    const char* url = cmark_node_get_url(n);
    std::string dest = url ? url : "";
    if (auto ok = pm::safe_href(dest)) {
      b_.push_mark("link", pm::mark_with("link", json{{"href", *ok}}));
    } else {
      b_.warnings().warn("notes.link.unsafe",
                         "A link to \"{href}\" was removed (only web, e-mail and phone links are kept)",
                         {{"href", dest}});
      // An empty mark is still pushed, because exit() sends a Link end for this node whether or
      // not the address was accepted.
      b_.push_mark("link", json());
    }
  } else if (t == CMARK_NODE_IMAGE) {
    // The alt text consists of child nodes that arrive while this frame is open, and exit() closes
    // it.
    Frame f;
    f.kind = FrameKind::Image;
    const char* url = cmark_node_get_url(n);
    f.source = url ? url : "";
    open(std::move(f));
  } else if (t == CMARK_NODE_CUSTOM_BLOCK) {
    open(FrameKind::Skip);
  }
}

void Driver::exit(cmark_node* n) {
  cmark_node_type t = cmark_node_get_type(n);
  if (t == CMARK_NODE_PARAGRAPH) {
    if (!tight_paragraph(n)) b_.end(EndTag::Paragraph);
  } else if (t == CMARK_NODE_HEADING) {
    b_.end(EndTag::Heading);
  } else if (t == CMARK_NODE_BLOCK_QUOTE) {
    end_container(EndTag::BlockQuote);
  } else if (t == CMARK_NODE_LIST) {
    end_container(EndTag::List);
  } else if (t == CMARK_NODE_ITEM) {
    end_container(EndTag::Item);
  } else if (t == CMARK_NODE_TABLE) {
    b_.end(EndTag::Table);
  } else if (t == CMARK_NODE_TABLE_ROW) {
    b_.end(EndTag::TableRow);
  } else if (t == CMARK_NODE_TABLE_CELL) {
    b_.end(EndTag::TableCell);
  } else if (t == CMARK_NODE_EMPH) {
    b_.end(EndTag::Emphasis);
  } else if (t == CMARK_NODE_STRONG) {
    b_.end(EndTag::Strong);
  } else if (t == CMARK_NODE_STRIKETHROUGH) {
    b_.end(EndTag::Strikethrough);
  } else if (t == CMARK_NODE_LINK) {
    b_.end(EndTag::Link);
  } else if (t == CMARK_NODE_IMAGE) {
    b_.end(EndTag::Image);
  } else if (t == CMARK_NODE_CUSTOM_BLOCK) {
    b_.end(EndTag::HtmlBlock);
  }
}

}  // namespace

Converted<pm::Nodes> import(std::string_view text, const tags::TagCatalog& catalog) {
  // Registration writes a global; conversions may run on several threads.
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  std::unique_ptr<cmark_parser, ParserCloser> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
  // Kept so that Driver can recognise task items by comparing extension pointers.
  cmark_syntax_extension* tasklist = nullptr;
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    cmark_syntax_extension* ext = cmark_find_syntax_extension(name);
    if (!ext) continue;
    cmark_parser_attach_syntax_extension(parser.get(), ext);
    if (std::string_view(name) == "tasklist") tasklist = ext;
  }
  cmark_parser_feed(parser.get(), text.data(), text.size());
  std::unique_ptr<cmark_node, NodeCloser> doc(cmark_parser_finish(parser.get()));
  Builder b(catalog);
  Driver d(b, tasklist);
  // Declared after the tree so that it is destroyed first.
  std::unique_ptr<cmark_iter, IterCloser> it(cmark_iter_new(doc.get()));
  for (;;) {
    cmark_event_type ev = cmark_iter_next(it.get());
    if (ev == CMARK_EVENT_DONE) break;
    cmark_node* n = cmark_iter_get_node(it.get());
    if (ev == CMARK_EVENT_ENTER) {
      d.enter(n);
    } else if (ev == CMARK_EVENT_EXIT) {
      d.exit(n);
    }
  }
  return b.finish();
}

base::Result<Converted<pm::Nodes>, ConvertError> import_bytes(std::span<const std::uint8_t> bytes,
                                                              const tags::TagCatalog& catalog) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Bad input is refused as a whole, since cmark itself would quietly put replacement characters
  // in its place.
  if (!base::is_valid_utf8(text)) return base::Err(ConvertError::not_utf8());
  // A text shorter than three bytes simply compares unequal, so empty input passes through. One
  // mark at most is removed.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return import(text, catalog);
}

}  // namespace notes_convert::markdown
