#pragma once
// Entity to event indexes for a rising sequence of entity indexes, reusing
// the last leaf found while the indexes stay inside it.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "mavo_internal/container/richtext/richtext_state/tree_trait.h"

namespace mavo_internal::container::richtext::richtext_state::converter {

class ContinuousIndexConverter {
 public:
  // The tree must not change while the converter is in use.
  explicit ContinuousIndexConverter(const RichtextTree& tree) : tree_(&tree) {}

  // Successive calls must not pass a smaller index.
  std::size_t convert_entity_index_to_event_index(std::size_t entity_index);

 private:
  struct Memo {
    btree::Cursor cursor;
    std::size_t entity_index = 0;
    std::size_t event_index = 0;
    std::size_t leaf_len = 0;
  };
  const RichtextTree* tree_;
  std::optional<Memo> last_;
};

}  // namespace mavo_internal::container::richtext::richtext_state::converter

namespace mavo_internal::container::richtext::richtext_state {
using converter::ContinuousIndexConverter;
}  // namespace mavo_internal::container::richtext::richtext_state
