/*
 * Expands the shared field list into a merge and an emptiness test, so a field added to that list
 * is covered by both.
 */
#include "core_model/run.h"

namespace core_model::run {

void RunProperties::apply(const RunProperties& other) {
// Tests presence, not the value: an explicit false replaces true.
#define CORE_MODEL_RUN_APPLY(name, type) \
  if (other.name) name = other.name;
  CORE_MODEL_RUN_FIELDS(CORE_MODEL_RUN_APPLY)
#undef CORE_MODEL_RUN_APPLY
}

RunProperties RunProperties::merged_with(const RunProperties& other) const {
  RunProperties out = *this;
  out.apply(other);
  return out;
}

bool RunProperties::is_empty() const {
#define CORE_MODEL_RUN_PRESENT(name, type) \
  if (name) return false;
  CORE_MODEL_RUN_FIELDS(CORE_MODEL_RUN_PRESENT)
#undef CORE_MODEL_RUN_PRESENT
  return true;
}

}  // namespace core_model::run
