// Member-list bodies: what parses writes a body that reads back the same.
#include <cstdlib>

#include "notes_sync/member_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto l = notes_sync::MemberList::parse({data, size});
  if (!l) return 0;
  notes_sync::Bytes written = l->to_bytes();
  auto again = notes_sync::MemberList::parse(written);
  if (!again || again->to_bytes() != written) std::abort();
  return 0;
}
