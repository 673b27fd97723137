/*
 * Checks how style names are resolved to expand flags, how copies of a Configure share their
 * settings, and how commit times are rounded. StyleConfigMap looks a name up by the part before
 * its first colon and falls back to the default style if one is set. A Configure holds its
 * settings behind shared pointers, so a copy sees later changes made through the other, while a
 * separately constructed one does not.
 */
#include "mavo_internal/configure.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/panic.h"
#include "mavo_internal/container/richtext/config.h"

namespace {

using mavo_internal::configure::Configure;
using mavo_internal::container::richtext::config::ExpandType;
using mavo_internal::container::richtext::config::StyleConfig;
using mavo_internal::container::richtext::config::StyleConfigMap;

// Maps a missing flag to -1, which no flag byte can equal, so one int column in the tables covers
// both outcomes.
int flag(const std::optional<mavo_internal::container::richtext::TextStyleInfoFlag>& f) {
  return f ? f->to_byte() : -1;
}

TEST(StyleConfigMap, DefaultRulesAndNameInstances) {
  const auto m = StyleConfigMap::default_rich_text_config();
  EXPECT_EQ(m.len(), 7u);
  EXPECT_FALSE(m.default_style());
  struct Case {
    const char* name;
    int mark, unmark;
  };
  // Only the text before the first colon counts: "bold:x:y" resolves as "bold". For ":x" that part
  // is empty, and no rule has the empty name yet.
  const Case cases[] = {
      {"bold", 0x84, 0x84},      {"italic", 0x84, 0x84},     {"underline", 0x84, 0x84},
      {"link", 0x80, 0x86},      {"highlight", 0x80, 0x86},  {"comment", 0x80, 0x86},
      {"code", 0x80, 0x86},      {"color", -1, -1},          {"comment:42", 0x80, 0x86},
      {"comment:", 0x80, 0x86},  {":x", -1, -1},             {"bold:x:y", 0x84, 0x84},
      {"", -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flag(m.get_style_flag(c.name)), c.mark) << c.name;
    EXPECT_EQ(flag(m.get_style_flag_for_unmark(c.name)), c.unmark) << c.name;
  }
}

TEST(StyleConfigMap, InstalledRulesAndDefault) {
  auto m = StyleConfigMap::default_rich_text_config();
  // In these flag bytes Before adds 0x02 and After adds 0x04 to 0x80, so Both is 0x86 and None is
  // 0x80. Unmarking swaps Both and None, which is why "size" gives 0x80 there, and leaves Before
  // and After as they are.
  m.insert("size", StyleConfig(ExpandType::Both));
  m.insert("bold", StyleConfig(ExpandType::Before));  // replaces
  m.insert("", StyleConfig(ExpandType::After));
  EXPECT_EQ(flag(m.get_style_flag("size")), 0x86);
  EXPECT_EQ(flag(m.get_style_flag_for_unmark("size")), 0x80);
  EXPECT_EQ(flag(m.get_style_flag("bold")), 0x82);
  EXPECT_EQ(flag(m.get_style_flag_for_unmark("bold")), 0x82);
  EXPECT_EQ(flag(m.get_style_flag(":x")), 0x84);  // the empty name's rule

  EXPECT_EQ(flag(m.get_style_flag("color")), -1);
  // The default applies to names without a rule of their own, and its unmark flag is swapped in
  // the same way.
  m.set_default_style(StyleConfig(ExpandType::None));
  EXPECT_EQ(flag(m.get_style_flag("color")), 0x80);
  EXPECT_EQ(flag(m.get_style_flag_for_unmark("color")), 0x86);
  // A long name (interned rather than inline) works the same.
  m.insert("a-rather-long-style-name", StyleConfig(ExpandType::After));
  EXPECT_EQ(flag(m.get_style_flag("a-rather-long-style-name:1")), 0x84);

  try {
    m.insert("bad:key", StyleConfig(ExpandType::After));
    ADD_FAILURE() << "accepted a name with ':'";
  } catch (const base::Panic& p) {
    EXPECT_STREQ(p.what(), "style key should not contain ':'");
  }
  // The refused insert must leave no entry behind.
  EXPECT_FALSE(m.get("bad:key"));
}

TEST(Configure, DefaultsAndSharedCells) {
  Configure a;
  EXPECT_EQ(a.merge_interval->load(), 1000);
  EXPECT_FALSE(a.record_timestamp->load());
  EXPECT_FALSE(a.detached_editing->load());
  EXPECT_FALSE(a.spare_flag->load());
  EXPECT_TRUE(a.container_id_set->lock()->empty());
  EXPECT_EQ(a.decoded_value_cache_limit->load(), 2048u);
  EXPECT_EQ(flag(a.text_style_config->read()->get_style_flag("bold")), 0x84);

  // Copies the pointers, not the values: both objects now refer to the same cells.
  Configure b = a;
  const auto merge_cell = a.merge_interval;  // what the change store keeps
  b.set_merge_interval(10);
  EXPECT_EQ(a.merge_interval->load(), 10);
  EXPECT_EQ(merge_cell->load(), 10);
  // The write lock is held by a temporary and ends with this statement, so the read on the next
  // line can take the lock.
  b.text_style_config->write()->insert("size", StyleConfig(ExpandType::Both));
  EXPECT_EQ(flag(a.text_style_config->read()->get_style_flag("size")), 0x86);

  // Another document's styles are its own.
  Configure other;
  EXPECT_EQ(flag(other.text_style_config->read()->get_style_flag("size")), -1);
  EXPECT_EQ(other.merge_interval->load(), 1000);
}

TEST(Configure, TimeCandidateRounding) {
  using std::chrono::milliseconds;
  struct Case {
    std::int64_t ms;
    std::int64_t seconds;
  };
  // Rounds to the nearest second with halves going up: 2499 ms gives 2 and 2500 ms gives 3. The
  // last case needs 64 bits.
  const Case cases[] = {{2500, 3}, {2400, 2}, {2499, 2}, {0, 0}, {1'700'000'000'600, 1'700'000'001}};
  for (const auto& c : cases) {
    EXPECT_EQ(mavo_internal::configure::rounded_unix_seconds(milliseconds(c.ms)), c.seconds) << c.ms;
  }
  Configure cfg;
  // While recording is off the candidate is 0, whatever the clock says.
  EXPECT_EQ(mavo_internal::configure::commit_time_candidate(cfg), 0);
  cfg.record_timestamp->store(true);
  // Only a lower bound, as the value comes from the clock; the test relies on the machine's clock
  // being set later than this.
  EXPECT_GT(mavo_internal::configure::commit_time_candidate(cfg), 1'600'000'000);
}

}  // namespace
