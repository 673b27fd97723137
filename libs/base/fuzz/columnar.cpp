// Decodes outside bytes with every compact and column decoder; the first
// byte picks which. Nothing may crash, leak or allocate beyond the bounds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/columnar.h"
#include "base/compact.h"

namespace {

constexpr std::size_t kMaxRows = 1 << 16;

using namespace base;

void decode_table(std::span<const std::uint8_t> in) {
  compact::Reader r(in);
  if (!columnar::read_record_header(r, 1)) return;
  auto cols = columnar::read_row_table(r, 5);
  if (!cols) return;
  (void)columnar::decode_plain<std::string>((*cols)[0], kMaxRows);
  (void)columnar::decode_rle<std::uint32_t>((*cols)[1], kMaxRows);
  (void)columnar::decode_delta_rle<std::int32_t>((*cols)[2], kMaxRows);
  (void)columnar::decode_bool_rle((*cols)[3], kMaxRows);
  (void)columnar::decode_delta_of_delta_i64((*cols)[4], kMaxRows);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> in(data + 1, size - 1);
  switch (data[0] % 10) {
    case 0: (void)compact::from_bytes<std::vector<std::optional<std::string>>>(in); break;
    case 1: (void)compact::from_bytes<std::vector<std::vector<std::int64_t>>>(in); break;
    case 2: (void)compact::from_bytes<std::vector<double>>(in); break;
    case 3: (void)columnar::decode_rle<std::uint8_t>(in, kMaxRows); break;
    case 4: (void)columnar::decode_rle<std::uint64_t>(in, kMaxRows); break;
    case 5: (void)columnar::decode_delta_rle<std::uint32_t>(in, kMaxRows); break;
    case 6: (void)columnar::decode_bool_rle(in, kMaxRows); break;
    case 7: (void)columnar::decode_delta_of_delta_u32(in, kMaxRows); break;
    case 8: (void)columnar::decode_plain<int128>(in, kMaxRows); break;
    default: decode_table(in); break;
  }
  return 0;
}
