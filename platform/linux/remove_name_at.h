#pragma once
// Removing one name through the folder that holds it, shared by the back-end
// files that remove by path and by open folder.
#include <system_error>

namespace mv::platform {

// Removes `name` in the open folder `dir` (AT_FDCWD: `name` is a path): as
// a folder when `folder` (only when empty: errc::directory_not_empty), else
// as itself, never a folder (errc::is_a_directory), a link as a link. An
// absent name is no error.
std::error_code remove_name_at(int dir, const char* name, bool folder);

}  // namespace mv::platform
