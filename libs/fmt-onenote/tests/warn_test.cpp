/*
 * Checks how warnings are merged, how placeholders in their texts are filled and how long a filled
 * text may grow. Both tests add warnings through warn and then read the collected entries, one
 * with take and the other with list.
 */
#include <gtest/gtest.h>

#include "fmt_onenote/warn.h"

namespace {

using namespace fmt_onenote::warn;

TEST(Warnings, EqualTextsMergeAndParametersFillInOrder) {
  Warnings w;
  for (int i = 0; i < 3; ++i) w.warn(code::kImageLink, text::kImageLink);
  w.warn(code::kAttachmentMissing, text::kAttachmentMissing, {{"name", "a.pdf"}});
  w.warn(code::kAttachmentMissing, text::kAttachmentMissing, {{"name", "b.pdf"}});
  w.warn(code::kParserPageWarning, text::kParserPageWarning, {{"page", "Plan"}, {"message", "bad node"}});
  w.warn(code::kParserWarning, text::kParserWarning, {{"message", "bad node"}});
  w.warn(code::kParserPageWarning, text::kParserPageWarning, {{"page", "{message}"}, {"message", "x"}});
  auto list = w.take();
  // Eight calls leave six entries: the three equal image warnings become one with a count of 3,
  // while the two attachment warnings differ in name and stay apart.
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0].count, 3u);
  EXPECT_TRUE(list[0].params.empty());
  EXPECT_EQ(list[1].text, "The attached file \"a.pdf\" has no data and was dropped");
  EXPECT_EQ(list[2].params.at("name"), "b.pdf");
  EXPECT_EQ(list[3].text, "Page \"Plan\": bad node");
  EXPECT_EQ(list[3].params, (std::map<std::string, std::string>{{"message", "bad node"}, {"page", "Plan"}}));
  EXPECT_EQ(list[4].text, "bad node");
  EXPECT_EQ(list[4].code, "onenote.parser.warning");
  // The page title is filled in first, and the "{message}" it brings along is then replaced as
  // well. Filling message before page would leave that placeholder in the title.
  EXPECT_EQ(list[5].text, "Page \"x\": x");
}

TEST(Warnings, FilledTextStopsAtTheCap) {
  Warnings w;
  std::string title;
  for (int i = 0; i < 20000; ++i) title += "{message}";
  std::string message(1000, 'm');
  // Ends each message in a two-byte character. Uncapped, 20000 placeholders of 1002 bytes each
  // would grow to about 20 MB.
  message += "\xC3\xA9";
  w.warn(code::kParserPageWarning, text::kParserPageWarning, {{"page", title}, {"message", message}});
  const auto& t = w.list().at(0).text;
  // The three extra bytes are the UTF-8 ellipsis that marks the cut.
  EXPECT_LE(t.size(), kMaxWarningText + 3);
  EXPECT_EQ(t.substr(t.size() - 3), "\xE2\x80\xA6");
  EXPECT_EQ(t.substr(0, 7), "Page \"m");
}

}  // namespace
