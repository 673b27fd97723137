#pragma once
// Comments with their reply links, and the people who wrote them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model_text/block.h"
#include "model_text/ids.h"

namespace model_text::comment {

struct Comment {
  std::string author;
  std::string initials;
  std::vector<block::Block> blocks;
  std::optional<std::string> date;
  std::optional<CommentId> parent;  // the comment this one replies to
  CommentId id = 0;
  bool done = false;

  bool operator==(const Comment&) const = default;
};

struct Person {
  std::string author;
  std::optional<std::string> provider_id;
  std::optional<std::string> user_id;

  bool operator==(const Person&) const = default;

  // A person for an author without an account.
  static Person local(std::string_view author) {
    return Person{std::string(author), std::string("None"), std::string(author)};
  }
};

}  // namespace model_text::comment
