#pragma once
// What the setup program carries: the launcher byte for byte, its icon,
// and the setup program's own window icon.
#include "setup.h"

namespace mv::setup {

LauncherImage launcher_image();
// Size and SHA-256 of the launcher as measured at build time.
std::size_t launcher_image_build_size();
const char* launcher_image_build_sha256();
LauncherImage launcher_icon();
LauncherImage setup_icon();

}  // namespace mv::setup
