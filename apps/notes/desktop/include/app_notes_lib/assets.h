#pragma once
// The front end's build, compressed into the executable.
#include "desktop_shell/assets.h"

namespace app_notes_lib::assets {

desktop_shell::AssetTable table();

}  // namespace app_notes_lib::assets
