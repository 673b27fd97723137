// Keys from other devices: any bytes must give an answer that ends and, when
// present, lies strictly between its bounds.
#include <cstdlib>

#include "mavo_fractional_index/fractional_index.h"

using mavo_fractional_index::FractionalIndex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t split = data[0] % size;
  const FractionalIndex a = FractionalIndex::from_bytes({data + 1, data + 1 + split});
  const FractionalIndex b = FractionalIndex::from_bytes({data + 1 + split, data + size});
  if (!(a < *FractionalIndex::new_(a, std::nullopt))) std::abort();
  if (auto k = FractionalIndex::new_(std::nullopt, a); k && !(*k < a)) std::abort();
  if (auto k = FractionalIndex::new_(a, b); k && !(a < *k && *k < b)) std::abort();
  return 0;
}
