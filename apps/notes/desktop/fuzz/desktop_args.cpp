// The argument reader on any body: the first byte picks the record and the
// framing; a framed body that reads keeps its tail as the payload.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app_notes_lib/args.h"

using namespace app_notes_lib;

namespace {

template <class T>
void one(std::string_view body, bool raw) {
  auto r = args<T>(raw ? Body::bytes(body) : Body::json(body));
  if (!r) {
    if (r.error().kind() != ShellError::Kind::BadArgs) std::abort();
    return;
  }
  if (!raw) {
    if (!r->payload.empty()) std::abort();
    return;
  }
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(body[i])) << (8 * i);
  if (r->payload != body.substr(4 + static_cast<std::size_t>(n))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool raw = (data[0] & 0x80) == 0;
  switch (data[0] % 10) {
    case 0: one<Nb>(body, raw); break;
    case 1: one<Doc>(body, raw); break;
    case 2: one<Req>(body, raw); break;
    case 3: one<NbDoc>(body, raw); break;
    case 4: one<DocChunks>(body, raw); break;
    case 5: one<NoArgs>(body, raw); break;
    case 6: one<OpenArgs>(body, raw); break;
    case 7: one<SaveArgs>(body, raw); break;
    case 8: one<FileFilter>(body, raw); break;
    default: one<DialogText>(body, raw); break;
  }
  return 0;
}
