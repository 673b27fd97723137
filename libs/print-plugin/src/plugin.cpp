#include "shell_plugin_velkora_mobile/plugin.h"

#include <memory>
#include <string>

namespace shell_plugin_velkora_mobile {

std::string_view init_script() {
  return R"JS(Object.defineProperty(window, "__VELKORA_PDF__", { value: true, configurable: false });)JS";
}

desktop_shell::Plugin init() {
  // The state lives as long as the shell keeps the plug-in; there is
  // nothing in it to set up and no run event to handle.
  auto state = std::make_shared<VelkoraMobile>();
  return {std::string(kName), std::string(init_script()), [state](desktop_shell::Shell&) {}};
}

}  // namespace shell_plugin_velkora_mobile
