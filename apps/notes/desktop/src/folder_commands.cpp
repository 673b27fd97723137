// Notebook folders and the recent list.
#include "app_notes_lib/commands.h"

namespace app_notes_lib::cmd {

using desktop_shell::InvocationPtr;

void notebook_pick_location(App&, const InvocationPtr& inv) { inv->reject_text("not yet"); }
void notebook_open_folder(App&, const InvocationPtr& inv) { inv->reject_text("not yet"); }
void notebook_open_recent(App&, const InvocationPtr& inv) { inv->reject_text("not yet"); }
void notebook_touch(App&, const InvocationPtr& inv) { inv->reject_text("not yet"); }
void notebook_path(App&, const InvocationPtr& inv) { inv->reject_text("not yet"); }
void recent_list(App&, const InvocationPtr& inv) { inv->reject_text("not yet"); }


}  // namespace app_notes_lib::cmd
