/*
 * Wraps the generated data symbols for the embedded launcher, its icon and the setup window's icon
 * as pointer-and-size LauncherImage values. It also exposes the launcher's build-time size and
 * SHA-256.
 */
#include "payload.h"

#include "mv_launcher_icon_info.h"
#include "mv_launcher_image_info.h"
#include "mv_setup_icon_info.h"

namespace mv::setup {

LauncherImage launcher_image() { return {mv_launcher_image_data, mv_launcher_image_size}; }
std::size_t launcher_image_build_size() { return mv_launcher_image_size; }
const char* launcher_image_build_sha256() { return mv_launcher_image_sha256; }
LauncherImage launcher_icon() { return {mv_launcher_icon_data, mv_launcher_icon_size}; }
LauncherImage setup_icon() { return {mv_setup_icon_data, mv_setup_icon_size}; }

}  // namespace mv::setup
