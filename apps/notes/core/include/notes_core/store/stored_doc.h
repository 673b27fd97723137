#pragma once
#include <string>

#include "notes_core/effects.h"

namespace notes_core::store {

// One document as a folder or a backup holds it.
struct StoredDoc {
  std::string id;
  effects::Bytes snapshot;
  // Concatenated log records.
  effects::Bytes log;
  bool operator==(const StoredDoc&) const = default;
};

}  // namespace notes_core::store
