// The "paper" argument from the page: any JSON text is read or refused.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell_plugin_velkora_mobile/pdf.h"
#include "strict_json/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = strict_json::parse(std::string_view(reinterpret_cast<const char*>(data), size), 127);
  if (!parsed) return 0;
  auto paper = shell_plugin_velkora_mobile::pdf::read_paper(*parsed);
  if (paper) {
    (void)shell_plugin_velkora_mobile::pdf::check_paper(*paper);
    (void)shell_plugin_velkora_mobile::pdf::pdf_file_name(parsed->dump());
  }
  return 0;
}
