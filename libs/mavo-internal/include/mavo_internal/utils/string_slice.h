#pragma once
// The value of text delta items: UTF-8 text that either views the document's
// shared text arena or owns its bytes. Positions count Unicode scalar values.
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "base/bytes.h"

namespace mavo_internal::utils::string_slice {

class StringSlice {
 public:
  // A view on arena bytes; the range must lie in the buffer and be UTF-8.
  static StringSlice new_(base::BytesSlice slice);
  // An owned copy of `text`, reserving exactly its length.
  explicit StringSlice(std::string text);
  explicit StringSlice(std::string_view text) : StringSlice(std::string(text)) {}
  explicit StringSlice(const char* text) : StringSlice(std::string(text)) {}
  // The value of a pure deletion: no text, room for 32 bytes so that a short
  // insertion right after it can join it.
  static StringSlice empty_value();

  bool is_arena() const { return std::holds_alternative<base::BytesSlice>(repr_); }
  const base::BytesSlice* arena_slice() const { return std::get_if<base::BytesSlice>(&repr_); }
  // Reserved bytes of an owned string; our own count, so merges decide the
  // same way on every standard library. 0 for an arena view.
  std::size_t owned_capacity() const;

  std::string_view as_str() const;
  std::size_t byte_len() const { return as_str().size(); }
  std::size_t rle_len() const;

  StringSlice split(std::size_t pos);
  StringSlice _slice(std::size_t from, std::size_t to) const;
  bool can_merge(const StringSlice& right) const;
  void merge_right(const StringSlice& right);
  void merge_left(const StringSlice& left);
  // Inserts `other`'s text at `pos` into an owned string that has room for
  // it, never reallocating; false hands `other` back untouched.
  bool try_insert(std::size_t pos, StringSlice& other);

  bool operator==(const StringSlice& o) const { return as_str() == o.as_str(); }
  std::string debug() const;

 private:
  struct Owned {
    std::string text;
    std::size_t capacity = 0;
  };
  explicit StringSlice(Owned owned) : repr_(std::move(owned)) {}
  explicit StringSlice(base::BytesSlice slice) : repr_(std::move(slice)) {}
  static void reserve(Owned& o, std::size_t needed);

  std::variant<base::BytesSlice, Owned> repr_;
};

}  // namespace mavo_internal::utils::string_slice

namespace mavo_internal::utils {
using string_slice::StringSlice;
}  // namespace mavo_internal::utils
