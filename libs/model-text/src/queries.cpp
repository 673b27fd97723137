// Read-only questions asked of a whole document.
#include "base/hash_map.h"
#include "model_text/document.h"
#include "unicode/unicode.h"

namespace model_text::document {

namespace {

// Letters outside ASCII must match byte for byte, since just A to Z are folded.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// U+FFFC, the object replacement character, and U+0002 split words like a space does, so two
// letters with an embedded object between them count as two words.
bool word_separator(char32_t c) {
  return unicode::is_white_space(c) || c == 0xFFFC || c == 0x0002;
}

std::uint64_t count_words(std::string_view text) {
  std::uint64_t words = 0;
  bool in_word = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const bool sep = word_separator(unicode::next_scalar(text, pos));
    // Counts the step from separator to word, so runs of spaces and leading or trailing ones add
    // nothing: " ab  cd " gives 2. next_scalar() moves pos forward, which is what ends the loop.
    if (!sep && !in_word) ++words;
    in_word = !sep;
  }
  return words;
}

// Turns the stored 0 to 8 into 1 to 9. A stored 9 or more gives no level, which marks the
// paragraph as body text.
std::optional<std::uint8_t> heading_level(std::optional<std::uint8_t> outline) {
  if (outline && *outline < 9) return static_cast<std::uint8_t>(*outline + 1);
  return std::nullopt;
}

// "Heading" + one digit 1 to 9, or the name "heading " + one digit.
std::optional<std::uint8_t> heading_digit(std::string_view text, std::string_view prefix) {
  // The exact length is checked first. It rejects "Heading10" and makes sure that back() has a
  // character to read.
  if (text.size() != prefix.size() + 1 || text.substr(0, prefix.size()) != prefix)
    return std::nullopt;
  const char d = text.back();
  if (d < '1' || d > '9') return std::nullopt;
  return static_cast<std::uint8_t>(d - '0');
}

std::string toc_text(const Paragraph& p) {
  std::string text = p.display_text();
  for (char& c : text)
    if (c == '\t') c = ' ';
  return std::string(unicode::trim(text));
}

bool has_alphanumeric(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size())
    if (unicode::is_alphanumeric(unicode::next_scalar(text, pos))) return true;
  return false;
}

}  // namespace

// A style id that the sheet does not know falls back to the default, just like a missing one. The
// result is null if there is no default either, and it points into styles.styles, so changing that
// list can invalidate it.
const style::Style* Document::effective_style(const Paragraph& paragraph) const {
  if (paragraph.properties.style)
    if (const style::Style* s = styles.get(*paragraph.properties.style)) return s;
  for (const auto& s : styles.styles)
    if (s.default_ && (s.kind == style::StyleKind::Paragraph || s.kind == style::StyleKind::Linked))
      return &s;
  return nullptr;
}

std::uint64_t Document::word_count() const {
  std::uint64_t words = 0;
  for (const Paragraph* p : paragraphs_in(body)) words += count_words(p->text());
  return words;
}

DocumentStatistics Document::statistics() const {
  DocumentStatistics stats;
  for (const Paragraph* p : paragraphs_in(body)) {
    const std::string text = p->text();
    stats.words += count_words(text);
    std::uint64_t all = 0;
    std::uint64_t visible = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
      const char32_t c = unicode::next_scalar(text, pos);
      // These two placeholders count neither as characters nor as visible ones, so a paragraph
      // holding nothing but an object is left out of the paragraph count.
      if (c == 0x0002 || c == 0xFFFC) continue;
      ++all;
      if (!unicode::is_white_space(c)) ++visible;
    }
    // Skipping after the words were added loses no consistency: without a visible character,
    // count_words() has found no word.
    if (visible == 0) continue;  // empty after trimming
    ++stats.paragraphs;
    stats.characters_with_spaces += all;
    stats.characters += visible;
  }
  return stats;
}

std::optional<std::uint8_t> Document::outline_level(const Paragraph& paragraph) const {
  // A level set on the paragraph is final. If it is 9, the answer is "none" and the style is not
  // asked, so a heading can be taken out of the outline this way.
  if (paragraph.properties.outline_level) return heading_level(paragraph.properties.outline_level);
  const style::Style* style = effective_style(paragraph);
  if (!style) return std::nullopt;
  const auto resolved = styles.resolve_paragraph(style->id);
  if (resolved.outline_level) return heading_level(resolved.outline_level);

  std::string current = style->id;
  // Reached when no style in the chain states a level; the id and name of each ancestor are then
  // tried. The limit of 16 ends the walk if based_on runs in a circle.
  for (int examined = 0; examined < 16; ++examined) {
    const style::Style* s = styles.get(current);
    if (!s) return std::nullopt;
    if (auto d = heading_digit(s->id, "Heading")) return d;
    std::string lowered = s->name;
    for (char& c : lowered)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (auto d = heading_digit(lowered, "heading ")) return d;
    if (!s->based_on) return std::nullopt;
    current = *s->based_on;
  }
  return std::nullopt;
}

std::optional<props::NumberingRef> Document::numbering_of(const Paragraph& paragraph) const {
  std::optional<props::NumberingRef> ref = paragraph.properties.numbering;
  if (!ref) {
    const style::Style* style = effective_style(paragraph);
    if (!style) return std::nullopt;
    ref = styles.resolve_paragraph(style->id).numbering;
  }
  // num_id 0 means no list. Set directly on a paragraph, it switches off numbering that the style
  // would bring, since the style is asked just when the paragraph states nothing.
  if (!ref || ref->num_id == 0) return std::nullopt;
  return ref;
}

std::vector<std::pair<NodeId, std::string>> Document::list_numbers() const {
  std::vector<std::pair<NodeId, std::string>> out;
  // The counter carries its state from one paragraph to the next, so the labels are right only if
  // the body is walked once, from the start and in order.
  numbering::ListCounter counter;
  base::HashMap<std::string, std::optional<props::NumberingRef>> cache;
  for (const Paragraph* p : paragraphs_in(body)) {
    const style::Style* style = effective_style(*p);
    if (!style) continue;
    std::optional<props::NumberingRef> ref = p->properties.numbering;
    if (!ref) {
      // Styles without numbering are cached as an empty value too, so resolving the chain happens
      // once per style and not once per paragraph.
      auto it = cache.find(style->id);
      if (it == cache.end())
        it = cache.emplace(style->id, styles.resolve_paragraph(style->id).numbering).first;
      ref = it->second;
    }
    if (!ref || ref->num_id == 0) continue;
    if (auto label = counter.next(numbering, ref->num_id, ref->level))
      out.emplace_back(p->id, std::move(*label));
  }
  return out;
}

std::vector<const Paragraph*> Document::captions(std::string_view label) const {
  std::vector<const Paragraph*> out;
  for (const Paragraph* p : paragraphs_in(body)) {
    for (const auto& item : p->content) {
      const auto* field = item.get<inline_::Field>();
      if (!field) continue;
      const auto* seq = field->kind.get<inline_::FieldKind::Seq>();
      if (seq && iequals_ascii(seq->identifier, label)) {
        out.push_back(p);
        // Stops at the first matching field, so a paragraph with two of them is listed once.
        break;
      }
    }
  }
  return out;
}

std::vector<block::TocEntry> Document::build_toc_with(std::uint8_t min_level,
                                                      std::uint8_t max_level,
                                                      const block::TocSwitches& switches) const {
  std::vector<block::TocEntry> out;
  std::optional<base::HashMap<NodeId, std::string>> labels;
  for (const Paragraph* p : paragraphs_in(body)) {
    std::optional<std::uint8_t> level;
    // Set once the paragraph names a known style while a style list is given. The list then
    // decides alone: a style missing from it keeps the paragraph out, with no fallback to outline
    // levels, and a listed level is not held against min_level and max_level.
    bool decided = false;
    if (!switches.styles.empty() && p->properties.style) {
      if (const style::Style* s = styles.get(*p->properties.style)) {
        decided = true;
        for (const auto& entry : switches.styles) {
          if (iequals_ascii(entry.style, s->name) || iequals_ascii(entry.style, s->id)) {
            level = entry.level;
            break;
          }
        }
      }
    }
    if (!decided) {
      if (!switches.use_outline_levels && p->properties.outline_level) {
        const std::uint8_t v = *p->properties.outline_level;
        if (v <= 8 && v + 1 >= min_level && v + 1 <= max_level)
          level = static_cast<std::uint8_t>(v + 1);
      } else if (!switches.without_outline_range) {
        const auto l = outline_level(*p);
        if (l && *l >= min_level && *l <= max_level) level = l;
      }
    }
    if (!level) continue;

    std::string text = toc_text(*p);
    if (text.empty()) continue;
    // Built on the first entry that needs it and for the whole body, because a label depends on
    // the numbered paragraphs before it.
    if (!labels) {
      labels.emplace();
      for (auto& [id, label] : list_numbers()) labels->try_emplace(id, std::move(label));
    }
    // A label without a letter or digit, such as a bullet, is dropped. "1." before "Scope" gives
    // "1. Scope".
    if (auto it = labels->find(p->id); it != labels->end() && has_alphanumeric(it->second))
      text = std::string(unicode::trim(it->second)) + " " + text;
    out.push_back(block::TocEntry{std::move(text), std::nullopt, p->id, *level});
  }
  return out;
}

std::vector<block::TocEntry> Document::toc_entries(const block::Toc& toc) const {
  // Without a caption label the table is built from headings. With one, the entries are the
  // matching captions, all at level 1, and the level range and switches play no part.
  if (!toc.caption_label) return build_toc_with(toc.min_level, toc.max_level, toc.switches);
  std::vector<block::TocEntry> out;
  for (const Paragraph* p : captions(*toc.caption_label)) {
    std::string text = toc_text(*p);
    if (text.empty()) continue;
    out.push_back(block::TocEntry{std::move(text), std::nullopt, p->id, 1});
  }
  return out;
}

}  // namespace model_text::document
