// The numbering part: abstract definitions (fresh ones for instances whose
// levels no longer match their definition) and instances.
#include <algorithm>
#include <limits>
#include <set>

#include "base/utf8.h"
#include "unicode/unicode.h"
#include "fmt_docx/props_write.h"
#include "fmt_docx/write_parts.h"

namespace fmt_docx::numbering {

namespace mn = model_text::numbering;
using fmt_ooxml::xml::XmlOut;

namespace {
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

using base::append_utf8;

std::string n(std::int64_t v) { return std::to_string(v); }

// Fresh abstract ids: counting up from `next` while it lasts, then the
// smallest ids not in use, so no two definitions share one.
class AbstractIds {
 public:
  // Records the ids already taken and starts one past the largest: ids 0 and 4 make the next one
  // 5, and no definitions at all make it 0. If the largest is already the 32-bit maximum, adding
  // one would wrap to 0, so counting up is ruled out from the start.
  AbstractIds(const Numbering& numbering) {
    for (const auto& a : numbering.abstracts) used_.insert(a.id);
    if (!numbering.abstracts.empty()) {
      auto top = std::max_element(numbering.abstracts.begin(), numbering.abstracts.end(),
                                  [](const auto& a, const auto& b) { return a.id < b.id; })
                     ->id;
      if (top == std::numeric_limits<std::uint32_t>::max()) {
        exhausted_ = true;
      } else {
        next_ = top + 1;
      }
    }
  }
  std::uint32_t take() {
    if (!exhausted_) {
      std::uint32_t id = next_;
      // The maximum itself is still handed out once. The flag is set instead of incrementing, so
      // the following call goes to the gap search.
      if (next_ == std::numeric_limits<std::uint32_t>::max()) exhausted_ = true;
      else ++next_;
      used_.insert(id);
      return id;
    }
    while (used_.count(gap_)) ++gap_;
    used_.insert(gap_);
    return gap_;
  }

 private:
  std::set<std::uint32_t> used_;
  std::uint32_t next_ = 0;
  std::uint32_t gap_ = 0;
  bool exhausted_ = false;
};
}  // namespace

// The enum value is the index, so the names must stay in the order in which LevelKind declares its
// values. The same holds for the justification names in write_level.
std::string_view kind_name(LevelKind kind) {
  static constexpr std::string_view kNames[] = {"bullet",     "decimal",    "lowerLetter",
                                                "upperLetter", "lowerRoman", "upperRoman",
                                                "ordinal",    "decimalZero", "none"};
  return kNames[static_cast<std::size_t>(kind)];
}

// Characters found in the glyph table move to the private use range at U+F000, where Word expects
// symbol font codes: a code of 0xB7 becomes U+F0B7. Characters without an entry are kept as they
// are.
std::string bullet_to_word(std::string_view text, std::span<const Glyph> table) {
  std::string out;
  for (char32_t c : unicode::decode_utf8(text)) {
    auto hit = std::find_if(table.begin(), table.end(), [&](const Glyph& g) { return g.character == c; });
    append_utf8(out, hit != table.end() ? static_cast<char32_t>(0xF000 + hit->code) : c);
  }
  return out;
}

// Writes one level, both inside an abstract definition and inside an override. The children follow
// the schema's sequence, so a new element has to go in its proper place and not at the end.
void write_level(XmlOut& out, std::size_t index, const Level& l, const core_model::color::ColorScheme& scheme) {
  auto il = n(static_cast<std::int64_t>(index));
  out.start("w:lvl", {{"w:ilvl", il}});
  auto st = n(l.start);
  out.empty("w:start", {{"w:val", st}});
  out.empty("w:numFmt", {{"w:val", kind_name(l.kind)}});
  if (l.restart) {
    auto r = n(*l.restart);
    out.empty("w:lvlRestart", {{"w:val", r}});
  }
  if (l.style) out.empty("w:pStyle", {{"w:val", *l.style}});
  if (l.is_legal) out.empty("w:isLgl");
  // Other suffix values write nothing, which leaves the format's default, a tab.
  if (l.suffix == mn::LevelSuffix::Space) out.empty("w:suff", {{"w:val", "space"}});
  if (l.suffix == mn::LevelSuffix::Nothing) out.empty("w:suff", {{"w:val", "nothing"}});
  std::string text = l.text;
  // Only a bullet with a named font that has a symbol table is translated. Numbered levels keep
  // their text, placeholders included.
  if (l.kind == LevelKind::Bullet && l.font && l.font->named()) {
    if (auto table = symbol_table(l.font)) text = bullet_to_word(l.text, *table);
  }
  out.empty("w:lvlText", {{"w:val", text}});
  static constexpr std::string_view kJc[] = {"left", "center", "right"};
  out.empty("w:lvlJc", {{"w:val", kJc[static_cast<std::size_t>(l.justification)]}});
  if (l.indent && !l.indent->is_empty()) {
    out.start("w:pPr");
    props::write_indent(out, *l.indent);
    out.end("w:pPr");
  }
  core_model::run::RunProperties run = l.run.value_or(core_model::run::RunProperties{});
  // The run's own font is discarded because the level's font is written separately below. Leaving
  // it would put a second w:rFonts into the same w:rPr.
  run.font.reset();
  if (l.font || !run.is_empty()) {
    // The level's font carries the hint; the rest is the run writer's, without its wrapper.
    XmlOut inner;
    // A new writer's buffer may not be empty, so its initial length is measured and cut off,
    // leaving just what the run writer added.
    std::size_t skip = inner.buffer().size();
    props::write_rpr_styled(inner, run, scheme, std::nullopt);
    std::string body = inner.buffer().substr(skip);
    // With a font but no other run formatting the run writer emits nothing, and substr(7) on an
    // empty string would throw. The two lengths depend on the wrapper being written exactly as
    // <w:rPr> and </w:rPr>, without attributes.
    if (!body.empty()) body = body.substr(7, body.size() - 7 - 8);  // strip <w:rPr> and </w:rPr>
    out.start("w:rPr");
    if (l.font) props::write_fonts(out, *l.font, true);
    out.raw(body);
    out.end("w:rPr");
  }
  out.end("w:lvl");
}

std::optional<std::vector<std::uint8_t>> write_numbering(const Numbering& numbering,
                                                         const core_model::color::ColorScheme& scheme) {
  std::vector<const mn::NumberingDef*> taken;
  for (const auto& d : numbering.instances)
    if (d.id != 0) taken.push_back(&d);
  if (taken.empty()) return std::nullopt;
  // Both structs point into the caller's Numbering and copy no levels, so it must stay unchanged
  // until writing is done.
  struct Abs {
    std::uint32_t id;
    const std::vector<Level>* levels;
  };
  struct Inst {
    const mn::NumberingDef* def;
    std::uint32_t abstract_id;
    bool overrides;
  };
  std::vector<Abs> abstracts;
  for (const auto& a : numbering.abstracts) abstracts.push_back({a.id, &a.levels});
  std::vector<Inst> insts;
  AbstractIds ids(numbering);
  for (const auto* d : taken) {
    // An instance keeps its abstract definition only if resolving that definition gives exactly
    // the instance's levels. An instance with no abstract id, or one that cannot be resolved,
    // counts as different.
    bool same = false;
    if (d->abstract_id) {
      auto resolved = numbering.resolved_levels(*d);
      same = resolved && *resolved == d->levels;
    }
    if (same) {
      insts.push_back({d, *d->abstract_id, true});
    } else {
      // The fresh definition takes the instance's full levels, so its overrides are switched off;
      // writing them too would apply them a second time.
      std::uint32_t id = ids.take();
      abstracts.push_back({id, &d->levels});
      insts.push_back({d, id, false});
    }
  }
  XmlOut out;
  out.start("w:numbering", {{"xmlns:w", kMainNs}});
  // All abstract definitions are written before the first instance, as the schema requires.
  for (const auto& a : abstracts) {
    auto id = n(a.id);
    out.start("w:abstractNum", {{"w:abstractNumId", id}});
    // WordprocessingML has nine levels, 0 to 8, so further ones are dropped.
    for (std::size_t i = 0; i < a.levels->size() && i < 9; ++i) write_level(out, i, (*a.levels)[i], scheme);
    out.end("w:abstractNum");
  }
  for (const auto& in : insts) {
    auto id = n(in.def->id);
    out.start("w:num", {{"w:numId", id}});
    auto aid = n(in.abstract_id);
    out.empty("w:abstractNumId", {{"w:val", aid}});
    if (in.overrides) {
      for (const auto& o : in.def->overrides) {
        // An override's level is capped at 8, the last valid one: 12 is written as 8.
        std::size_t il = std::min<std::size_t>(o.ilvl, 8);
        auto ils = n(static_cast<std::int64_t>(il));
        out.start("w:lvlOverride", {{"w:ilvl", ils}});
        if (o.start) {
          auto s = n(*o.start);
          out.empty("w:startOverride", {{"w:val", s}});
        }
        if (o.level) write_level(out, il, *o.level, scheme);
        out.end("w:lvlOverride");
      }
    }
    out.end("w:num");
  }
  out.end("w:numbering");
  return std::move(out).finish();
}

}  // namespace fmt_docx::numbering
