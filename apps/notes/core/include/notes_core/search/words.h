#pragma once
// The word rule and the folding shared by page titles, page texts and
// queries, so that a query word and an indexed word compare as bytes.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace notes_core::search {

struct Token {
  std::string word;       // folded, never empty
  std::size_t start = 0;  // byte offset of the first character
  std::size_t end = 0;    // byte offset past the last character
};

// ASCII letters and digits; from U+0080 on, Alphabetic, numbers and marks.
bool is_word_char(char32_t c);
// Appends the folded form of one character (possibly nothing).
void fold_char(char32_t c, std::string& out);

std::vector<Token> tokens(std::string_view text);
std::vector<std::string> words(std::string_view text);

// Walks the tokens of a text from `pos` (which must not lie inside a word)
// without allocating a token each time.
class TokenWalker {
 public:
  enum class Step { Token, End, Cut };

  explicit TokenWalker(std::string_view text, std::size_t pos = 0) : text_(text), pos_(pos) {}
  // The next token into `word`/`start`/`end`. With a limit, stops (End) at
  // the limit between words, and reports Cut when a word runs past it.
  Step next(std::string& word, std::size_t& start, std::size_t& end,
            std::size_t limit = std::string_view::npos);
  std::size_t pos() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_;
};

}  // namespace notes_core::search
