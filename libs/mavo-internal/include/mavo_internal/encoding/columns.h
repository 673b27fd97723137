#pragma once
// The counted column readers of the engine's sections, which follow one
// another without length prefixes. They are the columnar coding's own
// readers; the names stay here for the engine's code.
#include "base/columnar.h"

namespace mavo_internal::encoding::columns {

using base::columnar::ColumnarError;
using base::columnar::ColumnResult;
using base::columnar::DeltaRleReader;
using base::columnar::RleReader;
using base::columnar::Taken;
using base::columnar::take_bool_rle;
using base::columnar::take_delta_of_delta_i64;
using base::columnar::take_delta_of_delta_u32;
using base::columnar::take_rle;

}  // namespace mavo_internal::encoding::columns
