// The notebook store and the settings, over the folder registry.
#include "app_notes_lib/commands.h"

namespace app_notes_lib::cmd {

using desktop_shell::InvocationPtr;

void store_apply(App&, const InvocationPtr& inv) { inv->reject_text("not yet"); }
void store_load(App&, const InvocationPtr& inv) { inv->reject_text("not yet"); }
void store_blobs(App&, const InvocationPtr& inv) { inv->reject_text("not yet"); }
void store_get_blob(App&, const InvocationPtr& inv) { inv->reject_text("not yet"); }
void store_forget(App&, const InvocationPtr& inv) { inv->reject_text("not yet"); }
void store_clear(App&, const InvocationPtr& inv) { inv->reject_text("not yet"); }
void store_folders(App&, const InvocationPtr& inv) { inv->reject_text("not yet"); }
void meta_get(App&, const InvocationPtr& inv) { inv->reject_text("not yet"); }
void meta_set(App&, const InvocationPtr& inv) { inv->reject_text("not yet"); }

}  // namespace app_notes_lib::cmd
