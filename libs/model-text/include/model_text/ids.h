#pragma once
// Identities by which the nodes of a document refer to one another.
#include <cstdint>

namespace model_text::block {
// A block or drawing; handed out from the document's counter, starting at 1.
using NodeId = std::uint64_t;
}  // namespace model_text::block

namespace model_text::comment {
using CommentId = std::uint32_t;
}  // namespace model_text::comment

namespace model_text::link {
using BookmarkId = std::uint32_t;
}  // namespace model_text::link

namespace model_text {
// Nesting of blocks inside table cells, text boxes, drawing groups and
// notes is bounded: readers refuse deeper input, and every walk of the
// model stops descending at this depth, so recursion (copies and
// destructors included) stays shallow.
inline constexpr int kMaxNesting = 64;
}  // namespace model_text
