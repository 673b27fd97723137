// Decodes outside bytes with every compact and column decoder; the first
// byte picks which. Nothing may crash, leak or allocate beyond the bounds.
// The counted readers are the ones the engine reads its sections with: they
// take a value count from the second byte and must hand back a rest inside
// the input.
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

template <class T>
void check_rest(const columnar::ColumnResult<columnar::Taken<T>>& r, std::span<const std::uint8_t> in,
                std::size_t n) {
  if (!r) return;
  if (r->values.size() != n || r->rest.data() < in.data() || r->rest.data() + r->rest.size() != in.data() + in.size()) {
    __builtin_trap();
  }
}

// A chain of counted sections, as a change block's header has them.
void decode_sections(std::span<const std::uint8_t> in) {
  if (in.empty()) return;
  const std::size_t n = in[0] % 64;
  in = in.subspan(1);
  auto flags = columnar::take_bool_rle(in, n);
  check_rest(flags, in, n);
  if (!flags) return;
  auto counts = columnar::take_rle<std::uint64_t>(flags->rest, n);
  check_rest(counts, flags->rest, n);
  if (!counts) return;
  auto deltas = columnar::take_delta_of_delta_u32(counts->rest, n);
  check_rest(deltas, counts->rest, n);
  if (!deltas) return;
  auto times = columnar::take_delta_of_delta_i64(deltas->rest, n);
  check_rest(times, deltas->rest, n);
  if (!times) return;
  columnar::DeltaRleReader<std::int32_t> r(times->rest, kMaxRows);
  for (;;) {
    auto v = r.next();
    if (!v || !*v) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> in(data + 1, size - 1);
  switch (data[0] % 12) {
    case 0: (void)compact::from_bytes<std::vector<std::optional<std::string>>>(in); break;
    case 1: (void)compact::from_bytes<std::vector<std::vector<std::int64_t>>>(in); break;
    case 2: (void)compact::from_bytes<std::vector<double>>(in); break;
    case 3: (void)columnar::decode_rle<std::uint8_t>(in, kMaxRows); break;
    case 4: (void)columnar::decode_rle<std::uint64_t>(in, kMaxRows); break;
    case 5: (void)columnar::decode_delta_rle<std::uint32_t>(in, kMaxRows); break;
    case 6: (void)columnar::decode_bool_rle(in, kMaxRows); break;
    case 7: (void)columnar::decode_delta_of_delta_u32(in, kMaxRows); break;
    case 8: (void)columnar::decode_plain<int128>(in, kMaxRows); break;
    case 9: decode_table(in); break;
    default: decode_sections(in); break;
  }
  return 0;
}
