#pragma once
// The element of the rich-text state and of the text diff calculator's chunk
// delta: a run of text, or one anchor of a style op (length 1).
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/result.h"
#include "mavo_common/id.h"

#include "mavo_internal/container/richtext/anchor_type.h"
#include "mavo_internal/container/richtext/richtext_state/text_chunk.h"

namespace mavo_internal::container::richtext {
class StyleOp;
}  // namespace mavo_internal::container::richtext

namespace mavo_internal::container::richtext::richtext_state {

// Where bytes stop being UTF-8: the valid prefix, and the length of the bad
// sequence (none when the bytes end inside a sequence).
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_len;
  friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

class RichtextStateChunk {
 public:
  struct Style {
    std::shared_ptr<const StyleOp> style;
    AnchorType anchor_type = AnchorType::Start;
    bool operator==(const Style& o) const {
      return style == o.style && anchor_type == o.anchor_type;
    }
  };

  // The empty text chunk.
  RichtextStateChunk() : v_(TextChunk::new_empty()) {}
  RichtextStateChunk(TextChunk text) : v_(std::move(text)) {}  // NOLINT
  RichtextStateChunk(Style style) : v_(std::move(style)) {}    // NOLINT
  static RichtextStateChunk empty_value() { return RichtextStateChunk(); }
  // A text run over bytes that are checked to be UTF-8 first.
  static base::Result<RichtextStateChunk, Utf8Error> try_new(base::BytesSlice bytes,
                                                             mavo_common::IdFull id);

  bool is_text() const { return std::holds_alternative<TextChunk>(v_); }
  bool is_style() const { return std::holds_alternative<Style>(v_); }
  const TextChunk* as_text() const { return std::get_if<TextChunk>(&v_); }
  TextChunk* as_text_mut() { return std::get_if<TextChunk>(&v_); }
  const Style* as_style() const { return std::get_if<Style>(&v_); }

  // A text run counts its scalars, an anchor 1.
  std::size_t rle_len() const;
  // Only inside a text run; an anchor cannot be split.
  RichtextStateChunk split(std::size_t pos);
  // A text run's slice; an anchor only as [0, 1).
  RichtextStateChunk _slice(std::size_t start, std::size_t end) const;
  bool can_merge(const RichtextStateChunk& right) const;
  void merge_right(const RichtextStateChunk& right);
  void merge_left(const RichtextStateChunk& left);
  // A chunk never takes another value inside it.
  bool try_insert(std::size_t, RichtextStateChunk&) { return false; }

  bool operator==(const RichtextStateChunk& o) const { return v_ == o.v_; }
  std::string debug() const;

 private:
  std::variant<TextChunk, Style> v_;
};

}  // namespace mavo_internal::container::richtext::richtext_state
