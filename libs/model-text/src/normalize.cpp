// Repairs of a document filled from outside: comment threads and ranges,
// bookmarks, text-box chains, block lists, runs and sections.
#include <algorithm>
#include <map>

#include "base/hash_map.h"
#include "model_text/document.h"
#include "unicode/unicode.h"

namespace model_text::document {

using comment::CommentId;
using inline_::BookmarkEnd;
using inline_::BookmarkStart;
using inline_::CommentEnd;
using inline_::CommentStart;
using inline_::Inline;

namespace {

// Upper limit on the parent links root_of follows, so a lookup costs at most 64 hops however long
// the reply chain is.
constexpr int kReplySteps = 64;

// A comment or bookmark mark met in document order.
struct Mark {
  // Points into the live document. Between collecting the marks and apply_edits, paragraph
  // contents must stay as they are, or pointer and index go stale.
  Paragraph* paragraph;
  std::size_t index;
  std::uint32_t id;
  bool start;
};

// The first start mark of one id and the first end mark after it (without
// a start, the first end mark); `list` holds indices into `marks` in order.
struct MarkPair {
  // Positions in the whole `marks` vector, not in `list`.
  std::optional<std::size_t> start;
  std::optional<std::size_t> end;
};

// For an id whose marks are end 3, start 5, end 7, end 9, the result is start 5 and end 7. With
// end 3 and start 5 alone, the end stays empty, because 3 comes before the start.
MarkPair pair_marks(const std::vector<Mark>& marks, const std::vector<std::size_t>& list) {
  MarkPair p;
  for (std::size_t m : list)
    if (marks[m].start) {
      p.start = m;
      break;
    }
  // Marks are stored in document order, so comparing indices compares positions, even across
  // paragraphs.
  for (std::size_t m : list)
    if (!marks[m].start && (!p.start || m > *p.start)) {
      p.end = m;
      break;
    }
  return p;
}

// Comment marks in reading order, the content of text boxes included at
// the place of their drawing.
void collect_comment_marks(std::vector<Block>& blocks, std::vector<Mark>& out, int depth) {
  // Bounds the recursion through nested tables and text boxes. Marks below the limit are not
  // collected, so the repair leaves them as they are.
  if (depth > kMaxNesting) return;
  for (Block& b : blocks) {
    if (Paragraph* p = b.paragraph()) {
      for (std::size_t i = 0; i < p->content.size(); ++i) {
        Inline& item = p->content[i];
        if (const auto* s = item.get<CommentStart>()) {
          out.push_back({p, i, s->id, true});
        } else if (const auto* e = item.get<CommentEnd>()) {
          out.push_back({p, i, e->id, false});
        } else if (drawing::Drawing* d = item.drawing()) {
          // A drawing may hold further drawings. The walk hands over its members one by one, and
          // the marks of a member's text go into the same list, between those before and after the
          // drawing.
          d->walk_mut([&](drawing::Drawing& member) {
            if (member.text) collect_comment_marks(member.text->blocks, out, depth + 1);
          });
        }
      }
    } else if (block::Table* t = b.table()) {
      for (auto& row : t->rows)
        for (auto& cell : row.cells) collect_comment_marks(cell.blocks, out, depth + 1);
    }
  }
}

void collect_bookmark_marks(std::vector<Block>& blocks, std::vector<Mark>& out) {
  for (Paragraph* p : paragraphs_in_mut(blocks)) {
    for (std::size_t i = 0; i < p->content.size(); ++i) {
      if (const auto* s = p->content[i].get<BookmarkStart>()) out.push_back({p, i, s->id, true});
      else if (const auto* e = p->content[i].get<BookmarkEnd>())
        out.push_back({p, i, e->id, false});
    }
  }
}

// Planned edits of one paragraph's content.
struct Edit {
  // Indices in `removed` refer to the content before any edit, so edits can be queued in any order
  // and are carried out together by apply_edits.
  std::vector<Inline> prepend;
  std::vector<std::size_t> removed;
  std::vector<Inline> append;
};

// Rebuilds the touched paragraphs as prepended items, surviving items, appended items. The result
// holds the previous content of each one with its paragraph id, in the order of `order`.
std::vector<ReplacedContent> apply_edits(std::vector<Paragraph*>& order,
                                         std::map<Paragraph*, Edit>& edits) {
  std::vector<ReplacedContent> replaced;
  for (Paragraph* p : order) {
    Edit& e = edits[p];
    // The binary search below needs sorted indices, and marks are queued grouped by id, not by
    // position.
    std::sort(e.removed.begin(), e.removed.end());
    // This copy has to come before the loop that moves the inlines out of the paragraph.
    replaced.push_back({p->id, p->content});
    // Inlines are moved, not copied: a drawing keeps its address, so marks
    // found inside its text boxes stay valid for later edits.
    std::vector<Inline> content = std::move(e.prepend);
    for (std::size_t i = 0; i < p->content.size(); ++i)
      if (!std::binary_search(e.removed.begin(), e.removed.end(), i))
        content.push_back(std::move(p->content[i]));
    for (auto& item : e.append) content.push_back(std::move(item));
    p->content = std::move(content);
  }
  return replaced;
}

// The map is sorted by pointer value, which differs from run to run. The separate order vector
// makes the sequence of replaced contents repeatable.
struct EditPlan {
  std::vector<Paragraph*> order;  // touched paragraphs, first touch first
  std::map<Paragraph*, Edit> edits;

  // Returns the edit record of a paragraph and notes the paragraph on its first touch. References
  // stay valid across later calls, as std::map does not move its nodes.
  Edit& at(Paragraph* p) {
    auto [it, inserted] = edits.try_emplace(p);
    if (inserted) order.push_back(p);
    return it->second;
  }
};

// Thread roots with reply cycles broken: the member of a cycle that comes
// first in the list is the root of everything that reaches the cycle.
class ReplyGraph {
 public:
  // Keeps a reference to the list, so the list must outlive the graph and keep its parents and
  // order unchanged. With duplicate ids, try_emplace lets the first comment own the id.
  explicit ReplyGraph(const std::vector<comment::Comment>& comments) : comments_(comments) {
    for (std::size_t i = 0; i < comments.size(); ++i) index_.try_emplace(comments[i].id, i);
    next_.assign(comments.size(), kNone);
    for (std::size_t i = 0; i < comments.size(); ++i) {
      const auto& c = comments[i];
      // A comment naming itself as parent counts as having none, and a parent id found nowhere
      // leaves next_ at kNone too. root_of tells these cases apart by looking at the parent field
      // again.
      if (!c.parent || *c.parent == c.id) continue;
      if (auto it = index_.find(*c.parent); it != index_.end()) next_[i] = it->second;
    }
    find_cycles();
  }

  // The root reached from `start_id` (itself when no comment has it). A
  // parent id that names no comment ends the walk there; with
  // `keep_missing` that id is the result, else the last comment before it.
  CommentId root_of(CommentId start_id, bool keep_missing) const {
    auto it = index_.find(start_id);
    if (it == index_.end()) return start_id;
    std::size_t at = it->second;
    // Comments in a cycle, or leading into one, have their root worked out in advance. The walk
    // below therefore runs on chains that end.
    if (cycle_root_[at] != kNone) return comments_[cycle_root_[at]].id;
    for (int step = 0; step < kReplySteps; ++step) {
      if (next_[at] == kNone) {
        const auto& c = comments_[at];
        // The chain stopped at a parent id that names no comment. Returning that id groups replies
        // to the same absent comment under one thread.
        if (keep_missing && c.parent && *c.parent != c.id) return *c.parent;
        break;
      }
      at = next_[at];
    }
    return comments_[at].id;
  }

  // Position of the first comment with this id, or nullopt if the id is unknown.
  std::optional<std::size_t> index(CommentId id) const {
    auto it = index_.find(id);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Follows parent links from each unvisited comment until the walk ends, meets a finished comment
  // or returns to its own path. Each comment is put on a path once. With parents 1→2, 2→3, 3→2 in
  // list order 1, 2, 3, the cycle is {2, 3}, its root is comment 2, and comment 1 gets the same
  // root.
  void find_cycles() {
    const std::size_t n = comments_.size();
    cycle_root_.assign(n, kNone);
    std::vector<std::uint8_t> state(n, 0);  // 0 new, 1 on the path, 2 done
    std::vector<std::size_t> path;
    for (std::size_t s = 0; s < n; ++s) {
      if (state[s]) continue;
      path.clear();
      std::size_t at = s;
      while (at != kNone && state[at] == 0) {
        state[at] = 1;
        path.push_back(at);
        at = next_[at];
      }
      // State 1 means the walk came back to a comment on its current path. The path from that
      // comment on is the cycle, and what lies before it is a tail leading in.
      if (at != kNone && state[at] == 1) {
        const auto begin = std::find(path.begin(), path.end(), at);
        // The lowest index is the member listed first, so the chosen root does not depend on where
        // the walk started.
        const std::size_t root = *std::min_element(begin, path.end());
        for (auto it = begin; it != path.end(); ++it) cycle_root_[*it] = root;
      }
      // Going backwards settles a comment's parent before the comment itself, so a cycle root
      // passes down the tail in one sweep. Chains without a cycle keep kNone.
      for (auto it = path.rbegin(); it != path.rend(); ++it) {
        if (cycle_root_[*it] == kNone && next_[*it] != kNone)
          cycle_root_[*it] = cycle_root_[next_[*it]];
        state[*it] = 2;
      }
    }
  }

  const std::vector<comment::Comment>& comments_;
  base::HashMap<CommentId, std::size_t> index_;  // first comment with each id
  // Index of the parent comment, or kNone where there is no usable parent.
  std::vector<std::size_t> next_;
  // Index of the cycle's root for comments that reach a cycle, kNone for the others.
  std::vector<std::size_t> cycle_root_;
};

// Declared ahead because the two strip functions call each other for text inside drawings.
bool strip_comment_marks(std::vector<Block>& blocks, int depth);

// Sets `changed` to true when a mark was removed and never resets it, so one flag can gather the
// outcome of many blocks.
void strip_comment_marks_in(Block& block, bool& changed, int depth) {
  if (depth > kMaxNesting) return;
  if (Paragraph* p = block.paragraph()) {
    const auto before = p->content.size();
    std::erase_if(p->content, [](const Inline& i) {
      return i.get<CommentStart>() || i.get<CommentEnd>();
    });
    if (p->content.size() != before) changed = true;
    for (auto& item : p->content) {
      if (drawing::Drawing* d = item.drawing()) {
        d->walk_mut([&](drawing::Drawing& member) {
          if (member.text && strip_comment_marks(member.text->blocks, depth + 1)) changed = true;
        });
      }
    }
  } else if (block::Table* t = block.table()) {
    for (auto& row : t->rows)
      for (auto& cell : row.cells)
        for (auto& b : cell.blocks) strip_comment_marks_in(b, changed, depth + 1);
  }
}

bool strip_comment_marks(std::vector<Block>& blocks, int depth) {
  bool changed = false;
  for (auto& b : blocks) strip_comment_marks_in(b, changed, depth);
  return changed;
}

// An empty list gives false, and so does a single paragraph without content whose properties
// differ from the defaults.
bool is_empty_paragraph_list(const std::vector<Block>& blocks) {
  if (blocks.size() != 1) return false;
  const Paragraph* p = blocks[0].paragraph();
  return p && p->content.empty() && p->properties == props::ParagraphProperties{};
}

// Merges runs, gives text boxes a text body and makes the list end in a paragraph, for nested
// lists as well. Past kMaxNesting the children are left alone, but the closing paragraph is still
// added.
void normalize_at(std::vector<Block>& blocks, std::uint64_t& next_id, int depth) {
  if (depth <= kMaxNesting) {
    for (Block& b : blocks) {
      if (Paragraph* p = b.paragraph()) {
        // Has to precede the loop below, since merging replaces the content vector and would
        // invalidate references into it.
        merge_runs(p->content);
        for (auto& item : p->content) {
          drawing::Drawing* d = item.drawing();
          if (!d) continue;
          // A text box without text first gets an empty body. The recursion then treats it like
          // any other list and closes it with a paragraph if needed.
          d->walk_mut([&](drawing::Drawing& member) {
            if (member.kind == drawing::DrawingKind::TextBox && !member.text)
              member.text = drawing::DrawingText{};
            if (member.text) normalize_at(member.text->blocks, next_id, depth + 1);
          });
        }
      } else if (block::Table* t = b.table()) {
        for (auto& row : t->rows)
          for (auto& cell : row.cells) normalize_at(cell.blocks, next_id, depth + 1);
      }
    }
  }
  // A list that is empty or ends in something else, such as a table, gets a fresh empty paragraph.
  // With next_id at 7 the new paragraph takes 7 and the counter moves to 8.
  if (blocks.empty() || !blocks.back().paragraph()) {
    Paragraph p;
    p.id = next_id++;
    blocks.emplace_back(std::move(p));
  }
}

}  // namespace

// Appends a run's text to the previous kept run when style, properties and hyperlink all match.
// Empty runs vanish before the comparison, so "ab", "", "cd" with matching formatting around the
// empty run become one run "abcd". Any other inline between two runs keeps them apart.
void merge_runs(std::vector<Inline>& content) {
  std::vector<Inline> out;
  out.reserve(content.size());
  for (auto& item : content) {
    if (auto* run = item.get<inline_::Run>()) {
      if (run->text.empty()) continue;
      if (!out.empty()) {
        if (auto* prev = out.back().get<inline_::Run>();
            prev && prev->style == run->style && prev->properties == run->properties &&
            prev->hyperlink == run->hyperlink) {
          prev->text += run->text;
          continue;
        }
      }
    }
    out.push_back(std::move(item));
  }
  content = std::move(out);
}

// Takes new paragraph ids from `next_id` and advances it. The caller must keep the advanced value,
// or later paragraphs would repeat ids.
void normalize_blocks(std::vector<Block>& blocks, std::uint64_t& next_id) {
  normalize_at(blocks, next_id, 0);
}

void strip_markers(Block& block, bool& changed) { strip_comment_marks_in(block, changed, 0); }

// Uses keep_missing, so a reply whose parent is absent reports the absent id as its thread. The
// graph is rebuilt on each call, at a cost that grows with the number of comments.
CommentId Document::thread_root(CommentId id) const {
  return ReplyGraph(comments).root_of(id, true);
}

// The steps build on one another: the new parents decide who is a root, the roots decide which
// marks stay, and the marks decide which threads survive. The result carries the old paragraph
// contents and, if the comments changed, the old comment list.
CommentRepair Document::fix_comments() {
  CommentRepair repair;
  // The graph reads this copy while the loop rewrites parents in `comments`. It also serves as the
  // comparison at the end.
  const std::vector<comment::Comment> old = comments;

  // 1. Every reply points at its thread's root.
  {
    const ReplyGraph graph(old);
    for (std::size_t i = 0; i < comments.size(); ++i) {
      auto& c = comments[i];
      std::optional<CommentId> parent;
      // A reply to itself or to an absent comment becomes a root. Otherwise the walk starts at the
      // parent, so with 3 replying to 2 and 2 to 1, comment 3 ends up pointing at 1.
      if (c.parent && *c.parent != c.id && graph.index(*c.parent)) {
        const CommentId root = graph.root_of(*c.parent, false);
        // A comment that is its own root, as the chosen member of a cycle is, must not point at
        // itself and is left without a parent.
        if (root != c.id) parent = root;
      }
      c.parent = parent;
    }
  }
  // Filled from the rewritten parents, so replies promoted to roots above are included.
  base::HashSet<CommentId> roots;
  for (const auto& c : comments)
    if (!c.parent) roots.insert(c.id);

  // 2. Marks: only roots keep them, one start and one end each.
  std::vector<Mark> marks;
  for (auto* blocks : text_containers_mut()) collect_comment_marks(*blocks, marks, 0);

  EditPlan plan;
  std::vector<CommentId> order;
  base::HashMap<CommentId, std::vector<std::size_t>> by_id;
  for (std::size_t m = 0; m < marks.size(); ++m) {
    // Marks of replies and of ids that belong to no comment are taken out.
    if (!roots.count(marks[m].id)) {
      plan.at(marks[m].paragraph).removed.push_back(marks[m].index);
      continue;
    }
    auto [it, inserted] = by_id.try_emplace(marks[m].id);
    // Ids are handled in the order their first mark appears, because iterating the hash map would
    // give no fixed order.
    if (inserted) order.push_back(marks[m].id);
    it.value().push_back(m);
  }
  // One surviving mark is enough to anchor a thread, since the missing partner is supplied below.
  base::HashSet<CommentId> marked;
  for (CommentId id : order) {
    const auto& list = by_id[id];
    marked.insert(id);
    auto [start, end] = pair_marks(marks, list);
    // Comparing an index with an empty optional counts as unequal, so a missing start or end
    // protects no mark here.
    for (std::size_t m : list)
      if (m != start && m != end) plan.at(marks[m].paragraph).removed.push_back(marks[m].index);
    // A lone end gets its start at the beginning of the same paragraph, and a lone start gets its
    // end at the close of the paragraph. The repaired range thus stays within one paragraph.
    if (end && !start) plan.at(marks[*end].paragraph).prepend.push_back(CommentStart{id});
    if (start && !end) plan.at(marks[*start].paragraph).append.push_back(CommentEnd{id});
  }
  repair.contents = apply_edits(plan.order, plan.edits);

  // 3. Comments carry no comment marks of their own.
  for (auto& c : comments) strip_comment_marks(c.blocks, 0);

  // 4. Threads anchored nowhere go.
  std::erase_if(comments, [&](const comment::Comment& c) {
    // Works from the two id sets and not from the list, because erase_if shifts comments while it
    // runs. Replies go together with their unmarked root.
    if (!c.parent) return !marked.count(c.id);
    return roots.count(*c.parent) && !marked.count(*c.parent);
  });
  // Compares the complete lists, so a changed parent, a stripped mark or a dropped thread is
  // enough to hand back the old comments.
  if (!(comments == old)) repair.old_comments = old;
  return repair;
}

// Leaves one start and one end per kept bookmark id and makes names unique regardless of case.
// Returns the previous content of the paragraphs edited in the text containers.
std::vector<ReplacedContent> Document::fix_bookmarks() {
  for (auto& c : comments)
    for (auto& b : c.blocks) link::strip(b);

  std::vector<Mark> marks;
  for (auto* blocks : text_containers_mut()) collect_bookmark_marks(*blocks, marks);

  std::vector<link::BookmarkId> order;
  base::HashMap<link::BookmarkId, std::vector<std::size_t>> by_id;
  for (std::size_t m = 0; m < marks.size(); ++m) {
    auto [it, inserted] = by_id.try_emplace(marks[m].id);
    if (inserted) order.push_back(marks[m].id);
    it.value().push_back(m);
  }

  EditPlan plan;
  // Holds lowercased names. Ids are visited by first appearance, so of "Intro" and a later "INTRO"
  // the first stays and the second is dropped.
  base::HashSet<std::string> kept_names;
  for (auto id : order) {
    const auto& list = by_id[id];
    auto [start, end] = pair_marks(marks, list);
    // Without a start there is no name, so a lone end cannot be completed as it is for comments.
    // The whole id is dropped instead.
    bool drop = !start;
    if (start) {
      const Mark& s = marks[*start];
      // The reference points into the paragraph itself. It holds because edits are merely planned
      // in this loop and applied after it.
      const std::string& name = s.paragraph->content[s.index].get<BookmarkStart>()->name;
      std::string lowered_ascii = name;
      for (char& c : lowered_ascii)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      const std::string lowered = unicode::to_lower(name);
      // A dropped bookmark does not reserve its name, so a later one may still take it.
      if (name.empty() || lowered_ascii == "_goback" || kept_names.count(lowered)) drop = true;
      else kept_names.insert(lowered);
    }
    // A dropped id loses all its marks, a kept one just the surplus.
    for (std::size_t m : list)
      if (drop || (m != start && m != end))
        plan.at(marks[m].paragraph).removed.push_back(marks[m].index);
    if (!drop && !end) plan.at(marks[*start].paragraph).append.push_back(BookmarkEnd{id});
  }
  return apply_edits(plan.order, plan.edits);
}

// Validates text boxes linked into chains, where one box holds the text and the others continue
// it. Returns true if a link was removed or a continued box was emptied.
bool Document::fix_text_chains() {
  bool changed = false;
  std::vector<drawing::Drawing*> boxes;
  for (auto* blocks : containers_mut()) {
    for_each_drawing_mut(*blocks, [&](drawing::Drawing& d) {
      if (!d.text_link) return;
      // A link on any other kind of drawing is removed at once and plays no part in the chain
      // check.
      if (d.kind != drawing::DrawingKind::TextBox) {
        d.text_link.reset();
        changed = true;
      } else {
        boxes.push_back(&d);
      }
    });
  }
  std::map<std::uint32_t, std::vector<drawing::Drawing*>> chains;
  for (auto* d : boxes) chains[d->text_link->id].push_back(d);
  for (auto& [id, members] : chains) {
    // A chain needs at least two members and exactly one with seq 0. Sequences 0, 1, 2 pass; 1, 2
    // has no head and 0, 0, 1 has two, so in both cases all members lose their link. Gaps in the
    // numbers are accepted.
    const auto heads = std::count_if(members.begin(), members.end(),
                                     [](const drawing::Drawing* d) { return d->text_link->seq == 0; });
    if (members.size() < 2 || heads != 1) {
      for (auto* d : members) d->text_link.reset();
      changed = true;
      continue;
    }
    for (auto* d : members) {
      // The head keeps its text. Boxes already reduced to one plain empty paragraph are skipped,
      // so a repeated run reports no change for them.
      if (d->text_link->seq == 0 || !d->text || is_empty_paragraph_list(d->text->blocks)) continue;
      const auto paragraphs = paragraphs_in(d->text->blocks);
      std::vector<Block> replacement;
      if (!paragraphs.empty()) {
        Paragraph p;
        // Reuses the first paragraph's id, so no new id is drawn and references to that paragraph
        // still find it.
        p.id = paragraphs.front()->id;
        replacement.emplace_back(std::move(p));
      }
      if (!(replacement == d->text->blocks)) {
        d->text->blocks = std::move(replacement);
        changed = true;
      }
    }
  }
  return changed;
}

// Runs the repairs in a fixed order and finishes with the sections. The returned flag comes from
// sync_sections alone.
bool Document::normalize() {
  // Chains first: emptying a continued text box must not take away comment
  // marks after they were repaired.
  fix_text_chains();
  fix_comments();
  fix_bookmarks();
  // One counter runs through body, notes, headers, footers and comments, so the ids handed out
  // here do not collide.
  std::uint64_t counter = next_id;
  normalize_blocks(body, counter);
  for (auto& n : notes) normalize_blocks(n.blocks, counter);
  for (auto& s : sections) {
    for (auto slot : section::kHeaderSlots)
      if (auto& blocks = s.headers.slot(slot)) normalize_blocks(*blocks, counter);
    for (auto slot : section::kHeaderSlots)
      if (auto& blocks = s.footers.slot(slot)) normalize_blocks(*blocks, counter);
  }
  for (auto& c : comments) normalize_blocks(c.blocks, counter);
  // Must be stored before sync_sections, which takes ids for its own new paragraphs from next_id.
  next_id = counter;
  numbering.resolve();
  return sync_sections();
}

// Plain text of the default header or footer in force for a section. A section without one
// inherits from the nearest earlier section that has it: if only section 0 defines a header, index
// 2 reads that of section 0.
std::optional<std::string> Document::header_text_of(const std::vector<section::Section>& sections,
                                                    std::size_t index, bool footer) {
  if (index >= sections.size()) return std::nullopt;
  const std::vector<Block>* blocks = nullptr;
  // Counts from index down to 0; testing before the decrement keeps the unsigned counter from
  // wrapping.
  for (std::size_t i = index + 1; i-- > 0;) {
    const auto& set = footer ? sections[i].footers : sections[i].headers;
    // The search stops at the first set that exists. If its text is blank, the result is nullopt
    // and no earlier section is consulted.
    if (set.default_) {
      blocks = &*set.default_;
      break;
    }
  }
  if (!blocks) return std::nullopt;
  std::vector<std::string> lines;
  for (const Paragraph* p : paragraphs_in(*blocks)) {
    std::string line;
    for (const auto& item : p->content) {
      // Page fields become the token {PAGE}, which text_blocks turns back into a field. Other
      // fields contribute their stored result, and inlines not named here add nothing.
      if (const auto* run = item.get<inline_::Run>()) line += run->text;
      else if (item.get<inline_::Break>()) line.push_back(' ');
      else if (const auto* f = item.get<inline_::Field>())
        line += f->kind.get<inline_::FieldKind::Page>() ? std::string("{PAGE}") : f->result;
    }
    lines.push_back(std::move(line));
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Trailing blank lines are gone by now, while inner ones stay: "A", "", "B", "" gives "A\n\nB".
  if (lines.empty()) return std::nullopt;
  std::string out = lines[0];
  for (std::size_t i = 1; i < lines.size(); ++i) out += "\n" + lines[i];
  return out;
}

// Counterpart of header_text_of: each line becomes a paragraph and each {PAGE} a page field. "Page
// {PAGE} of 3" gives run, field, run. Empty text still yields one empty paragraph.
std::vector<Block> Document::text_blocks(std::string_view text, bool footer) {
  const char* style_id = footer ? "Footer" : "Header";
  std::optional<std::string> style;
  // The style is named only if the document defines it, so no paragraph refers to an absent style.
  if (styles.get(style_id)) style = style_id;
  std::vector<Block> out;
  while (true) {
    const std::size_t nl = text.find('\n');
    std::string_view piece = text.substr(0, nl);
    Paragraph p;
    p.properties.style = style;
    p.id = next_id++;
    while (true) {
      const std::size_t at = piece.find("{PAGE}");
      // When no token is left, `at` is npos and substr returns the whole remainder, which is then
      // the last run.
      const std::string_view part = piece.substr(0, at);
      if (!part.empty()) {
        inline_::Run run;
        run.text = std::string(part);
        p.content.emplace_back(std::move(run));
      }
      if (at == std::string_view::npos) break;
      inline_::Field field;
      field.kind = inline_::FieldKind::Page{};
      field.result = "1";
      p.content.emplace_back(std::move(field));
      // Six is the length of "{PAGE}".
      piece.remove_prefix(at + 6);
    }
    out.emplace_back(std::move(p));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Brings the section list in line with the breaks in the body, then refreshes the header and
// footer texts and the document's page. Ensures at least one section exists. Returns whether a
// break moved or the sections or page changed.
bool Document::sync_sections() {
  const auto old_sections = sections;
  const auto old_page = page;
  bool moved = false;

  if (sections.empty()) {
    section::Section s = section::Section::new_(1, page);
    // Header text from the page is turned into real blocks here, because the texts are recomputed
    // from blocks further down and would otherwise be lost.
    if (page.header_text && !page.header_text->empty())
      s.headers.default_ = text_blocks(*page.header_text, false);
    if (page.footer_text && !page.footer_text->empty())
      s.footers.default_ = text_blocks(*page.footer_text, true);
    sections.push_back(std::move(s));
  }

  // A section break inside a table moves to the first top-level paragraph
  // after it, so the section keeps its headers and footers.
  for (std::size_t i = 0; i < body.size(); ++i) {
    block::Table* table = body[i].table();
    if (!table) continue;
    std::vector<std::uint32_t> ids;
    for (auto& row : table->rows)
      for (auto& cell : row.cells)
        for (Paragraph* p : paragraphs_in_mut(cell.blocks))
          if (p->properties.section) {
            // The ids are copied out, so the table is not needed once paragraphs are inserted and
            // the body may have been reallocated.
            ids.push_back(*p->properties.section);
            p->properties.section.reset();
          }
    if (ids.empty()) continue;
    moved = true;
    std::size_t at = i + 1;
    // The last break may settle on the following paragraph if that has none; the others need a
    // paragraph of their own. With ids 4 and 5 before a plain paragraph, a new empty paragraph
    // carries 4 and the plain one gets 5.
    for (std::size_t k = 0; k < ids.size(); ++k) {
      // Looked up afresh in each round, as the insertion below shifts the body and invalidates
      // earlier pointers.
      Paragraph* next = at < body.size() ? body[at].paragraph() : nullptr;
      if (k + 1 == ids.size() && next && !next->properties.section) {
        next->properties.section = ids[k];
        break;
      }
      Paragraph carrier;
      carrier.id = next_id++;
      carrier.properties.section = ids[k];
      body.insert(body.begin() + static_cast<std::ptrdiff_t>(at), Block(std::move(carrier)));
      ++at;
    }
    // Resumes right after the inserted carriers, which need no visit.
    i = at - 1;
  }

  // The final section belongs to the end of the body and not to a break. Taking it out first keeps
  // a paragraph that names its id from claiming it.
  section::Section last = std::move(sections.back());
  sections.pop_back();
  std::vector<section::Section> candidates = std::move(sections);
  std::vector<bool> used(candidates.size(), false);
  std::vector<section::Section> result;
  // Sections follow the order of their breaks, and those without a break are dropped. With
  // candidates 1 and 2, last section 3 and breaks 2, 1 in the body, the result is 2, 1, 3.
  for (const Block& b : body) {
    const Paragraph* p = b.paragraph();
    if (!p || !p->properties.section) continue;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      // A candidate is used once, so a second break with the same id cannot take a section that
      // was already moved from.
      if (!used[c] && candidates[c].id == *p->properties.section) {
        used[c] = true;
        result.push_back(std::move(candidates[c]));
        break;
      }
    }
  }
  result.push_back(std::move(last));
  sections = std::move(result);

  // The document's page settings override those of the last section. They are copied back below,
  // once the header and footer texts are up to date.
  sections.back().page = page;
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> texts;
  for (std::size_t i = 0; i < sections.size(); ++i)
    texts.emplace_back(header_text_of(sections, i, false), header_text_of(sections, i, true));
  for (std::size_t i = 0; i < sections.size(); ++i) {
    sections[i].page.header_text = std::move(texts[i].first);
    sections[i].page.footer_text = std::move(texts[i].second);
  }
  page = sections.back().page;
  // Moving a break out of a table alters the body, which the comparison does not cover, hence the
  // separate flag.
  return moved || !(sections == old_sections && page == old_page);
}

// Returns bookmarks in the order of their starts. Start and end may lie in different paragraphs,
// so the ends are gathered first and matched by id afterwards.
std::vector<link::BookmarkRange> Document::bookmarks() const {
  std::vector<link::BookmarkRange> starts;
  base::HashMap<link::BookmarkId, link::Position> ends;
  for (const auto* blocks : text_containers()) {
    for (const Paragraph* p : paragraphs_in(*blocks)) {
      std::uint64_t offset = 0;
      for (const auto& item : p->content) {
        if (const auto* run = item.get<inline_::Run>()) {
          // Text counts in Unicode scalars, not bytes, and any other inline counts as one, marks
          // included. For run "ab", start, run "cd", end, the start is at 2 and the end at 5.
          offset += unicode::scalar_count(run->text);
          continue;
        }
        if (const auto* s = item.get<BookmarkStart>())
          starts.push_back({s->name, {p->id, offset}, {}, s->id});
        else if (const auto* e = item.get<BookmarkEnd>())
          ends.try_emplace(e->id, link::Position{p->id, offset});
        ++offset;
      }
    }
  }
  std::vector<link::BookmarkRange> out;
  for (auto& s : starts) {
    auto it = ends.find(s.id);
    // A start without an end yields no range.
    if (it == ends.end()) continue;
    s.end = it->second;
    out.push_back(std::move(s));
  }
  return out;
}

// One above the highest id in use, or 1 without bookmarks. End marks count too, so a new bookmark
// cannot pair up with a stray end.
link::BookmarkId Document::next_bookmark_id() const {
  std::optional<link::BookmarkId> max;
  for (const auto* blocks : text_containers())
    for (const Paragraph* p : paragraphs_in(*blocks))
      for (const auto& item : p->content) {
        std::optional<link::BookmarkId> id;
        if (const auto* s = item.get<BookmarkStart>()) id = s->id;
        else if (const auto* e = item.get<BookmarkEnd>()) id = e->id;
        if (id && (!max || *id > *max)) max = id;
      }
  return max ? *max + 1 : 1;
}

// Finds the comment and its direct replies, which is the full thread once fix_comments has pointed
// replies at their root. The pointers refer into `comments` and become invalid when that list
// changes.
std::vector<const comment::Comment*> Document::thread(CommentId id) const {
  std::vector<const comment::Comment*> out;
  for (const auto& c : comments)
    if (c.id == id || c.parent == id) out.push_back(&c);
  return out;
}

// One entry per distinct non-empty author, in order of first comment. A matching entry in `people`
// is preferred over a newly made local person.
std::vector<comment::Person> Document::comment_people() const {
  std::vector<comment::Person> out;
  for (const auto& c : comments) {
    if (c.author.empty()) continue;
    if (std::any_of(out.begin(), out.end(),
                    [&](const comment::Person& p) { return p.author == c.author; }))
      continue;
    auto known = std::find_if(people.begin(), people.end(),
                              [&](const comment::Person& p) { return p.author == c.author; });
    out.push_back(known != people.end() ? *known : comment::Person::local(c.author));
  }
  return out;
}

}  // namespace model_text::document
