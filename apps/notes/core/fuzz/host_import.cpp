// Import plans from outside: a plan read from fuzzed JSON, applied into an
// open notebook (and, when it brings one, into a notebook of its own).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "notes_core/host/host.h"
#include "notes_core/plan/plan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  auto plan = notes_core::plan::read_import_plan(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!plan) return 0;
  using notes_core::host::NotesHost;
  NotesHost h = NotesHost::with_peers("fuzz", 5, 6);
  h.now = 1700000000000;
  (void)h.create_notebook("Fuzz", std::string("nb"));
  auto section = h.create_section("nb", std::nullopt, std::nullopt, "S");
  notes_core::host::ImportTarget target{std::string("nb"), section ? std::optional(*section) : std::nullopt,
                                        std::string("nb-own")};
  (void)h.apply_import(target, std::move(*plan), {});
  (void)h.undo("nb");
  (void)h.flush_all("nb");
  return 0;
}
