#pragma once
// The device-key commands and "rebind_device", rows of the command table.
#include "app_notes_lib/app.h"
#include "desktop_shell/shell.h"

namespace app_notes_lib::cmd {

void device_keys_get(App&, const desktop_shell::InvocationPtr&);
void device_keys_set(App&, const desktop_shell::InvocationPtr&);
void device_keys_info(App&, const desktop_shell::InvocationPtr&);
void rebind_device(App&, const desktop_shell::InvocationPtr&);

}  // namespace app_notes_lib::cmd
