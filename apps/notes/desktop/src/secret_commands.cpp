/*
 * Bridges page invocations to the AI host settings and the secret store, leaving parsing, storage
 * and error text to ai_host and secrets and only passing their results back.
 */
#include "app_notes_lib/secret_commands.h"

#include "app_notes_lib/ai_host.h"
#include "app_notes_lib/secrets.h"

namespace app_notes_lib::cmd {

void ai_host_set(App& app, const desktop_shell::InvocationPtr& inv) {
  // A byte body is handed on as empty text, so the reply is settled by the result either way.
  auto reply = ai_host::ai_host_set(app.app_dir, app.ai_origin, inv->body_is_bytes() ? "" : inv->body());
  if (reply) inv->resolve_json(std::move(*reply));
  else inv->reject(std::move(reply.error()));
}

void ai_key_info(App& app, const desktop_shell::InvocationPtr& inv) {
  // With no secret store the flag is simply false.
  inv->resolve_json(ai_host::key_info(app.secrets && app.secrets->in_file()));
}

// The three share one body: the store operation follows the command name.
void connector_secret_get(App& app, const desktop_shell::InvocationPtr& inv) {
  secrets::secret_command(app.shell->runtime(), app.secrets, inv);
}
void connector_secret_set(App& app, const desktop_shell::InvocationPtr& inv) { connector_secret_get(app, inv); }
void connector_secret_delete(App& app, const desktop_shell::InvocationPtr& inv) { connector_secret_get(app, inv); }

}  // namespace app_notes_lib::cmd
