/*
 * Builds document nodes from a stream of Markdown events. open pushes a frame, text and
 * push_inline fill the innermost one, and end pops it, turns it into nodes and hands them to the
 * frame below, so blocks are finished from the inside out. Marks such as bold live in a stack of
 * their own beside the frames and are put on text as it arrives. A Doc frame sits at the bottom
 * from the constructor on; finish closes the frames still open above it and gives out its blocks
 * with the blobs and warnings.
 */
#include <utility>

#include "base/panic.h"
#include "notes_convert/markdown.h"

namespace notes_convert::markdown {

using pm::Nodes;

pm::Nodes non_empty(pm::Nodes blocks) {
  if (blocks.empty()) blocks.push_back(pm::node("paragraph", json::object(), {}));
  return blocks;
}

Builder::Builder(const tags::TagCatalog& catalog) : catalog_(catalog) {
  Frame doc;
  doc.kind = FrameKind::Doc;
  frames_.push_back(std::move(doc));
}

// active_ holds one index per open type, that of its outermost entry, so bold inside bold yields a
// single mark. A null mark yields nothing but keeps its place, so its own end removes it and not
// an outer one.
Nodes Builder::active_marks() const {
  Nodes out;
  out.reserve(active_.size());
  for (std::size_t i : active_) {
    if (!marks_[i].mark.is_null()) out.push_back(marks_[i].mark);
  }
  return out;
}

void Builder::push_mark(std::string_view type, json mark) {
  std::string t(type);
  auto& positions = type_pos_[t];
  // The current size is the index the new entry is about to get, so these two lists must be
  // updated before marks_ grows.
  if (positions.empty()) active_.push_back(marks_.size());
  positions.push_back(marks_.size());
  marks_.push_back(Entry{std::move(t), std::move(mark), true});
}

// Closes the latest open entry of this type, wherever it lies in the stack: after "<b>x<i>y</b>"
// italic stays on. With none open, as for a stray "</b>", nothing happens.
void Builder::remove_topmost(std::string_view type) {
  auto it = type_pos_.find(std::string(type));
  if (it == type_pos_.end() || it->second.empty()) return;
  std::size_t i = it.value().back();
  it.value().pop_back();
  // The last entry left for a type is the first one pushed, and so the one active_ holds.
  if (it->second.empty()) std::erase(active_, i);
  // Removed entries stay as gaps until they reach the top, so a removal
  // deep in the stack costs no shifting.
  marks_[i].alive = false;
  // With bold at 0 and italic at 1, removing bold leaves a dead entry 0, and removing italic then
  // pops both. Live entries do not move, so the indexes held in the other lists stay right.
  marks_[i].mark = json();
  while (!marks_.empty() && !marks_.back().alive) marks_.pop_back();
}

void Builder::text(std::string t) { push_inline(pm::text(std::move(t), active_marks())); }

void Builder::push_inline(json node) {
  if (frames_.empty()) base::panic("doc frame");
  Frame& f = frames_.back();
  // Code and image frames take bare text: marks are lost, and a hardBreak, having no "text",
  // leaves no trace.
  if (f.kind == FrameKind::Code || f.kind == FrameKind::Image) {
    if (auto it = node.find("text"); it != node.end() && it->is_string()) {
      f.text += it->get_ref<const std::string&>();
    }
    return;
  }
  f.inline_.push_back(std::move(node));
}

// Inline tags count only in their bare form: "<B>" opens bold, while "<b class=x>" falls through
// to the warning. Tags that share a mark can close each other, so "</strong>" ends "<b>". An
// inline comment goes silently, but a block one is warned about.
void Builder::html(std::string_view raw, bool is_block) {
  std::string t(pm::trim_ws(raw));
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  if (!is_block) {
    if (t == "<br>" || t == "<br/>" || t == "<br />") {
      push_inline(pm::node("hardBreak", json::object(), {}));
      return;
    }
    static constexpr std::pair<std::string_view, std::string_view> kTags[] = {
        {"u", "underline"}, {"sub", "subscript"}, {"sup", "superscript"}, {"mark", "highlight"},
        {"s", "strike"},    {"del", "strike"},     {"b", "bold"},          {"strong", "bold"},
        {"i", "italic"},    {"em", "italic"}};
    for (auto [tag, mark] : kTags) {
      if (t == "<" + std::string(tag) + ">") {
        push_mark(mark, pm::mark(mark));
        return;
      }
      if (t == "</" + std::string(tag) + ">") {
        remove_topmost(mark);
        return;
      }
    }
    if (t.size() >= 4 && t.compare(0, 4, "<!--") == 0) return;
  }
  warnings_.warn("notes.md.html", "Raw HTML in the Markdown file was left out");
}

// Paragraph, Heading and Cell frames keep their inline run for end. Elsewhere loose text must
// become a block before the next block is added, or an item's text would come out behind its
// nested list.
void Builder::flush_innermost() {
  Frame& f = frames_.back();
  if (f.kind == FrameKind::Paragraph || f.kind == FrameKind::Heading || f.kind == FrameKind::Cell) {
    return;
  }
  if (f.inline_.empty()) return;
  Nodes run = std::move(f.inline_);
  f.inline_.clear();
  for (auto& b : pm::text_blocks(std::move(run), std::nullopt, catalog_)) f.blocks.push_back(std::move(b));
}

// An image is part of a line: flushing for it would cut the item text "see ![x](y) now" in two.
void Builder::open(Frame f) {
  if (f.kind != FrameKind::Row && f.kind != FrameKind::Cell && f.kind != FrameKind::Image) {
    flush_innermost();
  }
  frames_.push_back(std::move(f));
}

namespace {

std::string_view inline_type(EndTag tag) {
  switch (tag) {
    case EndTag::Emphasis: return "italic";
    case EndTag::Strong: return "bold";
    case EndTag::Strikethrough: return "strike";
    case EndTag::Superscript: return "superscript";
    case EndTag::Subscript: return "subscript";
    case EndTag::Link: return "link";
    default: return {};
  }
}

}  // namespace

// For a tag that is not inline, the innermost frame and not the tag decides what is built, so ends
// must come in the reverse order of the opens.
void Builder::end(EndTag tag) {
  std::string_view mark = inline_type(tag);
  if (!mark.empty()) {
    remove_topmost(mark);
    return;
  }
  if (frames_.empty()) base::panic("doc frame");
  flush_innermost();
  Frame f = std::move(frames_.back());
  frames_.pop_back();
  if (f.kind == FrameKind::Image) {
    if (frames_.empty()) base::panic("doc frame");
    // The image's own frame is popped by now, so the result lands in the line around it and not
    // among the blocks.
    close_image(std::move(f));
    return;
  }
  Nodes result;
  switch (f.kind) {
    case FrameKind::Doc:
    case FrameKind::Skip:
    case FrameKind::Image:
      break;
    case FrameKind::Paragraph:
      result = pm::text_blocks(std::move(f.inline_), std::nullopt, catalog_);
      break;
    case FrameKind::Heading:
      result = pm::text_blocks(std::move(f.inline_), f.level, catalog_);
      break;
    case FrameKind::Quote:
      result.push_back(pm::node("blockquote", json::object(), non_empty(std::move(f.blocks))));
      break;
    case FrameKind::Code: {
      std::string code = std::move(f.text);
      // Only one line break goes: "a\n\n" keeps "a\n". Empty code gets no text node.
      if (!code.empty() && code.back() == '\n') code.pop_back();
      json attrs = json::object();
      if (f.language) attrs["language"] = *f.language;
      Nodes content;
      if (!code.empty()) content.push_back(pm::text(std::move(code), {}));
      result.push_back(pm::node("codeBlock", std::move(attrs), std::move(content)));
      break;
    }
    case FrameKind::List: {
      Nodes items = std::move(f.blocks);
      // The first item decides for the whole list. "- [x] a" then "- b" gives a task list with b
      // unchecked; the other way round, the box is dropped and both become plain items.
      if (!items.empty() && pm::type_of(items.front()) == "taskItem") {
        for (auto& it : items) {
          if (pm::type_of(it) != "taskItem") {
            it["type"] = "taskItem";
            pm::set_attr(it, "checked", false);
          }
        }
        result.push_back(pm::node("taskList", json::object(), std::move(items)));
        break;
      }
      for (auto& it : items) {
        if (pm::type_of(it) == "taskItem") {
          it["type"] = "listItem";
          if (auto a = it.find("attrs"); a != it.end() && a->is_object()) {
            a->erase("checked");
            if (a->empty()) it.erase("attrs");
          }
        }
      }
      if (f.start) {
        json attrs = json::object();
        // A list from 3 gets start 3, while one from 1 carries no attribute.
        if (*f.start != 1) attrs["start"] = *f.start;
        result.push_back(pm::node("orderedList", std::move(attrs), std::move(items)));
      } else {
        result.push_back(pm::node("bulletList", json::object(), std::move(items)));
      }
      break;
    }
    case FrameKind::Item:
      if (f.checked) {
        result.push_back(pm::node("taskItem", json{{"checked", *f.checked}}, non_empty(std::move(f.blocks))));
      } else {
        result.push_back(pm::node("listItem", json::object(), non_empty(std::move(f.blocks))));
      }
      break;
    case FrameKind::Table:
      result.push_back(pm::node("table", json::object(), std::move(f.blocks)));
      break;
    case FrameKind::Row:
      result.push_back(pm::node("tableRow", json::object(), std::move(f.blocks)));
      break;
    case FrameKind::Cell:
      // In a cell frame, level is a flag: 1 marks a header cell.
      result.push_back(pm::node(f.level == 1 ? "tableHeader" : "tableCell", json::object(),
                                non_empty(pm::text_blocks(std::move(f.inline_), std::nullopt, catalog_))));
      break;
  }
  // One end too many pops Doc itself and stops here.
  if (frames_.empty()) base::panic("doc frame");
  for (auto& b : result) frames_.back().blocks.push_back(std::move(b));
}

// An embedded image becomes an image node. Otherwise its description stays as text, linked if
// pm::safe_href accepts the source; an empty description gives way to the source.
void Builder::close_image(Frame f) {
  if (auto data = pm::decode_data_uri(f.source); data && data->mime.compare(0, 6, "image/") == 0) {
    push_inline(pm::image_block(std::move(data->bytes), data->mime, f.text, std::nullopt, blobs_));
    return;
  }
  std::string desc = f.text.empty() ? f.source : std::move(f.text);
  if (auto ok = pm::safe_href(f.source)) {
    warnings_.warn("notes.image.remote", "Images from the web are not downloaded; kept as links");
    Nodes m = active_marks();
    m.push_back(pm::mark_with("link", json{{"href", *ok}}));
    push_inline(pm::text(std::move(desc), m));
    return;
  }
  warnings_.warn("notes.image.missing", "Image \"{src}\" is not embedded in the file and was left out",
                 {{"src", f.source}});
  text(std::move(desc));
}

// Paragraph is just a tag that is not inline, so each call closes the innermost frame whatever its
// kind. The blocks are moved out, which makes this the builder's last call.
Converted<pm::Nodes> Builder::finish() {
  while (frames_.size() > 1) end(EndTag::Paragraph);
  Nodes blocks = std::move(frames_.front().blocks);
  return Converted<pm::Nodes>{std::move(blocks), blobs_.take(), warnings_.take()};
}

}  // namespace notes_convert::markdown
