/*
 * Checks how list labels are built, from a single count up to nested lists. format turns one
 * number into text for a level kind; ListCounter finds the level in a Numbering, advances its
 * count and fills the counts into the level's text. The counter keeps state between calls, so each
 * test makes its own and the order of the next calls decides the labels. Instances that name an
 * abstract by id take their levels from it in resolve, which therefore runs after the inserts and
 * before counting.
 */
#include <gtest/gtest.h>

#include "model_text/numbering.h"

namespace {

using namespace model_text::numbering;

struct FormatCase {
  LevelKind kind;
  std::uint32_t n;
  const char* expected;
};

// Letters repeat instead of carrying: n picks letter (n - 1) % 26 and repeats it (n - 1) / 26 + 1
// times, so 28 is "bb" and 53 is "AAA". Zero has no letter or Roman form and gives an empty
// string.
TEST(LevelKind, Formats) {
  const FormatCase cases[] = {
      {LevelKind::LowerLetter, 0, ""},     {LevelKind::LowerLetter, 1, "a"},
      {LevelKind::LowerLetter, 26, "z"},   {LevelKind::LowerLetter, 27, "aa"},
      {LevelKind::LowerLetter, 28, "bb"},  {LevelKind::UpperLetter, 53, "AAA"},
      {LevelKind::UpperRoman, 1999, "MCMXCIX"}, {LevelKind::UpperRoman, 0, ""},
      {LevelKind::LowerRoman, 4, "iv"},    {LevelKind::DecimalZero, 5, "05"},
      {LevelKind::DecimalZero, 10, "10"},  {LevelKind::DecimalZero, 100, "100"},
      {LevelKind::Decimal, 4294967295u, "4294967295"}, {LevelKind::Bullet, 3, ""},
      {LevelKind::None, 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(format(c.kind, c.n), c.expected) << c.n;

  // The suffix follows the last digit unless the last two are 11 to 13, hence 21st but 111th.
  const std::pair<std::uint32_t, const char*> ordinals[] = {
      {1, "1st"},  {2, "2nd"},  {3, "3rd"},  {4, "4th"},    {11, "11th"},
      {12, "12th"}, {13, "13th"}, {21, "21st"}, {111, "111th"}, {112, "112th"}};
  for (auto [n, s] : ordinals) EXPECT_EQ(format(LevelKind::Ordinal, n), s);
}

// Label length must not grow without limit: 1638 gives 1637 / 26 + 1 = 63 letters, 1639 reaches
// 64, and the largest count stays at 64.
TEST(LevelKind, RepetitionAndRomanAreBounded) {
  EXPECT_EQ(format(LevelKind::LowerLetter, 1638).size(), 63u);
  EXPECT_EQ(format(LevelKind::LowerLetter, 1639).size(), 64u);
  EXPECT_EQ(format(LevelKind::LowerLetter, 4294967295u).size(), 64u);
  EXPECT_EQ(roman(64000), std::string(64, 'M'));
  EXPECT_LE(roman(4294967295u).size(), 65u);
  // The Roman bound is 65, not 64, because 63900 is 63 times M followed by CM.
  EXPECT_LE(roman(63900).size(), 65u);
}

TEST(ListCounter, DecimalDefaultNestsAndRestarts) {
  Numbering numbering;
  numbering.insert(NumberingDef::decimal_default(1));
  ListCounter counter;
  std::vector<std::string> labels;
  // The dereference needs a label from every step, which holds because decimal_default defines
  // levels 0 and 1.
  for (std::uint8_t level : {0, 1, 1, 0, 1}) labels.push_back(*counter.next(numbering, 1, level));
  EXPECT_EQ(labels, (std::vector<std::string>{"1.", "a.", "b.", "2.", "a."}));
}

TEST(ListCounter, LegalNumberingUsesDecimal) {
  for (bool legal : {false, true}) {
    NumberingDef def;
    def.id = 3;
    def.levels = NumberingDef::decimal_default(3).levels;
    // In the legal pass level 0 is Roman and its third count would print as III, so "3.1" shows
    // that is_legal turns the referenced level decimal.
    def.levels[0].kind = legal ? LevelKind::UpperRoman : LevelKind::Decimal;
    def.levels[1].text = "%1.%2";
    def.levels[1].kind = LevelKind::Decimal;
    def.levels[1].is_legal = legal;
    Numbering numbering;
    numbering.insert(def);
    ListCounter counter;
    for (int i = 0; i < 3; ++i) counter.next(numbering, 3, 0);
    EXPECT_EQ(counter.next(numbering, 3, 1), "3.1") << legal;
  }
}

// Counts belong to the shared abstract, not the instance. Instance 1 reaches 2, instance 2 jumps
// to its override start of 5 on first use only, and instance 1 then goes on from 6 to 7.
TEST(ListCounter, InstancesShareTheirAbstractAndOverridesRestart) {
  Numbering numbering;
  numbering.abstracts.push_back(AbstractNumbering{NumberingDef::decimal_default(0).levels, 7});
  NumberingDef first;
  first.id = 1;
  first.abstract_id = 7;
  NumberingDef second;
  second.id = 2;
  second.abstract_id = 7;
  second.overrides.push_back(LevelOverride{std::nullopt, 5, 0});
  numbering.insert(first);
  numbering.insert(second);
  numbering.resolve();

  ListCounter counter;
  EXPECT_EQ(counter.next(numbering, 1, 0), "1.");
  EXPECT_EQ(counter.next(numbering, 1, 0), "2.");
  EXPECT_EQ(counter.next(numbering, 2, 0), "5.");
  EXPECT_EQ(counter.next(numbering, 2, 0), "6.");
  EXPECT_EQ(counter.next(numbering, 1, 0), "7.");
}

// A rejected call must leave no count or seen mark behind, since either could change later labels.
// Ids 0 and 9 name no instance here, and instance 4 has only levels 0 to 2.
TEST(ListCounter, UnknownInputsChangeNothing) {
  Numbering numbering;
  NumberingDef three;
  three.id = 4;
  three.levels = apply_overrides({}, {LevelOverride{std::nullopt, std::nullopt, 2}});
  numbering.insert(three);
  ListCounter counter;
  EXPECT_EQ(counter.next(numbering, 0, 0), std::nullopt);
  EXPECT_EQ(counter.next(numbering, 9, 0), std::nullopt);
  EXPECT_EQ(counter.next(numbering, 4, 3), std::nullopt);
  EXPECT_TRUE(counter.counters.empty());
  EXPECT_TRUE(counter.seen.empty());
}

TEST(ListCounter, RestartRulesAndMissingLevels) {
  NumberingDef def = NumberingDef::decimal_default(1);
  def.levels.resize(3);
  def.levels[1].restart = 0;  // never restarts
  def.levels[2].text = "%1-%2-%3-%9";
  Numbering numbering;
  numbering.insert(def);
  ListCounter counter;
  counter.next(numbering, 1, 0);
  counter.next(numbering, 1, 1);
  counter.next(numbering, 1, 0);
  // Level 0 moved from 1 to 2 between the two level 1 calls, yet the letter goes on from a to b.
  EXPECT_EQ(counter.next(numbering, 1, 1), "b.");
  // %9 names a level the instance lacks: decimal, 1.
  EXPECT_EQ(counter.next(numbering, 1, 2), "2-b-i-1");
  EXPECT_EQ(counter.next(numbering, 1, 200), std::nullopt);  // clamped to 8, which is missing
}

// Gaps up to the overridden index are filled with decimal levels that print their own count, so
// index 3 gets "%4.". An override at 5 extends three levels to six; index 200 is limited to 8,
// giving nine.
TEST(ApplyOverrides, FillsMissingLevels) {
  std::vector<Level> levels = NumberingDef::bullet_default(1).levels;
  levels.resize(3);
  const auto out = apply_overrides(levels, {LevelOverride{std::nullopt, 4, 5}});
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[3].text, "%4.");
  EXPECT_EQ(out[4].text, "%5.");
  EXPECT_EQ(out[5].text, "%6.");
  EXPECT_EQ(out[5].start, 4u);
  EXPECT_EQ(out[3].kind, LevelKind::Decimal);
  EXPECT_EQ(apply_overrides({}, {LevelOverride{std::nullopt, std::nullopt, 200}}).size(), 9u);
}

TEST(Numbering, DefaultsLookupsAndResolve) {
  const auto bullets = NumberingDef::bullet_default(5);
  ASSERT_EQ(bullets.levels.size(), 9u);
  EXPECT_EQ(bullets.levels[0].text, "\xE2\x80\xA2");
  EXPECT_EQ(*bullets.levels[1].font->named(), "Courier New");
  EXPECT_EQ(bullets.levels[2].text, "\xE2\x96\xAA");
  EXPECT_EQ(bullets.levels[8].indent->left, model_text::props::Twips(6480));
  const auto decimal = NumberingDef::decimal_default(5);
  EXPECT_EQ(decimal.levels[5].kind, LevelKind::LowerRoman);
  EXPECT_EQ(decimal.levels[5].indent->hanging, model_text::props::Twips(180));

  Numbering numbering;
  EXPECT_EQ(numbering.next_abstract_id(), 0u);
  numbering.abstracts.push_back(AbstractNumbering{{}, 3});
  numbering.abstracts.push_back(AbstractNumbering{{}, 7});
  // A new id is one above the highest in use; the gap between 3 and 7 is not filled.
  EXPECT_EQ(numbering.next_abstract_id(), 8u);

  // An instance whose abstract is not found keeps the levels it already had, while resolve drops
  // its abstract id and overrides.
  NumberingDef dangling = NumberingDef::decimal_default(2);
  dangling.abstract_id = 99;
  dangling.overrides.push_back(LevelOverride{std::nullopt, 3, 0});
  numbering.insert(dangling);
  numbering.insert(NumberingDef::bullet_default(1));
  numbering.insert(NumberingDef::decimal_default(1));  // replaces in place
  numbering.resolve();
  EXPECT_EQ(numbering.instances.size(), 2u);
  EXPECT_EQ(numbering.instances[1].levels[0].kind, LevelKind::Decimal);
  EXPECT_FALSE(numbering.instances[0].abstract_id);
  EXPECT_TRUE(numbering.instances[0].overrides.empty());
  EXPECT_EQ(numbering.instances[0].levels.size(), 9u);
  EXPECT_EQ(numbering.level(0, 0), nullptr);
  EXPECT_EQ(numbering.level(1, 9), nullptr);
  EXPECT_NE(numbering.level(1, 8), nullptr);
}

}  // namespace
