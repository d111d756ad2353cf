#pragma once
// Working on one name in an open folder, shared by the back-end files that
// work by path (the folder is then AT_FDCWD and the name a path) and by
// open folder.
#include "mv/platform/fs.h"

namespace mv::platform {

// open_no_follow for `name` in the open folder `dir`.
std::error_code open_no_follow_at(int dir, const char* name, OpenAs how, OpenFile& out);

// set_executable for `name` in the open folder `dir`.
std::error_code set_executable_at(int dir, const char* name, bool executable);

}  // namespace mv::platform
