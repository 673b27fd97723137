#pragma once
// The commands of the secret store and the assistant's endpoint.
#include "app_notes_lib/app.h"
#include "desktop_shell/shell.h"

namespace app_notes_lib::cmd {

void ai_host_set(App& app, const desktop_shell::InvocationPtr& inv);
void ai_key_info(App& app, const desktop_shell::InvocationPtr& inv);
void connector_secret_get(App& app, const desktop_shell::InvocationPtr& inv);
void connector_secret_set(App& app, const desktop_shell::InvocationPtr& inv);
void connector_secret_delete(App& app, const desktop_shell::InvocationPtr& inv);

}  // namespace app_notes_lib::cmd
