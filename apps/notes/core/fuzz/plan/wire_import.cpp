// Any file of any kind: the first byte picks the kind, the rest is the file.
// A frame that comes out must decode to a plan that reads.
#include <cstddef>
#include <cstdint>
#include <string>

#include "notes_core/plan/frame.h"
#include "notes_core/plan/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace notes_core::plan;
  if (size == 0) return 0;
  static const char* kKinds[] = {"oneNote", "markdown", "html", "docx"};
  std::string req = std::string("{\"kind\":\"") + kKinds[data[0] % 4] + "\",\"fileName\":\"f\",\"seed\":3}";
  auto r = convert::wire::import_file(req, ByteView(data + 1, size - 1));
  if (!r) return 0;
  auto frame = decode_frame(*r);
  if (!frame || !read_import_plan(frame->json)) __builtin_trap();
  return 0;
}
