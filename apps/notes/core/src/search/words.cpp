/*
 * Splits UTF-8 text into runs of word characters and folds each run to a lower-case form without
 * marks, so that different spellings of a word compare equal. TokenWalker does the scanning: it
 * holds the text and a read position, and each call to next() resumes where the last one stopped.
 * is_word_char decides what belongs to a run and fold_char what it adds to the folded word, while
 * the reported start and end stay byte offsets into the unfolded text. tokens() and words() drive
 * a walker to the end and collect the results.
 */
#include "notes_core/search/words.h"

#include <utf8proc.h>

#include "unicode/unicode.h"

namespace notes_core::search {

namespace {

int category(char32_t c) { return utf8proc_category(static_cast<utf8proc_int32_t>(c)); }

bool is_ascii_word(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// Drops marks and appends the full lower-case mapping.
void emit_folded(char32_t d, std::string& out) {
  if (d < 0x80) {
    out.push_back(static_cast<char>(d >= 'A' && d <= 'Z' ? d + 32 : d));
    return;
  }
  // Accents vanish here: U+00E9 decomposes to "e" and U+0301, and only the "e" is kept.
  if (unicode::is_mark(d)) return;
  if (d == 0x0130) {  // the one unconditional multi-character lower case
    out += "i\xCC\x87";
    return;
  }
  unicode::append_utf8(out, static_cast<char32_t>(
                                utf8proc_tolower(static_cast<utf8proc_int32_t>(d))));
}

}  // namespace

bool is_word_char(char32_t c) {
  if (c < 0x80) return is_ascii_word(static_cast<unsigned char>(c));
  if (c > 0x10FFFF) return false;
  // Alphabetic beyond letters and Nl adds only marks (words anyway) and
  // four blocks of circled and squared Latin letters.
  switch (category(c)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
      return true;
    case UTF8PROC_CATEGORY_SO:
      return unicode::is_alphabetic(c);
    default:
      return false;
  }
}

void fold_char(char32_t c, std::string& out) {
  if (c < 0x80) {
    emit_folded(c, out);
    return;
  }
  // Hangul syllables are split by arithmetic, 588 per lead consonant and 28 per vowel. U+D55C
  // gives s = 10588, so lead 18 (U+1112), vowel 0 (U+1161) and tail 4 (U+11AB). Tail 0 means no
  // final consonant and emits nothing.
  if (c >= 0xAC00 && c <= 0xD7A3) {
    const char32_t s = c - 0xAC00;
    emit_folded(0x1100 + s / 588, out);
    emit_folded(0x1161 + (s % 588) / 28, out);
    if (s % 28 != 0) emit_folded(0x11A7 + s % 28, out);
    return;
  }
  if (c > 0x10FFFF) {
    emit_folded(c, out);
    return;
  }
  // The longest full compatibility decomposition is 18 characters.
  utf8proc_int32_t buf[32];
  int bound = 0;
  const utf8proc_ssize_t n = utf8proc_decompose_char(
      static_cast<utf8proc_int32_t>(c), buf, 32,
      static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT), &bound);
  // A negative count is an error, and one above 32 means the buffer was too small to hold the
  // result; either way the character is folded undecomposed.
  if (n <= 0 || n > 32) {
    emit_folded(c, out);
    return;
  }
  for (utf8proc_ssize_t i = 0; i < n; ++i) emit_folded(static_cast<char32_t>(buf[i]), out);
}

TokenWalker::Step TokenWalker::next(std::string& word, std::size_t& start, std::size_t& end,
                                    std::size_t limit) {
  word.clear();
  bool in_word = false;
  const std::size_t n = text_.size();
  while (pos_ < n) {
    const std::size_t at = pos_;
    const unsigned char b = static_cast<unsigned char>(text_[at]);
    char32_t c;
    bool is_word;
    if (b < 0x80) {
      c = b;
      is_word = is_ascii_word(b);
      ++pos_;
    } else {
      c = unicode::next_scalar(text_, pos_);
      is_word = is_word_char(c);
    }
    // No character at or past `limit` is consumed into a word. For "ab cd", limit 4 gives Cut with
    // "c", but limit 2 still gives the Token "ab", since the space proves that word complete.
    // Setting pos_ back leaves the character for the next call.
    if (at >= limit && (!in_word || is_word)) {
      pos_ = at;
      return in_word ? Step::Cut : Step::End;
    }
    if (is_word) {
      if (!in_word) {
        in_word = true;
        start = at;
      }
      if (b < 0x80)
        word.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
      else
        fold_char(c, word);
      end = pos_;
    } else if (in_word) {
      // A run made only of marks folds to nothing; it is dropped and the scan goes on, so a Token
      // never has an empty word.
      if (!word.empty()) return Step::Token;
      in_word = false;
    }
  }
  if (in_word && !word.empty()) return Step::Token;
  word.clear();
  return Step::End;
}

std::vector<Token> tokens(std::string_view text) {
  std::vector<Token> out;
  TokenWalker walker(text);
  Token t;
  while (walker.next(t.word, t.start, t.end) == TokenWalker::Step::Token) out.push_back(t);
  return out;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  TokenWalker walker(text);
  std::string w;
  std::size_t s = 0, e = 0;
  while (walker.next(w, s, e) == TokenWalker::Step::Token) out.push_back(w);
  return out;
}

}  // namespace notes_core::search
