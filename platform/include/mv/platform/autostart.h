#pragma once
// Start at sign-in. On Linux a freedesktop autostart entry in
// $XDG_CONFIG_HOME/autostart that runs the launcher with --minimised.
#include <filesystem>
#include <system_error>

namespace mv::platform {

// `exe` is the launcher's full path (empty when it cannot be determined).
std::error_code enable_autostart(const std::filesystem::path& exe);
std::error_code disable_autostart();

}  // namespace mv::platform
