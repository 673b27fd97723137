// The numbering part.
#include "fmt_docx/numbering.h"

#include <string>

#include "base/debug_string.h"
#include "base/hash_map.h"
#include "base/utf8.h"
#include "fmt_docx/props.h"
#include "fmt_docx/xml.h"

namespace fmt_docx::numbering {

using fmt_ooxml::xml::El;
using model_text::numbering::AbstractNumbering;
using model_text::numbering::LevelJc;
using model_text::numbering::LevelOverride;
using model_text::numbering::LevelSuffix;
using model_text::numbering::NumberingDef;

namespace {

// Maps a font's own code to a Unicode character. The same code can differ between the two tables:
// 0xA7 gives U+2663 here and U+25AA in kWingdings, so the font has to be known before a lookup.
constexpr Glyph kSymbol[] = {{0xB7, U'\u2022'}, {0xA7, U'\u2663'}, {0xA8, U'\u2666'},
                             {0xA9, U'\u2665'}, {0xAA, U'\u2660'}, {0xAE, U'\u2192'},
                             {0xDE, U'\u21D2'}, {0xB0, U'\u00B0'}};
constexpr Glyph kWingdings[] = {{0xA7, U'\u25AA'}, {0x6C, U'\u25CF'}, {0x6E, U'\u25A0'},
                                {0x6F, U'\u25A1'}, {0x71, U'\u2751'}, {0x75, U'\u29EB'},
                                {0x76, U'\u2756'}, {0xA1, U'\u25CB'}, {0xA8, U'\u25FB'},
                                {0xD8, U'\u27A2'}, {0xFC, U'\u2714'}};

// Folds only A-Z, whatever the locale; bytes outside ASCII must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

using base::append_utf8;

// Stands in for a level the file skips. The index counts from 0 and the text from 1, so index 2
// gives "%3.".
Level filler(std::size_t index) {
  Level l;
  l.text = "%" + std::to_string(index + 1) + ".";
  l.start = 1;
  return l;
}

}  // namespace

// nullopt means "leave the bullet text alone": no font, a font without a direct name, or a name
// other than these two. The spans point at static arrays, so callers may keep them.
std::optional<std::span<const Glyph>> symbol_table(const std::optional<core_model::font::FontFace>& font) {
  if (!font) return std::nullopt;
  const std::string* name = font->named();
  if (!name) return std::nullopt;
  if (ascii_iequals(*name, "Symbol")) return std::span<const Glyph>(kSymbol);
  if (ascii_iequals(*name, "Wingdings")) return std::span<const Glyph>(kWingdings);
  return std::nullopt;
}

// Decodes the text one UTF-8 character at a time and replaces those the table knows. Characters
// without an entry are copied byte for byte, so mixed text keeps its order.
std::string bullet_from_word(std::string_view text, std::span<const Glyph> table) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t w = base::utf8_scalar_width(lead);
    // A sequence cut off by the end of the text is shortened to what is left, which keeps the
    // reads of text[i + 1] and text[i + 2] in bounds.
    if (i + w > text.size()) w = text.size() - i;
    char32_t c = 0;
    if (w == 1) c = lead;
    else if (w == 2) c = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
    else if (w == 3)
      c = ((lead & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
          (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
    else c = 0x110000;  // outside both ranges
    const Glyph* hit = nullptr;
    // Symbol characters come either as the plain code or shifted into the private use area at
    // 0xF000; the low byte is the code in both cases. With the Symbol table, U+F0B7 and U+00B7
    // both reduce to 0xB7 and become U+2022.
    if ((c >= 0xF000 && c <= 0xF0FF) || (c >= 0x20 && c <= 0xFF)) {
      auto code = static_cast<std::uint8_t>(c & 0xFF);
      for (const Glyph& g : table)
        if (g.code == code) {
          hit = &g;
          break;
        }
    }
    if (hit) append_utf8(out, hit->character);
    else out.append(text.substr(i, w));
    i += w;
  }
  return out;
}

// An unknown format does not fail the read: it becomes decimal and leaves a warning.
// number_format() relies on that warning to tell the fallback from a real "decimal", so a new
// fallback must warn too.
LevelKind level_kind(std::string_view v, Warnings& w) {
  if (v == "bullet") return LevelKind::Bullet;
  if (v == "decimal") return LevelKind::Decimal;
  if (v == "lowerLetter") return LevelKind::LowerLetter;
  if (v == "upperLetter") return LevelKind::UpperLetter;
  if (v == "lowerRoman") return LevelKind::LowerRoman;
  if (v == "upperRoman") return LevelKind::UpperRoman;
  if (v == "ordinal") return LevelKind::Ordinal;
  if (v == "decimalZero") return LevelKind::DecimalZero;
  if (v == "none") return LevelKind::None;
  w.warn("docx.numbering.formatAsDecimal", "word/numbering.xml: number format {format} read as decimal",
         {{"format", base::debug_quoted(v)}});
  return LevelKind::Decimal;
}

// Reuses level_kind() with a throwaway warning list, so the format names live in one place.
// "decimal" gives Decimal, while an unknown name gives nullopt.
std::optional<LevelKind> number_format(std::string_view v) {
  Warnings scratch;
  LevelKind k = level_kind(v, scratch);
  if (!scratch.list().empty()) return std::nullopt;
  return k;
}

// Applies the child elements in file order, so a repeated element overrides the earlier one.
Level read_level(const El& lvl, Warnings& w) {
  Level l;
  // Stays 0 when "start" is absent or has no usable value, unlike filler(), which starts at 1.
  l.start = 0;
  for (const El& c : lvl.elements()) {
    const std::string& n = c.name;
    if (n == "start") {
      l.start = xml::attr_u32(c, "val").value_or(0);
    } else if (n == "numFmt") {
      l.kind = level_kind(c.val().value_or("decimal"), w);
    } else if (n == "lvlText") {
      l.text = std::string(c.val().value_or(""));
    } else if (n == "lvlRestart") {
      l.restart.reset();
      // The clamp comes before the narrowing to 8 bits; without it 300 would turn into 44 instead
      // of 9.
      if (auto v = xml::attr_u32(c, "val")) l.restart = static_cast<std::uint8_t>(*v > 9 ? 9 : *v);
    } else if (n == "isLgl") {
      l.is_legal = xml::toggle(c);
    } else if (n == "lvlJc") {
      auto v = c.val();
      l.justification = v == std::optional<std::string_view>("center") ? LevelJc::Center
                        : (v == std::optional<std::string_view>("right") ||
                           v == std::optional<std::string_view>("end"))
                            ? LevelJc::Right
                            : LevelJc::Left;
    } else if (n == "suff") {
      auto v = c.val();
      l.suffix = v == std::optional<std::string_view>("space")     ? LevelSuffix::Space
                 : v == std::optional<std::string_view>("nothing") ? LevelSuffix::Nothing
                                                                   : LevelSuffix::Tab;
    } else if (n == "pStyle") {
      if (auto v = c.val()) l.style = std::string(*v);
      else l.style.reset();
    } else if (n == "pPr") {
      const El* ind = c.child("ind");
      l.indent = ind ? props::read_indent_quiet(*ind) : std::nullopt;
    } else if (n == "rPr") {
      auto r = props::read_rpr(c, "list level", w);
      // The level's font is its own field (the bullet's glyph font), not run formatting.
      l.font = r.font;
      // Cleared before the is_empty() test, so an "rPr" that sets nothing but a font leaves the
      // level without run formatting.
      r.font.reset();
      if (r.is_empty()) l.run.reset();
      else l.run = std::move(r);
    } else if (n == "legacy" || n == "lvlPicBulletId") {
      w.warn("docx.numbering.levelPropertyDropped",
             "word/numbering.xml: list level property {name} dropped", {{"name", c.qname()}});
    }
  }
  // Has to wait until the loop ends: the kind, font and text come from separate elements, which
  // may stand in any order.
  if (l.kind == LevelKind::Bullet)
    if (auto table = symbol_table(l.font)) l.text = bullet_from_word(l.text, *table);
  return l;
}

// Works in two passes: the first collects abstract numberings and instances, the second ties each
// instance to its abstract and computes its levels. An instance may therefore precede its abstract
// in the file. A parse failure ends the read with an error, while unusable entries are skipped,
// some with a warning.
base::Result<ReadNumbering, Error> read_numbering(std::string_view bytes, std::string_view part,
                                                  Warnings& w,
                                                  const fmt_ooxml::xml::ParseLimits& limits) {
  BASE_TRY(root, xml::parse(bytes, part, limits));
  ReadNumbering out;
  Numbering& num = out.numbering;
  // Both maps hold positions rather than pointers, which would dangle when the vectors grow.
  base::HashMap<std::uint32_t, std::size_t> abstract_at;
  base::HashMap<std::uint32_t, std::size_t> num_at;
  std::string p(part);
  for (const El& c : root.elements()) {
    if (c.name == "abstractNum") {
      auto id = xml::attr_u32(c, "abstractNumId");
      if (!id) continue;
      // The first abstractNum of an id wins, whereas for a repeated num the last definition does.
      if (abstract_at.count(*id)) {
        w.warn("docx.numbering.duplicateAbstract", "{part}: duplicate abstractNum {id} dropped",
               {{"part", p}, {"id", std::to_string(*id)}});
        continue;
      }
      if (c.child("numStyleLink") || c.child("styleLink"))
        w.warn("docx.numbering.styleLinks", "{part}: numbering style links dropped", {{"part", p}});
      // Indexed by ilvl, with empty slots for levels the file leaves out. If only ilvl 0 and 2 are
      // present, there are three slots and the middle one becomes filler(1), "%2.". Nothing is
      // added above the highest level given.
      std::vector<std::optional<Level>> slots;
      for (const El& l : c.elements()) {
        if (l.name != "lvl") continue;
        auto ilvl = xml::attr_u32(l, "ilvl");
        // Valid levels are 0 to 8, which also bounds the resize below.
        if (!ilvl || *ilvl >= 9) continue;
        if (slots.size() <= *ilvl) slots.resize(*ilvl + 1);
        slots[*ilvl] = read_level(l, w);
      }
      AbstractNumbering a;
      a.id = *id;
      for (std::size_t i = 0; i < slots.size(); ++i)
        a.levels.push_back(slots[i] ? std::move(*slots[i]) : filler(i));
      abstract_at.emplace(*id, num.abstracts.size());
      num.abstracts.push_back(std::move(a));
    } else if (c.name == "num") {
      auto id = xml::attr_u32(c, "numId");
      if (!id || *id == 0) continue;
      const El* an = c.child("abstractNumId");
      auto abs = an ? xml::attr_u32(*an, "val") : std::nullopt;
      if (!abs) {
        w.warn("docx.numbering.numWithoutAbstract", "{part}: num {id} without abstractNumId dropped",
               {{"part", p}, {"id", std::to_string(*id)}});
        continue;
      }
      NumberingDef def;
      def.id = *id;
      // Set for every definition stored here; the second pass dereferences it without a check.
      def.abstract_id = *abs;
      NumInstance inst{*id, *abs, {}};
      for (const El& o : c.elements()) {
        if (o.name != "lvlOverride") continue;
        auto ilvl = xml::attr_u32(o, "ilvl");
        if (!ilvl || *ilvl > 8) continue;
        LevelOverride ov;
        ov.ilvl = static_cast<std::uint8_t>(*ilvl);
        if (const El* so = o.child("startOverride"); so && so->val())
          ov.start = fmt_ooxml::xml::parse_u32(*so->val()).value_or(0);
        if (const El* l = o.child("lvl")) ov.level = read_level(*l, w);
        // An override that changes neither the start nor the level is not stored.
        if (!ov.start && !ov.level) continue;
        if (ov.start) inst.start_levels.push_back(ov.ilvl);
        def.overrides.push_back(std::move(ov));
      }
      // A repeated id replaces the definition in place, keeping its first position.
      // `out.num_instances` still receives an entry for each occurrence.
      if (auto it = num_at.find(*id); it != num_at.end()) {
        num.instances[it->second] = std::move(def);
      } else {
        num_at.emplace(*id, num.instances.size());
        num.instances.push_back(std::move(def));
      }
      out.num_instances.push_back(std::move(inst));
    }
  }
  // Instances naming an abstract numbering that is not there go.
  std::vector<NumberingDef> kept;
  base::HashSet<std::uint32_t> dropped;
  for (auto& def : num.instances) {
    if (auto it = abstract_at.find(*def.abstract_id); it != abstract_at.end()) {
      // What Numbering::resolve gives, through the index.
      def.levels = model_text::numbering::apply_overrides(num.abstracts[it->second].levels,
                                                          def.overrides);
      kept.push_back(std::move(def));
      continue;
    }
    w.warn("docx.numbering.missingAbstract",
           "{part}: num {id} references missing abstractNum {abstract}; dropped",
           {{"part", p}, {"id", std::to_string(def.id)}, {"abstract", std::to_string(*def.abstract_id)}});
    dropped.insert(def.id);
  }
  num.instances = std::move(kept);
  // Filtering goes by id, so all entries of a repeated num share the fate of its last definition:
  // if num 5 first names an existing abstract and later a missing one, both its entries go.
  if (!dropped.empty()) {
    std::vector<NumInstance> insts;
    for (auto& i : out.num_instances)
      if (!dropped.count(i.num_id)) insts.push_back(std::move(i));
    out.num_instances = std::move(insts);
  }
  return out;
}

}  // namespace fmt_docx::numbering
