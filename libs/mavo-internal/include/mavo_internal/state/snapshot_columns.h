#pragma once
// Column tables inside state payloads: a columnar record whose tables are
// read only as far as the reader needs them, and delta run-length columns
// whose running sums are checked against the column's type.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "base/columnar.h"
#include "base/compact.h"
#include "base/result.h"
#include "mavo_internal/encoding/columns.h"
#include "mavo_internal/state/snapshot_helpers.h"

namespace mavo_internal::state {

using base::columnar::ColumnarError;
using Column = std::span<const std::uint8_t>;

// The first `columns[i]` columns of table i. Fewer tables or columns fail;
// further columns of the last table, further tables and the bytes after
// them are not read.
base::Result<std::vector<std::vector<Column>>, ColumnarError> read_table_columns(
    ByteCursor bytes, std::initializer_list<std::size_t> columns);

// All values of a delta run-length column, at most max_rows of them.
template <class T>
base::Result<std::vector<T>, ColumnarError> decode_delta_rle_column(Column bytes,
                                                                    std::size_t max_rows) {
  encoding::columns::DeltaRleReader<T> r(bytes, max_rows);
  std::vector<T> out;
  for (;;) {
    auto v = r.next();
    if (!v) return base::Err(std::move(v).error());
    if (!*v) return out;
    out.push_back(**v);
  }
}

}  // namespace mavo_internal::state
