// Command bodies from the page against a host with an open notebook: the
// first byte picks a command (none with a dialog, a window or a restart),
// the next one whether the rest is framed or JSON. Every call is answered.
#include <cstdlib>

#include "../tests/commands_harness.h"

namespace {

constexpr const char* kCommands[] = {
    "ping",           "notes_reset",       "dispatch",      "load_doc",      "import_updates",
    "import_remote",  "export_updates",    "export_update_chunks", "version_vector", "take_persist_effects",
    "page_genesis",   "store_apply",       "store_load",    "store_blobs",   "store_get_blob",
    "store_forget",   "store_clear",       "store_folders", "meta_get",      "meta_set",
    "notebook_touch", "notebook_path",     "recent_list",   "notebook_open_recent",
    "export_backup",  "import_backup",     "apply_import",  "put_blob",      "blob_id",
    "convert_import", "convert_export",    "convert_paste_html",
};

app_notes_test::Harness& harness() {
  static auto* h = [] {
    auto* made = new app_notes_test::Harness("fuzz");
    // libFuzzer exits without destructors: the folders go all the same.
    static std::string dir = made->dir.string();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    made->ask(R"({"type":"createNotebook","name":"Fuzz","id":"nb-1","now":1000})");
    return made;
  }();
  return *h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const char* name = kCommands[data[0] % std::size(kCommands)];
  bool framed = data[1] & 1;
  std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
  auto answer = harness().start(name, std::move(body), framed);
  if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready || !answer.get().found) std::abort();
  return 0;
}
