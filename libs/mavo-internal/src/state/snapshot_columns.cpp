/*
 * Takes the leading columns that a caller needs out of each row table of a record and leaves their
 * contents undecoded; further tables and columns are tolerated, missing ones are an error.
 */
#include "mavo_internal/state/snapshot_columns.h"

#include <fmt/format.h>

namespace mavo_internal::state {

namespace {
ColumnarError column_error(const base::compact::Error& e) {
  return ColumnarError::ColumnarDecodeError(e.to_string());
}
}  // namespace

base::Result<std::vector<std::vector<Column>>, ColumnarError> read_table_columns(
    ByteCursor bytes, std::initializer_list<std::size_t> columns) {
  base::compact::Reader r(bytes);
  auto tables = r.read_usize();
  if (!tables) return base::Err(column_error(tables.error()));
  if (*tables < columns.size()) {
    return base::Err(ColumnarError::ColumnarDecodeError(
        fmt::format("record has {} tables, {} needed", *tables, columns.size())));
  }
  std::vector<std::vector<Column>> out;
  std::size_t t = 0;
  for (std::size_t needed : columns) {
    // True for the last table asked for, as t counts from 1 here.
    const bool last = ++t == columns.size();
    auto n = r.read_usize();
    if (!n) return base::Err(column_error(n.error()));
    if (*n < needed) {
      return base::Err(ColumnarError::ColumnarDecodeError(
          fmt::format("row table has {} columns, {} needed", *n, needed)));
    }
    std::vector<Column> cols;
    // A later table lies behind this one's further columns.
    const std::uint64_t to_read = last ? needed : *n;
    for (std::uint64_t i = 0; i < to_read; ++i) {
      auto col = r.read_bytes();
      if (!col) return base::Err(column_error(col.error()));
      if (i < needed) cols.push_back(*col);
    }
    out.push_back(std::move(cols));
  }
  return out;
}

}  // namespace mavo_internal::state
