// A frame from outside: decode it, read its plan, and what reads must write
// back to a plan that reads the same.
#include <cstddef>
#include <cstdint>

#include "notes_core/plan/frame.h"
#include "notes_core/plan/plan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace notes_core::plan;
  auto frame = decode_frame(ByteView(data, size));
  if (!frame) return 0;
  auto plan = read_import_plan(frame->json);
  if (!plan) return 0;
  auto back = read_import_plan(to_json_text(*plan));
  if (!back || to_json_text(*back) != to_json_text(*plan)) __builtin_trap();
  return 0;
}
