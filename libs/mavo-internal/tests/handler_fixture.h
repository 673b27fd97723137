#pragma once
// What the handler tests share: counting the open transaction's ops and
// building nested plain values.
#include <string>
#include <utility>
#include <vector>

#include "mavo_common/value.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/txn/transaction.h"

namespace handler_fixture {

// Ops recorded in the open transaction.
inline int open_ops(mavo_internal::MavoDoc& doc) {
  auto slot = doc.inner()->txn->lock();
  if (!slot->has_value()) return 0;
  return (*slot)->next_counter() - (*slot)->start_counter();
}

inline mavo_common::MavoValue list_of(std::vector<mavo_common::MavoValue> items) {
  return mavo_common::MavoValue::from(mavo_common::value::MavoListValue::from(std::move(items)));
}

inline mavo_common::MavoValue map_of(std::vector<std::pair<std::string, mavo_common::MavoValue>> items) {
  return mavo_common::MavoValue::from(mavo_common::value::MavoMapValue::from_iter(std::move(items)));
}

}  // namespace handler_fixture
