/*
 * Checks that a manifest which parses also survives a round trip: its to_json text must parse back
 * to an equal value.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "notes_core/store/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto m = notes_core::store::NotebookManifest::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (m) {
    auto back = notes_core::store::NotebookManifest::parse(m->to_json());
    if (!back || *back != *m) __builtin_trap();
  }
  return 0;
}
