/*
 * Turns entity indexes into event indexes, keeping the last tree lookup as a memo that answers
 * repeats and later indexes in the same leaf. Entity indexes must not decrease between calls, and
 * the tree must stay unchanged while a memo is held.
 */
#include "mavo_internal/container/richtext/richtext_state/converter.h"

#include "base/panic.h"

namespace mavo_internal::container::richtext::richtext_state::converter {

std::size_t ContinuousIndexConverter::convert_entity_index_to_event_index(std::size_t entity_index) {
  if (last_) {
    if (entity_index == last_->entity_index) return last_->event_index;
    if (entity_index < last_->entity_index) base::panic("assertion failed: entity_index > last.entity_index");
    const std::size_t offset = last_->cursor.offset + (entity_index - last_->entity_index);
    // With leaf_len 5 and a memo at entity 10, offset 2, index 12 stays in the leaf at offset 4,
    // while 13 reaches 5 and queries again.
    if (offset < last_->leaf_len) {
      return get_index_from_cursor(*tree_, btree::Cursor{last_->cursor.leaf, offset}, cursor::PosType::Event);
    }
  }
  if (tree_->empty()) return 0;
  auto q = query_index(*tree_, entity_index, cursor::PosType::Entity);
  const std::size_t event = get_index_from_cursor(*tree_, q->cursor, cursor::PosType::Event);
  last_ = Memo{q->cursor, entity_index, event, tree_->elem(q->cursor.leaf).rle_len()};
  return event;
}

}  // namespace mavo_internal::container::richtext::richtext_state::converter
