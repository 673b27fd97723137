/*
 * Checks how text is cut into words and how characters are folded, first on chosen examples, then
 * over the whole code space. The sweep is left out under Emscripten, as it reads the system's
 * Unicode data files. UnicodeData loads them and works out the word rule and the folding
 * independently, and each answer is compared with the library's. Its load must succeed before any
 * lookup, because until then every code point counts as unassigned and has no mappings.
 */
#include "notes_core/search/words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unicode/unicode.h"

namespace {

using notes_core::search::fold_char;
using notes_core::search::tokens;
using notes_core::search::words;

// fold_char appends to its argument, so each call starts from an empty string; a mark gives an
// empty result.
std::string fold(char32_t c) {
  std::string out;
  fold_char(c, out);
  return out;
}

TEST(SearchWords, SplitsAtEveryNonWordCharacter) {
  const struct {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"Re: e-mail (don't) 2024", {"re", "e", "mail", "don", "t", "2024"}},
      {"a\u00A0b", {"a", "b"}},                         // no-break space separates
      {"x\u00AAy\u00B2z", {"xay2z"}},                  // ordinal and superscript are word characters
      {"x\u00A9y\u00ABz", {"x", "y", "z"}},             // copyright and guillemet are not
      {"snake_case hy-phen", {"snake", "case", "hy", "phen"}},
      {"\u24B6\u24B7", {"ab"}},                          // circled letters are Alphabetic
      {" \u0301 ", {}},                                  // a lone mark folds to nothing
      {"bad\xFFword", {"bad", "word"}},                  // an ill-formed byte separates
      {"", {}},
  };
  // The expected words are already folded: the ordinal becomes a and the superscript 2, which is
  // why the third case is one word, xay2z.
  for (const auto& c : cases) {
    EXPECT_EQ(words(c.text), c.words) << c.text;
  }
}

TEST(SearchWords, MarksStayInsideTheTokenButLeaveTheWord) {
  // Offsets count the bytes of the original text, marks included: 1 + 2 + 1 + 2 = 6, the space is
  // byte 6 and x starts at 7. The word itself has lost its marks.
  const auto t = tokens("e\u0301t\u00E9 x");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].word, "ete");
  EXPECT_EQ(t[0].start, 0u);
  EXPECT_EQ(t[0].end, 6u);  // e, U+0301, t, U+00E9
  EXPECT_EQ(t[1].word, "x");
  EXPECT_EQ(t[1].start, 7u);
  EXPECT_TRUE(tokens(" \u0301").empty());
}

TEST(SearchWords, FoldsByCompatibilityDecompositionAndLowerCase) {
  const struct {
    char32_t c;
    const char* folded;
  } cases[] = {
      {U'A', "a"},          {U'\u00C9', "e"},      {U'\uFB01', "fi"},
      {U'\uFF21', "a"},     {U'\u2460', "1"},      {U'\u0130', "i"},
      {U'\u00DF', "\u00DF"}, {U'\u24B6', "a"},     {U'\u00AA', "a"},
      {U'\u00B2', "2"},     {U'\u0301', ""},       {U'\u03A3', "\u03C3"},
      // Hangul: with a final consonant three jamo, without it two, so the
      // shorter syllable is a prefix of the longer.
      {U'\uAC01', "\u1100\u1161\u11A8"}, {U'\uAC00', "\u1100\u1161"},
  };
  for (const auto& c : cases) EXPECT_EQ(fold(c.c), c.folded) << std::hex << static_cast<unsigned>(c.c);
}

}  // namespace

#ifndef __EMSCRIPTEN__
#include <fstream>
#include <map>
#include <sstream>

namespace {

// The word rule and the folding of every code point, computed from the
// Unicode data files as the rules read.
struct UnicodeData {
  // Code points without a row in the file keep Cn, unassigned. The size is one past the last code
  // point, so any valid one can be used as an index.
  std::vector<std::string> category = std::vector<std::string>(0x110000, "Cn");
  std::map<char32_t, std::vector<char32_t>> decomposition;  // canonical and compatibility
  std::map<char32_t, std::vector<char32_t>> lower;
  std::vector<bool> alphabetic = std::vector<bool>(0x110000);

  // Skips tags in angle brackets, so compatibility and canonical mappings are treated alike:
  // "<compat> 0066 0069" gives 0x66 and 0x69.
  static std::vector<char32_t> hex_list(const std::string& s) {
    std::vector<char32_t> out;
    std::istringstream in(s);
    std::string item;
    while (in >> item)
      if (item[0] != '<') out.push_back(static_cast<char32_t>(std::stoul(item, nullptr, 16)));
    return out;
  }

  // Keeps empty fields and whatever follows the last semicolon, so a;;b gives three. The fixed
  // column numbers in load depend on that.
  static std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    for (char ch : line) {
      if (ch == ';') {
        out.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(ch);
      }
    }
    out.push_back(cur);
    return out;
  }

  bool load() {
    std::ifstream data("/usr/share/unicode/UnicodeData.txt");
    if (!data) return false;
    std::string line;
    char32_t range_first = 0;
    while (std::getline(data, line)) {
      const auto f = fields(line);
      const char32_t c = static_cast<char32_t>(std::stoul(f[0], nullptr, 16));
      // Large blocks are given as a First and a Last row only. The first is remembered and the
      // whole span gets its category at the second.
      if (f[1].find(", First>") != std::string::npos) {
        range_first = c;
        continue;
      }
      if (f[1].find(", Last>") != std::string::npos) {
        for (char32_t x = range_first; x <= c; ++x) category[x] = f[2];
        continue;
      }
      category[c] = f[2];
      if (!f[5].empty()) decomposition[c] = hex_list(f[5]);
      if (!f[13].empty()) lower[c] = hex_list(f[13]);
    }
    std::ifstream special("/usr/share/unicode/SpecialCasing.txt");
    if (!special) return false;
    while (std::getline(special, line)) {
      line = line.substr(0, line.find('#'));
      const auto f = fields(line);
      if (f.size() != 5) continue;  // conditional mappings have a sixth field
      // Replaces the simple one-character mapping read above, so this file has to come second.
      lower[static_cast<char32_t>(std::stoul(f[0], nullptr, 16))] = hex_list(f[1]);
    }
    std::ifstream derived("/usr/share/unicode/DerivedCoreProperties.txt");
    if (!derived) return false;
    while (std::getline(derived, line)) {
      line = line.substr(0, line.find('#'));
      const auto f = fields(line);
      if (f.size() != 2) continue;
      // Extraction through a stream strips the padding around the property name.
      std::istringstream prop(f[1]);
      std::string name;
      prop >> name;
      if (name != "Alphabetic") continue;
      const auto dots = f[0].find("..");
      // A row names one code point or an inclusive range such as 0041..005A; stoul stops at the
      // blanks that follow the number.
      const unsigned long a = std::stoul(f[0].substr(0, dots), nullptr, 16);
      const unsigned long b = dots == std::string::npos ? a : std::stoul(f[0].substr(dots + 2), nullptr, 16);
      for (unsigned long x = a; x <= b; ++x) alphabetic[x] = true;
    }
    return true;
  }

  bool is_mark(char32_t c) const { return category[c][0] == 'M'; }

  // Recurses until no part has a mapping: U+01D5 gives U+00DC and a macron, and U+00DC gives U and
  // a diaeresis. Hangul syllables are computed, as their range rows carry no mappings: for U+AC01,
  // s is 1, which gives U+1100, U+1161 and U+11A8.
  void decompose(char32_t c, std::vector<char32_t>& out) const {
    if (c >= 0xAC00 && c <= 0xD7A3) {
      const char32_t s = c - 0xAC00;
      out.push_back(0x1100 + s / 588);
      out.push_back(0x1161 + (s % 588) / 28);
      if (s % 28) out.push_back(0x11A7 + s % 28);
      return;
    }
    auto it = decomposition.find(c);
    if (it == decomposition.end()) {
      out.push_back(c);
      return;
    }
    for (char32_t d : it->second) decompose(d, out);
  }

  // Decomposes first, then drops marks, then lowers each part, so U+00C9 becomes E and a mark, and
  // finally e.
  std::string fold(char32_t c) const {
    std::string out;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      return out;
    }
    std::vector<char32_t> parts;
    decompose(c, parts);
    for (char32_t d : parts) {
      if (is_mark(d)) continue;
      auto it = lower.find(d);
      if (it == lower.end()) unicode::append_utf8(out, d);
      else
        for (char32_t l : it->second) unicode::append_utf8(out, l);
    }
    return out;
  }

  // Marks count as word characters although fold drops them; otherwise a combining accent would
  // split its word in two.
  bool is_word(char32_t c) const {
    if (c < 0x80)
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return alphabetic[c] || category[c][0] == 'N' || is_mark(c);
  }
};

TEST(SearchWords, EveryCodePointFollowsTheUnicodeData) {
  UnicodeData ref;
  ASSERT_TRUE(ref.load()) << "install unicode-data (scripts/setup.sh)";
  int wrong = 0;
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // not in UTF-8 text
    // Every mismatch is counted but only the first nine are printed, so a broken table does not
    // flood the log; the final check shows the total.
    if (notes_core::search::is_word_char(c) != ref.is_word(c) && ++wrong < 10)
      ADD_FAILURE() << "word rule " << std::hex << static_cast<unsigned>(c);
    if (fold(c) != ref.fold(c) && ++wrong < 10)
      ADD_FAILURE() << "fold " << std::hex << static_cast<unsigned>(c);
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
#endif
