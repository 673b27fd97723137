/*
 * Separates the description of lists from the state of counting them. A NumberingDef is an
 * instance that may point to an AbstractNumbering by id and carry overrides; resolved_levels and
 * apply_overrides combine these into the levels in force. ListCounter::next then takes the
 * definitions plus an instance id and level, updates its counters and yields a label. Since
 * counting is stateful, items must be passed in document order, with a fresh ListCounter for each
 * new pass.
 */
#pragma once
// List numbering: abstract definitions, instances with level overrides,
// number formats and the running counters that give each list item its label.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/hash_map.h"
#include "core_model/font.h"
#include "core_model/run.h"
#include "model_text/paragraph_properties.h"

namespace model_text::numbering {

using core_model::font::FontFace;
using core_model::run::RunProperties;
using props::Indent;

enum class LevelKind : std::uint8_t {
  Bullet = 0,
  Decimal = 1,
  LowerLetter = 2,
  UpperLetter = 3,
  LowerRoman = 4,
  UpperRoman = 5,
  Ordinal = 6,
  DecimalZero = 7,
  None = 8,
};

// The number n in the given format.
std::string format(LevelKind kind, std::uint32_t n);
// Upper-case Roman numeral, at most 65 characters.
std::string roman(std::uint32_t n);

enum class LevelSuffix : std::uint8_t { Tab = 0, Space = 1, Nothing = 2 };
enum class LevelJc : std::uint8_t { Left = 0, Center = 1, Right = 2 };

struct Level {
  std::string text;
  std::optional<std::string> style;
  std::optional<FontFace> font;
  std::optional<RunProperties> run;
  std::optional<Indent> indent;
  std::uint32_t start = 1;
  std::optional<std::uint8_t> restart;
  bool is_legal = false;
  LevelSuffix suffix = LevelSuffix::Tab;
  LevelJc justification = LevelJc::Left;
  LevelKind kind = LevelKind::Decimal;

  bool operator==(const Level&) const = default;
};

// A whole replacement level and a bare start number are independent options; either, both or
// neither may be present for the level ilvl.
struct LevelOverride {
  std::optional<Level> level;
  std::optional<std::uint32_t> start;
  std::uint8_t ilvl = 0;

  bool operator==(const LevelOverride&) const = default;
};

struct AbstractNumbering {
  std::vector<Level> levels;
  std::uint32_t id = 0;

  bool operator==(const AbstractNumbering&) const = default;
};

struct NumberingDef {
  std::vector<LevelOverride> overrides;
  std::vector<Level> levels;
  // Instances with the same abstract id can share running numbers, see ListCounter::Key.
  std::optional<std::uint32_t> abstract_id;
  std::uint32_t id = 0;

  bool operator==(const NumberingDef&) const = default;

  static NumberingDef bullet_default(std::uint32_t id);
  static NumberingDef decimal_default(std::uint32_t id);
};

std::vector<Level> apply_overrides(const std::vector<Level>& levels,
                                   const std::vector<LevelOverride>& overrides);

struct Numbering {
  std::vector<NumberingDef> instances;
  std::vector<AbstractNumbering> abstracts;

  bool operator==(const Numbering&) const = default;

  // The pointer is meant for short use: it does not survive an insert that makes the vector
  // reallocate.
  const NumberingDef* get(std::uint32_t id) const;
  const AbstractNumbering* get_abstract(std::uint32_t id) const;
  void insert(NumberingDef def);
  std::uint32_t next_abstract_id() const;
  std::optional<std::vector<Level>> resolved_levels(const NumberingDef& def) const;
  void resolve();
  const Level* level(std::uint32_t num_id, std::uint8_t ilvl) const;
};

// Valid level indexes are therefore 0 to 8; the counter arrays have no slot for a level of 9 or
// more.
inline constexpr std::size_t kLevels = 9;

struct ListCounter {
  // Key (true, abstract id) shares counters across instances of one
  // abstract definition; (false, instance id) otherwise.
  using Key = std::pair<bool, std::uint32_t>;

  // An empty slot means that the level has no count yet, which is different from a count of 0.
  base::HashMap<Key, std::array<std::optional<std::uint32_t>, kLevels>> counters;
  // Recorded per instance and level, even where counters are shared. If instances 3 and 4 both
  // belong to abstract 1, they count under the key (true, 1), yet (3, 0) and (4, 0) are separate
  // entries here.
  base::HashSet<std::pair<std::uint32_t, std::uint8_t>> seen;

  // Changes the counters, so call it once per list item; a second call for the same item is not a
  // plain lookup.
  std::optional<std::string> next(const Numbering& numbering, std::uint32_t num_id,
                                  std::uint8_t ilvl);
};

}  // namespace model_text::numbering
