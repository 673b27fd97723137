/*
 * Turns numbering definitions into the labels shown in front of list paragraphs. An instance
 * either owns its levels or takes them from an abstract definition plus overrides, and resolve()
 * writes the combined levels into the instance. Label building reads those stored levels, so
 * resolve() has to run again after an abstract or an override changes. ListCounter::next steps the
 * counters and expands the level text through format(). It keeps state between calls, so it must
 * be called once per list paragraph, in document order.
 */
#include "model_text/numbering.h"

#include <algorithm>
#include <limits>

namespace model_text::numbering {

// Takes the largest value that fits, with the subtractive pairs listed as values of their own:
// 1994 gives M, CM, XC, IV. Zero gives an empty string.
std::string roman(std::uint32_t n) {
  struct Pair {
    std::uint32_t value;
    const char* letters;
  };
  static constexpr Pair kPairs[] = {
      {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
      {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"},
  };
  std::string out;
  for (const auto& p : kPairs) {
    // Keeps huge numbers from producing endless text; from 64000 on the result is 64 times M.
    while (n >= p.value && out.size() <= 63) {
      out += p.letters;
      n -= p.value;
    }
  }
  return out;
}

std::string format(LevelKind kind, std::uint32_t n) {
  switch (kind) {
    case LevelKind::Decimal:
      return std::to_string(n);
    case LevelKind::DecimalZero: {
      std::string s = std::to_string(n);
      return s.size() < 2 ? "0" + s : s;
    }
    case LevelKind::LowerLetter:
    case LevelKind::UpperLetter: {
      // Zero has no letter, and n - 1 would wrap around.
      if (n == 0) return {};
      const char base = kind == LevelKind::LowerLetter ? 'a' : 'A';
      // Letters repeat instead of counting on in two digits: 26 is z, 27 is aa, 28 is bb, 53 is
      // aaa. The length is capped at 64.
      const auto count = std::min<std::uint32_t>((n - 1) / 26 + 1, 64);
      return std::string(count, static_cast<char>(base + (n - 1) % 26));
    }
    case LevelKind::UpperRoman:
      return roman(n);
    case LevelKind::LowerRoman: {
      std::string s = roman(n);
      for (char& c : s) c = static_cast<char>(c - 'A' + 'a');
      return s;
    }
    case LevelKind::Ordinal: {
      const char* suffix = "th";
      const auto h = n % 100;
      // Numbers ending in 11, 12 or 13 take "th", so 111 gives 111th while 121 gives 121st.
      if (h != 11 && h != 12 && h != 13) {
        if (n % 10 == 1) suffix = "st";
        else if (n % 10 == 2) suffix = "nd";
        else if (n % 10 == 3) suffix = "rd";
      }
      return std::to_string(n) + suffix;
    }
    case LevelKind::Bullet:
    case LevelKind::None:
      return {};
  }
  return {};
}

namespace {

// Builds nine levels whose look repeats every three. Level index 4 of a decimal list has a left
// indent of 3600 twips, lower letters and the text "%5.".
NumberingDef nine_levels(std::uint32_t id, bool bullets) {
  NumberingDef def;
  def.id = id;
  for (int i = 0; i < 9; ++i) {
    Level level;
    level.start = 1;
    Indent indent;
    indent.left = props::Twips((i + 1) * 720);
    if (bullets) {
      level.kind = LevelKind::Bullet;
      static const char* const kText[] = {"\xE2\x80\xA2", "o", "\xE2\x96\xAA"};
      static const char* const kFont[] = {"Symbol", "Courier New", "Wingdings"};
      level.text = kText[i % 3];
      level.font = FontFace::from(kFont[i % 3]);
      indent.hanging = props::Twips(360);
    } else {
      static constexpr LevelKind kKinds[] = {LevelKind::Decimal, LevelKind::LowerLetter,
                                             LevelKind::LowerRoman};
      static constexpr int kHanging[] = {360, 360, 180};
      level.kind = kKinds[i % 3];
      level.text = "%" + std::to_string(i + 1) + ".";
      indent.hanging = props::Twips(kHanging[i % 3]);
    }
    level.indent = indent;
    def.levels.push_back(std::move(level));
  }
  return def;
}

// Plain decimal level for the zero-based index k; its placeholder is one higher, so k = 2 gives
// "%3.".
Level filler(std::size_t k) {
  Level level;
  level.text = "%" + std::to_string(k + 1) + ".";
  level.kind = LevelKind::Decimal;
  level.start = 1;
  return level;
}

}  // namespace

NumberingDef NumberingDef::bullet_default(std::uint32_t id) { return nine_levels(id, true); }
NumberingDef NumberingDef::decimal_default(std::uint32_t id) { return nine_levels(id, false); }

// Applies overrides in list order, so a later one for the same level wins. An override beyond the
// end first fills the gap with plain decimal levels: with one level and an override for index 2,
// indices 1 and 2 are created.
std::vector<Level> apply_overrides(const std::vector<Level>& levels,
                                   const std::vector<LevelOverride>& overrides) {
  std::vector<Level> out = levels;
  for (const auto& o : overrides) {
    const std::size_t l = std::min<std::size_t>(o.ilvl, 8);
    while (out.size() <= l) out.push_back(filler(out.size()));
    if (o.level) out[l] = *o.level;
    // Comes after the level replacement, so an explicit start beats the start inside the replacing
    // level.
    if (o.start) out[l].start = *o.start;
  }
  return out;
}

const NumberingDef* Numbering::get(std::uint32_t id) const {
  for (const auto& d : instances)
    if (d.id == id) return &d;
  return nullptr;
}

const AbstractNumbering* Numbering::get_abstract(std::uint32_t id) const {
  for (const auto& a : abstracts)
    if (a.id == id) return &a;
  return nullptr;
}

// Replaces the definition with the same id in place, keeping its position, or appends a new one.
void Numbering::insert(NumberingDef def) {
  for (auto& d : instances) {
    if (d.id == def.id) {
      d = std::move(def);
      return;
    }
  }
  instances.push_back(std::move(def));
}

std::uint32_t Numbering::next_abstract_id() const {
  if (abstracts.empty()) return 0;
  std::uint32_t max = 0;
  for (const auto& a : abstracts) max = std::max(max, a.id);
  return max + 1;
}

std::optional<std::vector<Level>> Numbering::resolved_levels(const NumberingDef& def) const {
  if (!def.abstract_id) return std::nullopt;
  const AbstractNumbering* a = get_abstract(*def.abstract_id);
  if (!a) return std::nullopt;
  return apply_overrides(a->levels, def.overrides);
}

// Linked instances are rebuilt from the abstract and keep their overrides, so repeated runs give
// the same levels. An instance without a known abstract keeps its own levels and loses link and
// overrides.
void Numbering::resolve() {
  for (auto& def : instances) {
    if (auto levels = resolved_levels(def)) {
      def.levels = std::move(*levels);
    } else {
      def.abstract_id.reset();
      def.overrides.clear();
    }
  }
}

// Returns null for num_id 0, an unknown instance or a level out of range. Unlike
// ListCounter::next, it does not clamp ilvl to 8.
const Level* Numbering::level(std::uint32_t num_id, std::uint8_t ilvl) const {
  if (num_id == 0) return nullptr;
  const NumberingDef* def = get(num_id);
  if (!def || ilvl >= def->levels.size()) return nullptr;
  return &def->levels[ilvl];
}

std::optional<std::string> ListCounter::next(const Numbering& numbering, std::uint32_t num_id,
                                             std::uint8_t ilvl) {
  if (num_id == 0) return std::nullopt;
  const NumberingDef* def = numbering.get(num_id);
  if (!def) return std::nullopt;
  const std::size_t l = std::min<std::size_t>(ilvl, 8);
  if (l >= def->levels.size()) return std::nullopt;
  const auto& levels = def->levels;

  // Instances of one abstract share a counter and continue each other's numbers. The flag keeps
  // abstract 3 and a standalone instance 3 apart.
  const Key key = def->abstract_id ? Key{true, *def->abstract_id} : Key{false, num_id};
  auto& counter = counters[key];

  for (std::size_t k = l + 1; k < kLevels; ++k) {
    std::size_t h = k;
    // Without `restart`, any shallower level resets level k. With it, just levels below that value
    // do: restart 1 on level 2 means level 0 resets it and level 1 does not, and restart 0 means
    // it is never reset.
    if (k < levels.size() && levels[k].restart) h = *levels[k].restart;
    if (l < h) counter[k].reset();
  }

  // True the first time this instance uses this level. A start override then applies once, even if
  // the shared counter is already running.
  const bool first = seen.insert({num_id, static_cast<std::uint8_t>(l)}).second;
  std::optional<std::uint32_t> override_start;
  for (const auto& o : def->overrides)
    if (std::min<std::size_t>(o.ilvl, 8) == l && o.start) override_start = o.start;

  std::uint32_t v;
  if (first && override_start) {
    v = *override_start;
  } else if (counter[l]) {
    // At the largest value the counter stays put instead of wrapping to 0.
    v = *counter[l] == std::numeric_limits<std::uint32_t>::max() ? *counter[l] : *counter[l] + 1;
  } else {
    v = levels[l].start;
  }
  // Stored before the label is built, since the level's own placeholder reads it from the counter.
  counter[l] = v;

  const Level& current = levels[l];
  if (current.kind == LevelKind::Bullet) return current.text;

  std::string label;
  const std::string& text = current.text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A percent sign with a digit from 1 to 9 stands for that level's number; anything else is
    // copied literally. With counters 3 and 2 in decimal, "%1.%2" gives "3.2".
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      const std::size_t d = static_cast<std::size_t>(text[i + 1] - '1');
      if (d < levels.size()) {
        LevelKind kind = levels[d].kind;
        // Legal numbering shows these kinds as decimals, so "II.1" becomes "2.1". The comparison
        // depends on the order in which LevelKind is declared.
        if (current.is_legal && static_cast<int>(kind) <= static_cast<int>(LevelKind::Ordinal))
          kind = LevelKind::Decimal;
        // A level not counted yet shows its start value, without its counter being set.
        label += format(kind, counter[d] ? *counter[d] : levels[d].start);
      } else {
        label += format(LevelKind::Decimal, counter[d] ? *counter[d] : 1);
      }
      ++i;
    } else {
      label.push_back(text[i]);
    }
  }
  return label;
}

}  // namespace model_text::numbering
